// Region mutex lock, try-lock and unlock, with the crucial-lock accounting of application servers: while a
// task holds crucial mutexes its thread cannot be cancelled, the task control area counts them for a forced
// purge, and a task to be purged parks at its next crucial lock. Everything else is the system mutex alone.
// The count moves by single atomic steps, so the uncontended path takes no toolkit mutex.
#include "sup/pr/suppr_mutex.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta.h"

#include <atomic>

namespace {

// The task control area to account in, or null when the call is the system mutex alone: only crucial
// mutexes of an application server's task, and not once a forced purge has begun.
inline TCA *accountingTCA(const SupPR_Mutex *m) {
    if (m == nullptr || SUPPR_MUTEX_TYPE_VALUE(m) != SUPPR_MUTEXTYPE_CRUCIAL) return nullptr;
    TCA *tca = TasTA_TheTCA;
    if (ConCO_ProcIsAppServer != 1 || tca == nullptr || tca->PurgeWaiting != 0) return nullptr;
    return tca;
}

// The task's crucial count and purge request, read and changed by every thread of the process and by the
// forced purge. Each change of the count is one sequentially consistent step, and so is the purge's
// request (SupPR_CrucialPurgeWait): a locker counts itself in and then reads the request, the purge asks
// and then reads the count, so one of the two always sees the other.
std::atomic_ref<int32_t> crucialCount(TCA *tca) {
    return std::atomic_ref<int32_t>(tca->CrucialHeld);
}
std::atomic_ref<uint32_t> purgeRequested(TCA *tca) {
    return std::atomic_ref<uint32_t>(tca->Task.PurgeRequested);
}

// A task to be purged that holds no crucial mutex waits here for the purge to cancel its thread.
[[noreturn]] void parkForPurge() {
    int oldType = 0;
    _pthread_setcanceltype(1, &oldType);
    int32_t saved = 0;
    SupPR_SetCancel(SUPTM_CANCEL_ENABLE, &saved); // acts on a cancel already pending
    const drav_Time forever = {2147483647, 0};
    for (;;)
        drav_ThreadSleep(&forever);
}

// One crucial mutex fewer: never below 0, not even for a moment a purge or a locker could see. The step
// that brings the count to 0 while a purge is asked for wakes the purge; the signal goes under
// CrucialLockMutex, which the purge holds from its test of the count to its wait, so it cannot be missed.
void countOut(TCA *tca) {
    std::atomic_ref<int32_t> count = crucialCount(tca);
    int32_t held = count.load(std::memory_order_relaxed);
    while (held > 0 && !count.compare_exchange_weak(held, held - 1)) {
    }
    if (held != 1 || purgeRequested(tca).load() == 0) return;
    drav_MutexLock(&tca->CrucialLockMutex);
    drav_CondSignal(&tca->CrucialLockCond);
    drav_MutexUnlock(&tca->CrucialLockMutex);
}

// One crucial mutex more; a task to be purged that held none parks instead (its count as it was).
void countIn(TCA *tca) {
    if (crucialCount(tca).fetch_add(1) != 0 || purgeRequested(tca).load() == 0) return;
    countOut(tca);
    parkForPurge();
}

// The thread takes one more crucial mutex: cancellation goes off at the first.
void enterCrucial() {
    SupTM_CancelData *data = suptm::CancelRecord();
    if (data->NestingCount == 0) suptm::SetCancel(SUPTM_CANCEL_DISABLE, &data->SavedState);
    data->NestingCount++;
}

// The thread lets one crucial mutex go: at the last, its record goes and its cancel state comes back (which
// may act on a pending cancel, so the record is dropped first). A thread whose record is gone without a
// lock (its count 0) has no state to restore.
void leaveCrucial() {
    SupTM_CancelData *data = suptm::CancelRecord();
    if (data->NestingCount > 1) {
        data->NestingCount--;
        return;
    }
    const bool restore = data->NestingCount == 1;
    const int32_t saved = data->SavedState;
    suptm::DropCancelRecord();
    if (restore)
        suptm::SetCancel(saved == SUPTM_CANCEL_ENABLE ? SUPTM_CANCEL_ENABLE : SUPTM_CANCEL_DISABLE, nullptr);
}

} // namespace

KOVA_EXPORT void SupPR_MutexLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    if (TCA *tca = accountingTCA(mutex)) {
        countIn(tca);
        enterCrucial();
    }
    SupOS_MutexLock(mutex);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_MutexTryLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    int32_t taken;
    if (TCA *tca = accountingTCA(mutex)) {
        // Counted before the attempt, so a purge never sees a crucial mutex held but not counted.
        countIn(tca);
        taken = SupOS_MutexTryLock(mutex);
        if (taken)
            enterCrucial();
        else
            countOut(tca);
    } else {
        taken = SupOS_MutexTryLock(mutex);
    }
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

KOVA_EXPORT void SupPR_MutexUnlockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    TCA *tca = accountingTCA(mutex);
    SupOS_MutexUnlock(mutex);
    if (tca != nullptr) {
        countOut(tca);
        leaveCrucial();
    }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_CrucialPurgeWait(TCA *tca, uint32_t timeoutMs) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u)", static_cast<void *>(tca), timeoutMs);
    if (tca == nullptr) INFTR_RETURN_RC(0);
    purgeRequested(tca).store(1); // sequentially consistent: see crucialCount
    const drav_Time slice = {0, 10000};
    int32_t left = static_cast<int32_t>((uint64_t(timeoutMs) + 9) / 10);
    drav_MutexLock(&tca->CrucialLockMutex);
    // Slices of 10 ms bound the wait however the clock moves; a wake-up ends the slice at once.
    while (crucialCount(tca).load() > 0 && left-- > 0)
        drav_CondTimedWait(&tca->CrucialLockCond, &tca->CrucialLockMutex, &slice);
    const int32_t none = crucialCount(tca).load() <= 0 ? 1 : 0;
    drav_MutexUnlock(&tca->CrucialLockMutex);
    INFTR_EXIT_VALUE(none, 0);
    return none;
}
