// Terminal shell: bodies of the calls other modules make before this module builds them (they wait for the
// terminal-client interface).
#include "ter/sh/tersh.h"

KOVA_EXPORT void TerSH_KillShell(const void *) {
    KOVA_NOT_BUILT("TerSH_KillShell");
}

KOVA_EXPORT void TerSH_ATIDelta(const void *) {
    KOVA_NOT_BUILT("TerSH_ATIDelta");
}

KOVA_EXPORT void TerSH_SendLast(void *, const void *, uint32_t, const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_SendLast");
}

KOVA_EXPORT void TerSH_Shutdown(int32_t) {
    KOVA_NOT_BUILT("TerSH_Shutdown");
}

// Task start-up stops on a failure here; with no binding cache built, an empty section is all there is.
KOVA_EXPORT uint32_t TerSH_InitCache(void *) {
    KOVA_NOT_BUILT("TerSH_InitCache");
    return 0;
}

KOVA_EXPORT void TerSH_FreeCache(void *) {
    KOVA_NOT_BUILT("TerSH_FreeCache");
}

KOVA_EXPORT uint32_t TerSH_AutoInstall(void *, const char *, uint32_t) {
    KOVA_NOT_BUILT("TerSH_AutoInstall");
    return TERSH_ENOT_BUILT;
}

KOVA_EXPORT void TerSH_SetCleanUpTask(TCA_Task *) {
    KOVA_NOT_BUILT("TerSH_SetCleanUpTask");
}
