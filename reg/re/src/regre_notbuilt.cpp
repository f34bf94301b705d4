// Region definition: bodies of the calls other modules make before the class's introspection is built.
#include "reg/re/regre.h"

KOVA_EXPORT uint32_t RegRE_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegRE_Introspect");
    return REGRE_ENOT_BUILT;
}
