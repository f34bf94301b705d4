// Interval control's part in the end of a task or a process: no element, delay or lock exists until
// interval control is built, so there is nothing to end.
#include "kon/ti/conti.h"

KOVA_EXPORT void ConTI_CancelDelay(void) {
    KOVA_NOT_BUILT("ConTI_CancelDelay");
}

KOVA_EXPORT void ConTI_DeleteDelay(TCA_Task *) {
    KOVA_NOT_BUILT("ConTI_DeleteDelay");
}

KOVA_EXPORT void ConTI_NotifyAsyncEnding(TCA *, int32_t) {
    KOVA_NOT_BUILT("ConTI_NotifyAsyncEnding");
}

KOVA_EXPORT void ConTI_NotifyAsyncFail(void *, const char *, const char *) {
    KOVA_NOT_BUILT("ConTI_NotifyAsyncFail");
}

KOVA_EXPORT void ConTI_ReleaseLockWait(TCA *) {
    KOVA_NOT_BUILT("ConTI_ReleaseLockWait");
}

KOVA_EXPORT void ConTI_ReleaseAll(int32_t, TCA_Task *) {
    KOVA_NOT_BUILT("ConTI_ReleaseAll");
}
