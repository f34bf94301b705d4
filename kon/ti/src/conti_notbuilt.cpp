// Interval control: bodies of the calls other modules make before this module is built.
#include "kon/ti/conti.h"

KOVA_EXPORT uint32_t ConTI_Introspect(uint32_t) {
    KOVA_NOT_BUILT("ConTI_Introspect");
    return 0x2C2001FFu;
}
