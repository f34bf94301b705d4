// Waiting for task-shared storage: tasks of any process wait on one region condition until a free wakes
// them. The first waiter alone has a time limit and holds "QMV4804M" for its whole wait, so the others go on
// only after it has left; "QMV4803M" guards the first-waiter flag and is the condition's mutex. A waiter
// compares the frees item with the value its failed allocation saw, under "QMV4803M", before it sleeps;
// a free counts itself before it looks for waiters under the same mutex, so no wake-up falls between.
#include "sto/re/store.h"

#include "sto/re/src/store_region.h"

#include <atomic>
#include <unistd.h>

int32_t StoRE_TaskShWaitLimit = 300;

namespace {

// Trace event 2 {process id, what, outcome}.
void waitEvent(uint32_t what, uint32_t outcome) {
    if (!InfTR_Selected(KOVA_COMP_STORE, INFTR_CLASS_EVENT)) return;
    const uint32_t data[3] = {uint32_t(getpid()), what, outcome};
    InfTR_TraceEvent(KOVA_COMP_STORE, 2, sizeof data, data);
}

enum : uint32_t { OUTCOME_TIMED_OUT = 0, OUTCOME_FAILED = 1, OUTCOME_WOKEN = 3 };

} // namespace

uint32_t StoREOutOfTaskShStorage(StoRE_RCA *section, uint32_t freesSeen) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", static_cast<void *>(section), freesSeen);
    StoRE_TaskShPoolDesc &t = section->TaskShPool;
    SupPR_MutexLockFP(&t.WaitMutex);
    // Read without "QMV4802M": one aligned word, written only under it.
    const uint32_t frees = std::atomic_ref<uint32_t>(t.Stats[STORE_STAT_FREES].Value).load();
    if (frees != freesSeen) {
        SupPR_MutexUnlockFP(&t.WaitMutex);
        INFTR_RETURN_RC(0);
    }
    const bool first = t.FirstWaiter == 0;
    if (first) {
        t.FirstWaiter = 1;
        SupPR_MutexLockFP(&t.FirstWaiterMutex);
    }
    waitEvent(0, 2);
    // The others wait without a limit; 0 (not the abending form) lets a shortage of waiter elements
    // come back as a failed wait.
    const uint32_t rc = SupPR_CondTimedWait(&t.WaitCond, &t.WaitMutex, first ? StoRE_TaskShWaitLimit : 0);
    if (rc == 0) {
        if (first) {
            t.FirstWaiter = 0;
            SupPR_MutexUnlockFP(&t.WaitMutex);
            SupPR_MutexUnlockFP(&t.FirstWaiterMutex);
        } else {
            SupPR_MutexUnlockFP(&t.WaitMutex);
            SupPR_MutexLockFP(&t.FirstWaiterMutex);
            SupPR_MutexUnlockFP(&t.FirstWaiterMutex);
        }
        waitEvent(1, OUTCOME_WOKEN);
        INFTR_RETURN_RC(0);
    }
    // Timed out, or the wait failed: treated alike. Only the first waiter has a limit; the others it wakes
    // try again, and the next that finds no room becomes the first waiter.
    if (first) {
        t.FirstWaiter = 0;
        if (t.WaitCond.Chain.First) SupPR_DoCondWakeup(&t.WaitCond, 1, 0);
        SupPR_MutexUnlockFP(&t.WaitMutex);
        SupPR_MutexUnlockFP(&t.FirstWaiterMutex);
    } else {
        SupPR_MutexUnlockFP(&t.WaitMutex);
    }
    waitEvent(1, rc == SUPPR_COND_TIMEDOUT ? OUTCOME_TIMED_OUT : OUTCOME_FAILED);
    INFTR_RETURN_RC(STORE_ENOSTORAGE);
}

void StoRE_WakeTaskShWaiters(StoRE_RCA *section) {
    StoRE_TaskShPoolDesc &t = section->TaskShPool;
    SupPR_MutexLockFP(&t.WaitMutex);
    if (t.WaitCond.Chain.First) SupPR_DoCondWakeup(&t.WaitCond, 1, 0);
    SupPR_MutexUnlockFP(&t.WaitMutex);
}
