// Monitoring: the collector link comes later; region control's calls to it say it is not built.
#include "inf/ev/infev.h"

KOVA_EXPORT void InfEV_InitCMBT(void) {
    KOVA_NOT_BUILT("InfEV_InitCMBT");
}

KOVA_EXPORT void InfEV_CMBTShutdown(void) {
    KOVA_NOT_BUILT("InfEV_CMBTShutdown");
}
