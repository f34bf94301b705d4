// Client installs: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "com/cl/comcl.h"

KOVA_EXPORT void ComCL_Init(void) {
    KOVA_NOT_BUILT("ComCL_Init");
}

KOVA_EXPORT uint32_t ComCL_OOSTerminal(const RegTE_IEntry *) {
    KOVA_NOT_BUILT("ComCL_OOSTerminal");
    return 0;
}

KOVA_EXPORT void ComCL_CheckCodePage(const char *, const char *, const RegCO_IEntry *) {
    KOVA_NOT_BUILT("ComCL_CheckCodePage: the operator's code-page warnings");
}

// Until client installs are built a connection's client is taken to be there: its terminal is kept.
KOVA_EXPORT int32_t ComCL_CheckClient(const char *) {
    KOVA_NOT_BUILT("ComCL_CheckClient");
    return 1;
}
