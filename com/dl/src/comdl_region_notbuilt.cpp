// Conversation handles: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/dl/comdl.h"

KOVA_EXPORT void ComDL_RegionInit(void) {
    KOVA_NOT_BUILT("ComDL_RegionInit");
}

KOVA_EXPORT void ComDL_RegionCleanUp(void) {
    KOVA_NOT_BUILT("ComDL_RegionCleanUp");
}
