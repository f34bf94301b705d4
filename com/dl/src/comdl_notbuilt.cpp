// The back-end principal conversation's abort test until it is built: no conversation has gone with an
// aborted unit of work.
#include "com/dl/comdl.h"

KOVA_EXPORT int32_t ComDL_HandleWasAborted(ComDL_Handle_t) {
    KOVA_NOT_BUILT("ComDL_HandleWasAborted");
    return 0;
}
