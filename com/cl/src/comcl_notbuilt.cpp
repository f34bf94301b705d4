// Client installs: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "com/cl/comcl.h"

KOVA_EXPORT void ComCL_Init(void) {
    KOVA_NOT_BUILT("ComCL_Init");
}

KOVA_EXPORT void ComCL_CheckCodePage(const char *, const char *, const RegCO_IEntry *) {
    KOVA_NOT_BUILT("ComCL_CheckCodePage: the operator's code-page warnings");
}
