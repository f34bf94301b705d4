// Dumps: region start, shutdown and clean-up calls region control makes before this module builds them.
#include "inf/du/infdu.h"

KOVA_EXPORT void InfDU_Initialise(void) {
    KOVA_NOT_BUILT("InfDU_Initialise");
}

KOVA_EXPORT uint32_t InfDU_CreateDirtyDump(int32_t, int32_t) {
    KOVA_NOT_BUILT("InfDU_CreateDirtyDump");
    return 0xFFFFFFFFu;
}

KOVA_EXPORT uint32_t InfDU_Create(int32_t, int32_t) {
    KOVA_NOT_BUILT("InfDU_Create");
    return 0xFFFFFFFFu;
}

KOVA_EXPORT void InfDU_Shutdown(void) {
    KOVA_NOT_BUILT("InfDU_Shutdown");
}

KOVA_EXPORT void InfDU_Terminate(void) {
    KOVA_NOT_BUILT("InfDU_Terminate");
}
