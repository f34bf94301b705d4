// Terminal shell: bodies of the calls other modules make before this module is built. The terminal
// definitions' class callbacks accept every insert, delete and change: the terminal shell keeps nothing of
// its own for a terminal yet.
#include "ter/sh/tersh.h"

KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *, void *) {
    KOVA_NOT_BUILT("TerSH_ProcessInsert");
    return 0;
}

KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *, void *) {
    KOVA_NOT_BUILT("TerSH_ValidDelete");
    return 0;
}

KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *, void *) {
    KOVA_NOT_BUILT("TerSH_ProcessDelete");
    return 0;
}

KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    KOVA_NOT_BUILT("TerSH_ProcessDelta");
    return 0;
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
