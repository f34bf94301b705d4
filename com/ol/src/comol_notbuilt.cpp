// Open listener: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "com/ol/comol.h"

KOVA_EXPORT void ComOL_Initialise(void) {
    KOVA_NOT_BUILT("ComOL_Initialise");
}

KOVA_EXPORT void ComOL_ASTerminated(TCA *) {
    KOVA_NOT_BUILT("ComOL_ASTerminated");
}
