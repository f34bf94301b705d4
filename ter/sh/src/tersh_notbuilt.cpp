// Terminal shell: bodies of the calls other modules make before this module builds them (they wait for the
// terminal-client interface).
#include "ter/sh/tersh.h"

KOVA_EXPORT void TerSH_SendLast(void *, const void *, uint32_t, const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_SendLast");
}

// Task start-up stops on a failure here; with no binding cache built, an empty section is all there is.
KOVA_EXPORT uint32_t TerSH_InitCache(void *) {
    KOVA_NOT_BUILT("TerSH_InitCache");
    return 0;
}

KOVA_EXPORT void TerSH_FreeCache(void *) {
    KOVA_NOT_BUILT("TerSH_FreeCache");
}

KOVA_EXPORT void TerSH_SetCleanUpTask(TCA_Task *) {
    KOVA_NOT_BUILT("TerSH_SetCleanUpTask");
}
