// Front-end programming interface conversations: region start, shutdown and clean-up calls region control
// makes before this module builds them.
#include "com/lu/comlu.h"

KOVA_EXPORT void ComLU_ApiExit(void) {
    KOVA_NOT_BUILT("ComLU_ApiExit");
}
