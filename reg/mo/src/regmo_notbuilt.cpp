// Monitoring definition (class MD): bodies of the calls other modules make before this module is built.
#include "reg/mo/regmo.h"

KOVA_EXPORT uint32_t RegMO_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegMO_Introspect");
    return REGMO_ENOT_BUILT;
}
