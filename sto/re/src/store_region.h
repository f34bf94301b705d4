// Region storage's internal helpers, shared by its block, task-shared and quickcell code: the region pool's
// descriptor, trace event 1, the task-context messages and the region-mutex check of a freed block.
// Internal to region storage.
#pragma once

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"

#include <cstdint>

// The region pool's descriptor, or null while this process has no region control area.
inline StoRE_RegionPoolDesc *StoRE_RegionPool() {
    return ConCO_RCAptr != nullptr ? &ConCO_RCAptr->StoRE.RegionPool : nullptr;
}

// Operations and pools of trace event 1.
enum : uint16_t {
    STORE_OP_ALLOCATED = 0,
    STORE_OP_ALLOC_FAILED = 1,
    STORE_OP_FREED = 2,
    STORE_OP_FREE_REFUSED = 3,
    STORE_EVENT_REGION_POOL = 1,
    STORE_EVENT_TASKSHARED_POOL = 2,
};

struct StoRE_BlockEventData {
    uint16_t Operation;
    uint16_t Pool;
    uint32_t Size;
    uint32_t Address;
    uint16_t Flag; // allocation: failed or left the pool short; free: short before and still after
    uint16_t Pad;
};
static_assert(sizeof(StoRE_BlockEventData) == 16);

// Trace event 1 of component 48: a load and a branch while trace is off.
inline void StoRE_BlockEvent(uint16_t operation, uint16_t pool, uint32_t size, const void *address,
                             bool flag) {
    if (!InfTR_Selected(KOVA_COMP_STORE, INFTR_CLASS_EVENT)) return;
    const StoRE_BlockEventData data = {operation,
                                       pool,
                                       size,
                                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)),
                                       uint16_t(flag ? 1 : 0),
                                       0};
    InfTR_TraceEvent(KOVA_COMP_STORE, 1, sizeof data, &data);
}

// Logs one of three messages to the console by the current task: ids[0] when it runs a transaction with a
// terminal (the transaction and terminal ids follow address as inserts), ids[1] when the transaction has no
// terminal (the transaction id follows), ids[2] otherwise (no task control area, or no transaction).
void StoRE_LogForTask(const uint32_t (&ids)[3], uint32_t msn, const void *address);

// A task abend of region storage that the caller returns as QMV_ABEND: stores abend (e.g. "A48A") for the
// current task, writes the symptom record (ids[0], msn, source 11, returnCode, diagnosis) and logs ids by
// task context with the transaction and terminal ids as the only inserts. The region goes on.
void StoRE_TaskAbend(const char *function, int32_t line, const char *abend, const uint32_t (&ids)[3],
                     uint32_t msn, uint32_t returnCode, const char *diagnosis);

// The check of KOVA_CHECKLOCKS_ON_FREE, with "QMV4801M" (held) held and block unlinked: a chained
// region-mutex record in its user area halts the region (after releasing held); otherwise the area is filled
// with 0xABCDEFAB and the call returns.
void StoRE_CheckLocksOnFree(StoRE_BlockHeader *block, SupPR_Mutex *held);
