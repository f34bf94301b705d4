// Waiting for task-shared storage: tasks of any process wait on one region condition until a free wakes
// them. The first waiter alone has a time limit and holds "QMV4804M" for its whole wait, so the others go on
// only after it has left; "QMV4803M" guards the first-waiter flag and is the condition's mutex. A waiter
// counts itself among the waiters and then compares the frees item with the value its failed allocation
// saw, under "QMV4803M", before it sleeps; a free counts itself in the frees item and then looks at the
// waiters' count, each with a full fence between its write and its read, so at least one of the two sees
// the other: the waiter does not sleep, or the free takes "QMV4803M" and wakes it. A free with no waiter
// takes no mutex.
#include "sto/re/store.h"

#include "sto/re/src/store_region.h"
#include "sto/re/src/store_tasksh_int.h"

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
    std::atomic_ref<uint16_t> waiting = storets::WaitersOf(t);
    waiting.fetch_add(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Read without "QMV4802M": one aligned word, written only under it.
    const uint32_t frees = std::atomic_ref<uint32_t>(t.Stats[STORE_STAT_FREES].Value).load();
    if (frees != freesSeen) {
        waiting.fetch_sub(1);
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
    waiting.fetch_sub(1);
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
    // The caller's count in the frees item before the look at the waiters (see the top of this file).
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (storets::WaitersOf(t).load(std::memory_order_relaxed) == 0) return;
    SupPR_MutexLockFP(&t.WaitMutex);
    if (t.WaitCond.Chain.First) SupPR_DoCondWakeup(&t.WaitCond, 1, 0);
    SupPR_MutexUnlockFP(&t.WaitMutex);
}
