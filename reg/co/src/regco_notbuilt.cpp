// Communications connection definitions (class CD): bodies of the calls other modules make before this module
// builds them.
#include "reg/co/regco.h"
#include "sup/er/super.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegCO_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegCO_Install");
    return QMV_OK;
}
