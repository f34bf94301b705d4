// Remote scheduling: the calls interval control makes before this module builds them.
#include "com/rs/comrs.h"

// Nothing is shipped yet: the starts stay queued for their system.
KOVA_EXPORT void ComRS_RunCRSR(const char *, int32_t) {
    KOVA_NOT_BUILT("ComRS_RunCRSR");
}
