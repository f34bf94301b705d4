// File control: bodies of the calls other modules make before this module is built.
#include "dam/fi/damfi.h"

KOVA_EXPORT uint32_t DamFI_RegInsert(const char *, void *) {
    KOVA_NOT_BUILT("DamFI_RegInsert");
    return DAMFI_ENOT_BUILT;
}

KOVA_EXPORT void DamFI_RegPostInsert(void *) {
    KOVA_NOT_BUILT("DamFI_RegPostInsert");
}

KOVA_EXPORT uint32_t DamFI_RegDelete(const char *, void *) {
    KOVA_NOT_BUILT("DamFI_RegDelete");
    return DAMFI_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamFI_RegUpdate(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    KOVA_NOT_BUILT("DamFI_RegUpdate");
    return DAMFI_ENOT_BUILT;
}

KOVA_EXPORT void DamFI_CAIN(void) {
    KOVA_NOT_BUILT("DamFI_CAIN");
}

KOVA_EXPORT void DamFI_Shutdown(void) {
    KOVA_NOT_BUILT("DamFI_Shutdown");
}

KOVA_EXPORT void DamFI_TaskInit(void) {
    KOVA_NOT_BUILT("DamFI_TaskInit");
}
