// Dumps come with their own issue: the writer says that it is not built and fails, so that a dump routine
// stops at its first record.
#include "inf/du/infdu.h"

uint32_t InfDU_Write(uint16_t, const void *, uint32_t) {
    KOVA_NOT_BUILT("InfDU_Write");
    return 0x1A200001u; // dumps (component 52), error 1
}

KOVA_EXPORT void InfDU_NextTranDump(void) {
    KOVA_NOT_BUILT("InfDU_NextTranDump");
}

KOVA_EXPORT void InfDU_WaitForSysDump(void) {
    KOVA_NOT_BUILT("InfDU_WaitForSysDump");
}

KOVA_EXPORT void InfDu_DumpMemory(const void *, uint32_t) {
    KOVA_NOT_BUILT("InfDu_DumpMemory");
}
