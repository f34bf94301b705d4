// Transient-data operations whose bodies come with the queues' self-checks: calls here say that they are not
// built.
#include "dam/td/src/damtd_int.h"

KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t) {
    KOVA_NOT_BUILT("DamTD_Introspect");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamTD_IntrospectRegData");
    return DAMTD_ENOT_BUILT;
}
