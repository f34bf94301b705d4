// TCP/IP intersystem communication: region start, shutdown and clean-up calls region control makes before
// this module builds them.
#include "com/ip/comip.h"

KOVA_EXPORT void ComIP_Initialise(void) {
    KOVA_NOT_BUILT("ComIP_Initialise");
}

KOVA_EXPORT void ComIP_CleanUp(TCA *) {
    KOVA_NOT_BUILT("ComIP_CleanUp");
}
