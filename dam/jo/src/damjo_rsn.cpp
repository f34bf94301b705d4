// Module registration and record sequence numbers: the module table of the recovery-log area, the
// region-wide RSN counter that also paces checkpoint requests, the restart value taken from the old logs,
// and the wrap-aware comparisons.
#include "dam/jo/src/damjo_rl.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <algorithm>

namespace {

enum : uint32_t { kStatCkptRequests = 0, kStatRsns = 1 };

// Picks the order in which RSNs compare, by the top bit of the current one, so that a wrap does
// not upset it. With the counter at 3, signed order puts 0xFFFFFFFE (-2) before 1; with it at
// 0x80000005, unsigned order puts 0x7FFFFFFE before 0x80000001. This holds for numbers up to 2^31
// behind the counter.
bool unsignedOrder() {
    return int32_t(__atomic_load_n(&damjo::rca()->CurrentRsn, __ATOMIC_RELAXED)) < 0;
}

} // namespace

// Has to run after the area is initialised, which a nonzero CkptCounter shows, and before the list
// of old logs exists, because their replay looks each record's module up in this table. A breach
// of either, a duplicate id or a full table halts the region.
KOVA_EXPORT void DamJO_Register(uint32_t moduleId) {
    DamJO_RCA *a = damjo::rca();
    if (a == nullptr || a->CkptCounter == 0)
        SUPER_HALT_REGION_U5701("(CkptCounter != 0)", KOVA_COMP_JO, 0x100, "RCA is not initialised");
    if (a->LogNameList)
        SUPER_HALT_REGION_U5701("(LogNameList == NULL)", KOVA_COMP_JO, 0x101, "Old Logs are open");
    uint16_t index = 0;
    if (DamJO_IsRegistered(moduleId, &index))
        SUPER_HALT_REGION_U5701("(!Registered)", KOVA_COMP_JO, 0x102, "The module is already registered.");
    if (a->ModulesCount >= DAMJO_MAX_MODULES)
        SUPER_HALT_REGION_U5701("(ModulesCount < DAMJO_MAX_MODULES)", KOVA_COMP_JO, 0x103,
                                "No more room in table for registration");
    a->ModuleInfo[a->ModulesCount] = {moduleId, 0};
    ++a->ModulesCount;
}

KOVA_EXPORT int32_t DamJO_IsRegistered(uint32_t moduleId, uint16_t *index) {
    const DamJO_RCA *a = damjo::rca();
    const uint16_t count = a != nullptr ? a->ModulesCount : 0;
    for (uint16_t i = 0; i < count && i < DAMJO_MAX_MODULES; ++i)
        if (a->ModuleInfo[i].ModuleId == moduleId) {
            if (index != nullptr) *index = i;
            return 1;
        }
    // On a miss *index is the last used entry, not a free one: 2 for a table of three, and 65535
    // for an empty table or no region area. Test the return value before using it.
    if (index != nullptr) *index = uint16_t(count - 1);
    return 0;
}

// Hands out the next number and counts down to the next checkpoint request. With an interval of
// 1000, the call that brings CkptCounter to 0 makes the request and sets the counter back.
KOVA_EXPORT uint32_t DamJO_GetRsn(uint32_t *rsn) {
    if (rsn == nullptr)
        SUPER_HALT_REGION_U5701("(Rsn != NULL)", KOVA_COMP_JO, 0x104, "Invalid input - NULL pointer");
    DamJO_RCA *a = damjo::rca();
    SupPR_MutexLockFP(&a->RsnMutex);
    const uint32_t value = ++a->CurrentRsn;
    // The result is kept in a local because the test runs after the unlock. Callers that come in
    // before the counter is reset take it past zero and see another value, so one caller makes the
    // request.
    const uint32_t left = --a->CkptCounter;
    ++a->Statistics[kStatRsns].Value;
    SupPR_MutexUnlockFP(&a->RsnMutex);
    if (left == 0) {
        DamJO_NotifyLog(0, 0);
        const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
        if (def == nullptr)
            SUPER_HALT_REGION_U5701("(RegionRecord != NULL)", KOVA_COMP_JO, 0x105,
                                    "Failed to obtain region record");
        SupPR_MutexLockFP(&a->RsnMutex);
        // An interval of 0 counts as 1: a counter left at zero would wrap at the next decrement,
        // and DamJO_Register reads zero as an area not initialised.
        a->CkptCounter = def->CheckpointInterval != 0 ? def->CheckpointInterval : 1;
        ++a->Statistics[kStatCkptRequests].Value;
        SupPR_MutexUnlockFP(&a->RsnMutex);
    }
    *rsn = value;
    return QMV_OK;
}

