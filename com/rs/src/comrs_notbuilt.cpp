// Remote scheduling: the calls interval control makes before this module builds them.
#include "com/rs/comrs.h"

// Nothing is shipped yet: the starts stay queued for their system.
KOVA_EXPORT void ComRS_RunCRSR(const char *, int32_t) {
    KOVA_NOT_BUILT("ComRS_RunCRSR");
}

KOVA_EXPORT uint32_t ComRS_Remreset(const char *) {
    KOVA_NOT_BUILT("ComRS_Remreset");
    return 0;
}
