// Object broker: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "pin/cb/pincb.h"

KOVA_EXPORT void PinCB_InitRegion(void) {
    KOVA_NOT_BUILT("PinCB_InitRegion");
}

KOVA_EXPORT void PinCB_ProcessCleanUp(TCA *) {
    KOVA_NOT_BUILT("PinCB_ProcessCleanUp");
}