// Finds the newest RSN of the old logs, which must be open by now. Each log is read from its last
// record backwards until one gives a number. The extremes are kept in signed and in unsigned
// order, as the counter that would decide between them is not known yet.
KOVA_EXPORT void DamJO_InitRsn(void) {
    DamJO_RCA *a = damjo::rca();
    int32_t signedMin = 0x7FFFFFFF, signedMax = int32_t(0x80000000u);
    uint32_t unsignedMin = 0xFFFFFFFFu, unsignedMax = 0;
    bool found = false;
    for (DamJO_LogName *e = a->LogNameList; e != nullptr; e = e->Next) {
        DamJO_CursorDescriptor cursor;
        DamJO_OpenCursor(e->LogHandle, e->LogName, DAMJO_LSN_LAST, DAMJO_LSN_TAIL, &cursor);
        for (;;) {
            const uint32_t rc = DamJO_ReadCursor(&cursor);
            if (rc == DAMJO_LOG_END_OF_CURSOR) break;
            if (rc != 0)
                damjo::fail(kova::msg::QMV024009E, 0x106, "U2409", damjo::status(rc), e->LogName,
                            "Unexpected ret code whilst reading a cursor for log file %s", e->LogName);
            const auto *words = static_cast<const uint32_t *>(cursor.Buffer);
            // A marker repeats the RSN of a checkpoint and is no record of its own, so the search
            // goes on to the record before it.
            if (cursor.RecordType == DAMJO_REC_MARKER && cursor.RecordLength >= 4 && words[0] == 0) continue;
            if (cursor.RecordLength < sizeof(DamJO_ASPrefix)) break; // no prefix: nothing to take
            const uint32_t rsn = words[2];
            signedMin = std::min(signedMin, int32_t(rsn));
            signedMax = std::max(signedMax, int32_t(rsn));
            unsignedMin = std::min(unsignedMin, rsn);
            unsignedMax = std::max(unsignedMax, rsn);
            found = true;
            break;
        }
        DamJO_CloseCursor(&cursor);
    }
    // The order with the smaller spread is the one the numbers do not wrap in. For 0x7FFFFFF0 and
    // 0x80000010 the unsigned spread is 0x20 and the signed one 0xFFFFFFE0, so 0x80000010 is
    // newest; for 0xFFFFFFFE and 3 signed order wins and gives 3.
    const uint32_t signedSpread = uint32_t(signedMax) - uint32_t(signedMin);
    const uint32_t unsignedSpread = unsignedMax - unsignedMin;
    const uint32_t newest = signedSpread >= unsignedSpread ? unsignedMax : uint32_t(signedMax);
    if (!found) return; // the number the checkpoint restored stands
    // Stored before the comparison below, because DamJO_IsOlderRsn takes its order from
    // CurrentRsn.
    a->CurrentRsn = newest;
    // Never behind the restored checkpoint: records of this run must read as newer than it.
    if (DamJO_IsOlderRsn(newest, a->LastCkptRsn)) a->CurrentRsn = a->LastCkptRsn;
}

KOVA_EXPORT int32_t DamJO_IsOlderRsn(uint32_t a, uint32_t b) {
    return (unsignedOrder() ? a < b : int32_t(a) < int32_t(b)) ? 1 : 0;
}

KOVA_EXPORT int32_t DamJO_IsNewerRsn(uint32_t a, uint32_t b) {
    return (unsignedOrder() ? a > b : int32_t(a) > int32_t(b)) ? 1 : 0;
}

KOVA_EXPORT int32_t DamJO_IsEqualRsn(uint32_t a, uint32_t b) {
    return a == b ? 1 : 0;
}
