// Trace control comes with its own issue: calls here say that it is not built. Until then a process's trace
// end closes nothing and no other process hears of a trace change.
#include "inf/tr/inftr_control.h"
#include "inf/tr/inftr_files.h"

void InfTR_ControlAux(uint32_t) {
    KOVA_NOT_BUILT("InfTR_ControlAux");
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
