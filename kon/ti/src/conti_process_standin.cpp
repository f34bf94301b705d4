// The interval-control process until interval control is built: it waits while the region starts, then
// until shutdown stops it (event 4 to its process, the stand-in of its stop flag).
#include "kon/ti/conti.h"

#include "base/procwords.h"
#include "platform/toolkit/ombrix.h"
#include "sup/pr/suppr_event.h"

namespace {
enum : int32_t { INTERVAL_CONTROL_ID = 4 };
}

KOVA_EXPORT void ConTI_StartTransactions(void) {
    KOVA_NOT_BUILT("ConTI_StartTransactions: the start of due interval-control elements");
    for (;;)
        drav_ThreadSleep(&drav_alarmMaxTime);
}

KOVA_EXPORT void ConTI_Shutdown(void) {
    KOVA_NOT_BUILT("ConTI_Shutdown: the stop flag of interval control");
    SupPR_PostEvent(INTERVAL_CONTROL_ID, SUPPR_PROCESSTYPE_HRTBEAT, SUPPR_EVENT_TERMINATE_SERVER, 0);
}
