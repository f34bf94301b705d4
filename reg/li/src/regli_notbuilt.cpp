// Listener definitions (class LD): bodies of the calls other modules make before this module is built.
#include "reg/li/regli.h"

KOVA_EXPORT uint32_t RegLI_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegLI_Introspect");
    return REGLI_ENOT_BUILT;
}
