// Journal definitions (class JD): bodies of the calls other modules make before this module is built.
#include "reg/jo/regjo.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegJO_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegJO_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegJO_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegJO_Introspect");
    return REGJO_ENOT_BUILT;
}
