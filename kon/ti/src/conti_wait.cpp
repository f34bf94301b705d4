// The wait pair of interval control: a task sleeps on its condition for a bounded time, with thread
// cancellation enabled so that a forced purge can end it, and another task wakes it.
#include "kon/ti/src/conti_lock.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <climits>

uint32_t ConTI_Wait(ConTI_WaitPair *pair, uint32_t seconds, int32_t lockFirst) {
    if (lockFirst != 0) SupPR_MutexLockFP(&pair->Mutex);
    // The condition takes 0 as no limit: a wait of no time ends at once.
    const uint32_t rc =
        seconds == 0 ? SUPPR_COND_TIMEDOUT
                     : SupPR_CondTimedWaitCancellable(&pair->Cond, &pair->Mutex,
                                                      int32_t(seconds > INT32_MAX ? INT32_MAX : seconds));
    if (rc != QMV_OK && rc != SUPPR_COND_TIMEDOUT) {
        SupPR_MutexUnlockFP(&pair->Mutex);
        return ConTI_AbendTask("A07B", kova::msg::QMV007031E, 4601);
    }
    pair->TimedOut = rc == SUPPR_COND_TIMEDOUT ? 1 : 0;
    SupPR_MutexUnlockFP(&pair->Mutex);
    return QMV_OK;
}

void ConTI_InterruptWait(ConTI_WaitPair *pair) {
    SupPR_MutexLockFP(&pair->Mutex);
    if (pair->Cond.Chain.First) SupPR_DoCondWakeup(&pair->Cond, 0, 0);
    SupPR_MutexUnlockFP(&pair->Mutex);
}
