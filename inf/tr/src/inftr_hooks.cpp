// The record builders the trace hooks call. Trace generation comes with the trace ring; until then no process
// has a trace area, so the hooks never select a class and these builders are not reached.
#include "inf/tr/inftr.h"

void *InfTR_TracePtr = nullptr;
void *InfTR_CachePtr = nullptr;
uint32_t InfTR_ProductMaskTable[6] = {0x0, 0x38, 0x3C, 0x83F, 0xFFF, 0x18FFF};

KOVA_EXPORT int InfTR_ClassSelected(uint16_t, uint32_t) { return 0; }

KOVA_EXPORT InfTR_Record *InfTR_EntryArgs(const char *, ...) {
    KOVA_NOT_BUILT("InfTR_EntryArgs");
    return nullptr;
}

KOVA_EXPORT void InfTR_TraceFnEntry(uint16_t, const char *, uint32_t, InfTR_Record *) {
    KOVA_NOT_BUILT("InfTR_TraceFnEntry");
}

KOVA_EXPORT void InfTR_TraceVoidExit(uint16_t, const char *, uint32_t) { KOVA_NOT_BUILT("InfTR_TraceVoidExit"); }

KOVA_EXPORT void InfTR_TraceErrorExit(uint16_t, const char *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("InfTR_TraceErrorExit");
}

KOVA_EXPORT void InfTR_TraceTypedExit(uint16_t, const char *, uint32_t, const void *, uint32_t) {
    KOVA_NOT_BUILT("InfTR_TraceTypedExit");
}

KOVA_EXPORT void InfTR_TraceEvent(uint16_t, uint32_t, uint32_t, const void *) {
    KOVA_NOT_BUILT("InfTR_TraceEvent");
}
