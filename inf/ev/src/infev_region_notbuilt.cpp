// Monitoring: region start, shutdown and clean-up calls region control makes before this module builds them.
#include "inf/ev/infev.h"

KOVA_EXPORT void InfEV_SetUpForRegion(void) {
    KOVA_NOT_BUILT("InfEV_SetUpForRegion");
}

KOVA_EXPORT void InfEV_InitCMBT(void) {
    KOVA_NOT_BUILT("InfEV_InitCMBT");
}

KOVA_EXPORT void InfEV_CMBTShutdown(void) {
    KOVA_NOT_BUILT("InfEV_CMBTShutdown");
}

KOVA_EXPORT void InfEV_RegionTermination(void) {
    KOVA_NOT_BUILT("InfEV_RegionTermination");
}
