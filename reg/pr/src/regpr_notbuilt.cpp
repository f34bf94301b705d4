// Program definitions (class PD): bodies of the calls other modules make before this module is built.
#include "reg/pr/regpr.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegPR_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegPR_Install");
    return QMV_OK;
}
