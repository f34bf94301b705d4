// File control: bodies of the calls other modules make before this module is built.
#include "dam/fi/damfi.h"

KOVA_EXPORT void DamFI_CAIN(void) {
    KOVA_NOT_BUILT("DamFI_CAIN");
}

KOVA_EXPORT void DamFI_Shutdown(void) {
    KOVA_NOT_BUILT("DamFI_Shutdown");
}

KOVA_EXPORT void DamFI_TaskInit(void) {
    KOVA_NOT_BUILT("DamFI_TaskInit");
}

KOVA_EXPORT void DamFI_TaskExit(int32_t) {
    KOVA_NOT_BUILT("DamFI_TaskExit");
}
