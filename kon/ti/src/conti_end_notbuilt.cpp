// Interval control's part in the end of a task or a process: no delay exists until DELAY is built, so
// there is nothing to end.
#include "kon/ti/conti.h"

KOVA_EXPORT void ConTI_CancelDelay(void) {
    KOVA_NOT_BUILT("ConTI_CancelDelay");
}

KOVA_EXPORT void ConTI_DeleteDelay(TCA_Task *) {
    KOVA_NOT_BUILT("ConTI_DeleteDelay");
}
