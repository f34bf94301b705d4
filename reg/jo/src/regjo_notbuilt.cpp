// Journal definitions (class JD): bodies of the calls other modules make before this module is built.
#include "reg/jo/regjo.h"

KOVA_EXPORT uint32_t RegJO_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegJO_Introspect");
    return REGJO_ENOT_BUILT;
}
