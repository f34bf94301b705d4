// Listener definitions (class LD): bodies of the calls other modules make before this module is built.
#include "reg/li/regli.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegLI_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegLI_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegLI_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegLI_Introspect");
    return REGLI_ENOT_BUILT;
}
