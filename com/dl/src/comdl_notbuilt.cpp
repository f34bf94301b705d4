// Conversations: bodies of the calls other modules make before this module is built.
#include "com/dl/comdl.h"

KOVA_EXPORT void ComDL_TaskInit(const char *) {
    KOVA_NOT_BUILT("ComDL_TaskInit");
}

KOVA_EXPORT void ComDL_TaskCleanUp(void) {
    KOVA_NOT_BUILT("ComDL_TaskCleanUp");
}
