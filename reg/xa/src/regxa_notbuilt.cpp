// XA resource manager definitions (class XAD): bodies of the calls other modules make before this module is
// built.
#include "reg/xa/regxa.h"

KOVA_EXPORT uint32_t RegXA_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegXA_Introspect");
    return REGXA_ENOT_BUILT;
}
