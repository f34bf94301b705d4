// Trace files, trace control and the toolkit's trace set-up come with their own issues: calls here say that
// they are not built. Until then records go only to the ring, and a process's trace end closes nothing.
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_files.h"

void InfTR_WriteTraceToAuxFile(InfTR_Record *) {
    KOVA_NOT_BUILT("InfTR_WriteTraceToAuxFile");
}

void InfTR_WriteTraceToUserFile(InfTR_Record *) {
    KOVA_NOT_BUILT("InfTR_WriteTraceToUserFile");
}

void InfTR_TempCloseTraceFile(InfTR_TraceFile *) {
    KOVA_NOT_BUILT("InfTR_TempCloseTraceFile");
}

void InfTR_ControlAux(uint32_t) {
    KOVA_NOT_BUILT("InfTR_ControlAux");
}

void InfTR_InitOmbrixTrace(const char *) {
    KOVA_NOT_BUILT("InfTR_InitOmbrixTrace");
}

uint32_t InfTR_GetNextDumpIndex(void) {
    KOVA_NOT_BUILT("InfTR_GetNextDumpIndex");
    return 0;
}

void InfTR_TraceEventWithData(uint32_t, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("InfTR_TraceEventWithData");
}

void InfTR_DumpRingBuffer(uint32_t, const char *) {
    KOVA_NOT_BUILT("InfTR_DumpRingBuffer");
}
