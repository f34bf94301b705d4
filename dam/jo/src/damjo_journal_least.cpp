// The least user journals, until the journal component is built: a journal definition is accepted without a
// test of its disks, an open journal cannot be deleted, and open, close and switch change only the states of
// the definition (no disk is tested and no transient-data queue is installed).
#include "dam/jo/damjo.h"

#include "reg/dc/regdc.h"
#include "reg/jo/regjo.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"

#include <cstdio>

namespace {

constexpr uint32_t RESP_ILLOGIC = 21;
constexpr uint32_t RESP_JIDERR = 43;

// Every failure becomes null, so the callers answer any of them as a missing journal. An entry
// that was obtained must be given back with release on every path.
RegJO_IEntry *hold(const char *Key) {
    void *held = nullptr;
    return RegJO_GetPtrRun(Key, &held, REGDC_DELTAMODE_QUICK) == QMV_OK ? static_cast<RegJO_IEntry *>(held)
                                                                        : nullptr;
}

void release(const char *Key) {
    RegJO_DeltaRun(Key, nullptr, REGDC_DELTAMODE_QUICK);
}

} // namespace

// Accepts everything, including a null record, for which no journal is opened here.
KOVA_EXPORT uint32_t DamJO_ProcessInsert(const char *, void *) {
    KOVA_NOT_BUILT("DamJO_ProcessInsert");
    return 0;
}

KOVA_EXPORT uint32_t DamJO_ValidDelete(const char *, void *IEntry) {
    KOVA_NOT_BUILT("DamJO_ValidDelete");
    return static_cast<const RegJO_IEntry *>(IEntry)->OpenStatus != int32_t(DAMJO_OPENSTATUS_CLOSED)
               ? uint32_t(DAMJO_ENO_JOURNAL)
               : 0u;
}

// Reports the stored status as it is, without looking for a queue.
KOVA_EXPORT uint32_t DamJO_GetOpenStatus(const void *IEntry, int32_t *Status) {
    KOVA_NOT_BUILT("DamJO_GetOpenStatus");
    *Status = static_cast<const RegJO_IEntry *>(IEntry)->OpenStatus;
    return 0;
}

KOVA_EXPORT uint32_t DamJO_OpenJournal(const char *Key) {
    KOVA_NOT_BUILT("DamJO_OpenJournal");
    RegJO_IEntry *e = hold(Key);
    if (e == nullptr) return DAMJO_ENO_JOURNAL;
    // An open journal is left unchanged and the call still succeeds.
    if (e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        // Read before the statuses are rewritten. Unless A is current, B becomes current, so
        // exactly one disk is current afterwards.
        const bool a = e->DiskAStatus == REGJO_DISK_CURRENT;
        e->CurrentDest = a ? 0 : 1;
        e->DiskAStatus = a ? REGJO_DISK_CURRENT : REGJO_DISK_READY;
        e->DiskBStatus = a ? REGJO_DISK_READY : REGJO_DISK_CURRENT;
        std::snprintf(e->TDQNameA, sizeof e->TDQNameA, "CA%.2s", e->Key);
        std::snprintf(e->TDQNameB, sizeof e->TDQNameB, "CB%.2s", e->Key);
        e->OpenStatus = DAMJO_OPENSTATUS_OPEN;
    }
    release(Key);
    return 0;
}

// The status is set without looking at the old one, so closing a closed journal also ends
// normally.
KOVA_EXPORT uint32_t DamJO_CloseJournal(const char *Key) {
    KOVA_NOT_BUILT("DamJO_CloseJournal");
    RegJO_IEntry *e = hold(Key);
    if (e == nullptr) return TasTA_RaiseCondition(RESP_JIDERR, 6);
    e->OpenStatus = DAMJO_OPENSTATUS_CLOSED;
    release(Key);
    TasTA_RaiseCondition(0);
    return QMV_OK;
}

KOVA_EXPORT uint32_t DamJO_SwitchJournal(const char *Key) {
    KOVA_NOT_BUILT("DamJO_SwitchJournal");
    RegJO_IEntry *e = hold(Key);
    if (e == nullptr) return TasTA_RaiseCondition(RESP_JIDERR, 6);
    if (e->OpenStatus != int32_t(DAMJO_OPENSTATUS_OPEN)) {
        // The entry is released before the condition is raised, so the refusal does not leave it
        // held.
        release(Key);
        return TasTA_RaiseCondition(RESP_ILLOGIC, 6);
    }
    // The destination is flipped first and both statuses are derived from the new value: 0 becomes
    // 1, with A ready and B current.
    e->CurrentDest = e->CurrentDest == 0 ? 1 : 0;
    e->DiskAStatus = e->CurrentDest == 0 ? REGJO_DISK_CURRENT : REGJO_DISK_READY;
    e->DiskBStatus = e->CurrentDest == 0 ? REGJO_DISK_READY : REGJO_DISK_CURRENT;
    release(Key);
    TasTA_RaiseCondition(0);
    return QMV_OK;
}
