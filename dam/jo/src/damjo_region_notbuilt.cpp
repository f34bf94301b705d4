// Recovery log and journals: region start, shutdown and clean-up calls region control makes before this
// module builds them.
#include "dam/jo/damjo.h"

KOVA_EXPORT void DamJO_InitRegion(void) {
    KOVA_NOT_BUILT("DamJO_InitRegion");
}

KOVA_EXPORT void DamJO_ASTerminated(TCA *) {
    KOVA_NOT_BUILT("DamJO_ASTerminated");
}
