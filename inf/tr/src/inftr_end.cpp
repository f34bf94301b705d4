// The end of a thread's, a process's and the region's trace. A thread's end leaves its slots all ones, so
// that it makes no record afterwards; the end of a process's trace files is trace control's action 4.
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_int.h"

#include "sup/er/super.h"

namespace {

// Takes the thread's auxiliary file state out of the process's list and ends it. Once the process's trace
// files have been ended for good, the list and its states belong to that end: the state is left alone.
void endAuxFile(InfTR_ProcessTraceArea *p) {
    void *slot = drav_ThreadGetData(inftr::AuxSlot);
    if (slot == nullptr || slot == inftr::slotEnded()) return;
    auto *state = static_cast<InfTR_TraceFile *>(slot);
    drav_MutexLock(&p->AuxListMutex);
    if (p->Terminated) {
        drav_MutexUnlock(&p->AuxListMutex);
        return;
    }
    for (InfTR_TraceFile **link = &p->AuxList; *link != nullptr; link = &(*link)->Next) {
        if (*link == state) {
            *link = state->Next;
            break;
        }
    }
    drav_MutexUnlock(&p->AuxListMutex);
    // The state's mutex only after the list mutex is released: the writers' order.
    drav_MutexLock(&state->Mutex);
    if (state->FileStatus == INFTR_FILESTATUS_OPEN) InfTR_TempCloseTraceFile(state);
    state->FileStatus = INFTR_FILESTATUS_TERMINATED;
    drav_MutexUnlock(&state->Mutex);
    drav_MutexTerminate(&state->Mutex);
    drav_trace_Free(state);
    drav_ThreadSetData(inftr::AuxSlot, inftr::slotEnded(), 0);
}

} // namespace

KOVA_EXPORT void InfTR_ThreadExit(uint16_t component, const char *name, uint32_t kind) {
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (InfTR_TracePtr == nullptr || p == nullptr) return;
    if (InfTR_Selected(KOVA_COMP_TR, INFTR_CLASS_VOID_EXIT)) InfTR_TraceVoidExit(component, name, kind);
    endAuxFile(p);
    // All ones even for a thread that never traced: a builder called later must not start a buffer.
    void *record = drav_ThreadGetData(inftr::RecordSlot);
    drav_ThreadSetData(inftr::RecordSlot, inftr::slotEnded(), 0);
    if (record != nullptr && record != inftr::slotEnded()) drav_trace_Free(record);
}

KOVA_EXPORT void InfTR_ProcessTerminate(void) {
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (InfTR_TracePtr != nullptr && p != nullptr && p->Terminated == 0) InfTR_ControlAux(4);
}

void InfTR_Terminate(void) {
    InfTR_MasterTraceArea *master = InfTR_TracePtr;
    if (master == nullptr) return;
    if (master->TraceFlagMaster == 1) master->TraceFlagMaster = 0;
    InfTR_SelectionChanged(master);
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (p != nullptr && p->Terminated == 0) InfTR_ControlAux(4);
    inftr::removeRegionLevels();
}
