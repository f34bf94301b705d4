// File control's shared helpers: the switch table, the counts, the entry's quick release, the unit-of-work
// registration with its commit and abort tokens, and the owner test of FRTEs.
#include "dam/fi/src/damfi_int.h"

#include "base/functoken.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"

namespace damfi {

const TasLU_SwitchTable *sw() {
    // Loaded on the first call that finds no table; the pointer is read again afterwards because
    // the load returns nothing here.
    if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
    return FSSwitchTable;
}

// A count of 0 adds only to the file request total, as DamFI_Unlock does; null means no task is
// monitored.
TCA_Task *countRequest(uint32_t count) {
    TCA_Task *const monitored = InfEV_MonitoredTask();
    if (monitored == nullptr) return nullptr;
    InfEV_AddCount(monitored, INFEV_COUNT_FILE_REQUESTS, 1);
    if (count != 0) InfEV_AddCount(monitored, count, 1);
    return monitored;
}

void count(RegFI_IEntry *e, uint32_t item) {
    __atomic_fetch_add(&e->Stats[item].Value, 1u, __ATOMIC_RELAXED);
    __atomic_fetch_add(&rca().RegionStats[item].Value, 1u, __ATOMIC_RELAXED);
}

void release(RegFI_IEntry *e) {
    if (endNotedAgain(e)) return;
    RegFI_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
}

// Only records the code: the caller must still return QMV_ABEND, having ended its holds.
uint32_t abend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0));
    return QMV_ABEND;
}

// DamFI_Commit and DamFI_TaskExit clear Registered, so the next unit of work's first file command
// registers again.
uint32_t registerWork(TCA_Task *t) {
    DamFI_TCASection &s = section(t);
    if (s.Registered) return QMV_OK;
    const TasLU_Upcalls upcalls = {TASLU_UC_EMPTY,        0,
                                   TASLU_UC_DAMFI_COMMIT, TASLU_UC_DAMFI_COMMIT,
                                   TASLU_UC_DAMFI_ABORT,  TASLU_UC_DAMFI_ABORT,
                                   TASLU_UC_EMPTY,        0};
    // The section's address travels as a 32-bit word, which DamFI_Commit casts back through
    // sectionAt.
    const uint32_t rc = TasLU_Register(&t->TCA_TasLU.CurrentTid, &upcalls, RegionWordChecked(&s));
    if (rc == QMV_ABEND) return rc;
    if (rc != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, DAMFI_MSG_NO_STORAGE, 2101);
        return abend("A21M");
    }
    // Set only after success, so a failed registration is tried again; ownUpdate takes it as proof
    // of set-up.
    s.Registered = 1;
    return QMV_OK;
}

// Both halves must match: ProcessId alone would also accept another unit of work of the same
// server.
bool owned(const FRTE *f, const TCA_Task *t) {
    return f->Tid[0] == t->TCA_TasLU.CurrentTid.ProcessId && f->Tid[1] == t->TCA_TasLU.CurrentTid.TranTid;
}

} // namespace damfi

KOVA_FUNCTOKEN_FIXED(damfiCommit, TASLU_UC_DAMFI_COMMIT, DamFI_Commit);
KOVA_FUNCTOKEN_FIXED(damfiAbort, TASLU_UC_DAMFI_ABORT, DamFI_Abort);
