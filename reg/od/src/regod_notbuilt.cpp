// Object definitions (class OD): bodies of the calls other modules make before this module is built.
#include "reg/od/regod.h"
#include "sup/er/super.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegOD_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegOD_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegOD_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegOD_Introspect");
    return REGOD_ENOT_BUILT;
}
