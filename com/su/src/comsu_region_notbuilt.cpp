// Intersystem support: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/su/comsu.h"

KOVA_EXPORT void ComSU_InitRegion(void) {
    KOVA_NOT_BUILT("ComSU_InitRegion");
}

KOVA_EXPORT void ComSU_InitCGWY(void) {
    KOVA_NOT_BUILT("ComSU_InitCGWY");
}
