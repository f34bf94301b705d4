// Dumps come with their own issue: taking a system dump and the memory listing say that they are not built.
#include "inf/du/infdu.h"

KOVA_EXPORT void InfDU_NextTranDump(void) {
    KOVA_NOT_BUILT("InfDU_NextTranDump");
}

KOVA_EXPORT void InfDU_WaitForSysDump(void) {
    KOVA_NOT_BUILT("InfDU_WaitForSysDump");
}

KOVA_EXPORT void InfDu_DumpMemory(const void *, uint32_t) {
    KOVA_NOT_BUILT("InfDu_DumpMemory");
}
