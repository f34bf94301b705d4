// Temporary storage: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "dam/ts/damts.h"

KOVA_EXPORT void DamTS_Initialise(void) {
    KOVA_NOT_BUILT("DamTS_Initialise");
}
