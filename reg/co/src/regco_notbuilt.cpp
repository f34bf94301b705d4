// Communications connection definitions (class CD): bodies of the calls other modules make before this module
// is built.
#include "reg/co/regco.h"
#include "sup/er/super.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegCO_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegCO_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegCO_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegCO_Introspect");
    return REGCO_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegCO_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegCO_DumpCallBack");
    return REGCO_ENOT_BUILT;
}

// No connection is installed yet: every key is unknown.
KOVA_EXPORT uint32_t RegCO_GetRun(const char *, RegCO_IEntry *) {
    KOVA_NOT_BUILT("RegCO_GetRun");
    return REGCO_ENOT_BUILT;
}
