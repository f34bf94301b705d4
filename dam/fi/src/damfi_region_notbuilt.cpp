// File control: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "dam/fi/damfi.h"

KOVA_EXPORT void DamFI_Initialise(void) {
    KOVA_NOT_BUILT("DamFI_Initialise");
}
