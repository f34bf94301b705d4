// Trace control inside each process: the actions of event 5 on the process's trace files, the broadcast of
// an action to the region's processes, and the region-wide ring dump numbers. Nothing traces while a file
// state's mutex is held here: a record of this thread would go to its own auxiliary file and wait for that
// very mutex.
#include "inf/tr/inftr_control.h"

#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_event.h"

#include <initializer_list>

namespace {

// Closes an open file state; after the process's end it is never opened again. The caller holds its mutex.
void closeState(InfTR_TraceFile *state, bool terminated) {
    if (state->FileStatus == INFTR_FILESTATUS_OPEN) InfTR_TempCloseTraceFile(state);
    if (terminated) state->FileStatus = INFTR_FILESTATUS_TERMINATED;
}

// A full file starts afresh (its next open truncates it), a failed one reopens where it was.
void resetState(InfTR_TraceFile *state) {
    drav_MutexLock(&state->Mutex);
    if (state->FileStatus == INFTR_FILESTATUS_FULL)
        state->FileStatus = INFTR_FILESTATUS_UNINIT;
    else if (state->FileStatus == INFTR_FILESTATUS_ERROR)
        state->FileStatus = INFTR_FILESTATUS_CLOSED;
    drav_MutexUnlock(&state->Mutex);
}

void endUserFiles(InfTR_ProcessTraceArea *p) {
    drav_MutexLock(&p->AuxListMutex);
    p->Terminated = 1;
    drav_MutexUnlock(&p->AuxListMutex);
    drav_MutexLock(&p->UserFileMutex);
    for (InfTR_TraceFile *state : {&p->PublicUserFile, &p->TaskUserFile}) {
        drav_MutexLock(&state->Mutex);
        closeState(state, true);
        drav_MutexUnlock(&state->Mutex);
    }
    drav_MutexUnlock(&p->UserFileMutex);
}

// Closes the process's auxiliary files; once the process's trace has ended, ends them and leaves the region's
// master area for the process-local copy with trace off, keeping the dump counter.
void closeAuxFiles(InfTR_ProcessTraceArea *p) {
    drav_MutexLock(&p->AuxListMutex);
    const bool terminated = p->Terminated != 0;
    for (InfTR_TraceFile *state = p->AuxList; state != nullptr; state = state->Next) {
        drav_MutexLock(&state->Mutex);
        closeState(state, terminated);
        drav_MutexUnlock(&state->Mutex);
    }
    drav_MutexUnlock(&p->AuxListMutex);
    if (!terminated) return;
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    InfTR_MasterTraceArea &local = InfTR_LocalMaster;
    if (m != &local) {
        local.DumpCounter = m->DumpCounter;
        local.Reserved_112 = m->Reserved_112;
        local.TraceFlagMaster = 0;
        __atomic_store_n(&InfTR_TracePtr, &local, __ATOMIC_RELEASE);
        inftr::useLevels(&local, p->ProcessTypeIndex);
    } else {
        local.TraceFlagMaster = 0;
        InfTR_SelectionChanged(&local);
    }
}

void resetAuxFiles(InfTR_ProcessTraceArea *p) {
    drav_MutexLock(&p->AuxListMutex);
    for (InfTR_TraceFile *state = p->AuxList; state != nullptr; state = state->Next)
        resetState(state);
    drav_MutexUnlock(&p->AuxListMutex);
}

void resetUserFiles(InfTR_ProcessTraceArea *p) {
    drav_MutexLock(&p->UserFileMutex);
    resetState(&p->PublicUserFile);
    resetState(&p->TaskUserFile);
    drav_MutexUnlock(&p->UserFileMutex);
}

} // namespace

void InfTR_ControlAux(uint32_t data, uint32_t) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(0x%08X)", data);
    const uint32_t action = data & 0xFFFF, value = data >> 16;
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    const bool traced = p != nullptr && InfTR_TracePtr != nullptr;
    switch (action) {
    case INFTR_ACTION_DUMP:
        InfTR_DumpRingBuffer(value, nullptr);
        break;
    case INFTR_ACTION_END:
        if (!traced) break;
        endUserFiles(p);
        closeAuxFiles(p);
        break;
    case INFTR_ACTION_CLOSE_AUX:
        if (traced) closeAuxFiles(p);
        break;
    case INFTR_ACTION_RESET_AUX:
        if (p != nullptr) resetAuxFiles(p);
        break;
    case INFTR_ACTION_RESET_USER:
        if (p != nullptr) resetUserFiles(p);
        break;
    default:
        break;
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void InfTR_TraceEventWithData(uint32_t action, uint32_t value, uint32_t target) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(%u, %u, %u)", action, value, target);
    const uint32_t data = (value << 16) | (action & 0xFFFF);
    // The walk holds the chain's mutex from its first step until it comes back empty.
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        if (target > 15 || uint32_t(t->ProcessType) == target)
            SupPR_PostEventByTCA(t, uint32_t(t->ProcessType), SUPPR_EVENT_TRACE_CONTROL, data);
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t InfTR_GetNextDumpIndex(void) {
    INFTR_ENTRY_FINE(KOVA_COMP_TR, "(void)");
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    uint32_t index = 0;
    if (m != nullptr) {
        // The region's counter is shared by every process; a master area of this process alone needs no lock.
        RCA *rca = ConCO_RCAptr;
        const bool shared = rca != nullptr && m == inftr::regionMaster();
        if (shared) SupPR_MutexLockFP(&rca->TraceMutex);
        index = m->DumpCounter++;
        if (shared) SupPR_MutexUnlockFP(&rca->TraceMutex);
    }
    INFTR_EXIT_VALUE(index, 0);
    return index;
}
