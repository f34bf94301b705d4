// Interval control: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "kon/ti/conti.h"

KOVA_EXPORT void ConTI_Startup(void) {
    KOVA_NOT_BUILT("ConTI_Startup");
}

KOVA_EXPORT void ConTI_InitCICE(void) {
    KOVA_NOT_BUILT("ConTI_InitCICE");
}

KOVA_EXPORT void ConTI_HBWakeup(int32_t) {
    KOVA_NOT_BUILT("ConTI_HBWakeup");
}

KOVA_EXPORT void ConTI_ScanForHandPosts(void *) {
    KOVA_NOT_BUILT("ConTI_ScanForHandPosts");
}
