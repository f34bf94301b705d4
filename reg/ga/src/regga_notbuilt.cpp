// Gateway definitions (class GD): bodies of the calls other modules make before this module is built.
#include "reg/ga/regga.h"
#include "sup/er/super.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegGA_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegGA_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegGA_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegGA_Introspect");
    return REGGA_ENOT_BUILT;
}
