// XA resource manager definitions (class XAD): bodies of the calls other modules make before this module is
// built.
#include "reg/xa/regxa.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegXA_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegXA_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegXA_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegXA_Introspect");
    return REGXA_ENOT_BUILT;
}
