// Transient data: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "dam/td/damtd.h"

KOVA_EXPORT void DamTD_Initialise(void) {
    KOVA_NOT_BUILT("DamTD_Initialise");
}

KOVA_EXPORT void DamTD_Enable(void) {
    KOVA_NOT_BUILT("DamTD_Enable");
}

KOVA_EXPORT void DamTD_Disable(void) {
    KOVA_NOT_BUILT("DamTD_Disable");
}

KOVA_EXPORT void DamTD_CleanUpLocks(TCA *) {
    KOVA_NOT_BUILT("DamTD_CleanUpLocks");
}
