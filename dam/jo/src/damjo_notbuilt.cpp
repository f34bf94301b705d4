// Log and journals: bodies of the calls other modules make before this module is built.
#include "dam/jo/damjo.h"

KOVA_EXPORT uint32_t DamJO_ProcessDelta(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    KOVA_NOT_BUILT("DamJO_ProcessDelta");
    return DAMJO_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamJO_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamJO_IntrospectRegData");
    return DAMJO_ENOT_BUILT;
}
