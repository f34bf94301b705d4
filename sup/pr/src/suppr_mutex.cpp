// Region mutex lock, try-lock and unlock, with the crucial-lock accounting of application servers: while a
// task holds crucial mutexes its thread cannot be cancelled, the task control area counts them for a forced
// purge, and a task to be purged parks at its next crucial lock. Everything else is the system mutex alone.
#include "sup/pr/suppr_mutex.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta.h"

namespace {

// The task control area to account in, or null when the call is the system mutex alone: only crucial
// mutexes of an application server's task, and not once a forced purge has begun.
inline TCA *accountingTCA(const SupPR_Mutex *m) {
    if (m == nullptr || SUPPR_MUTEX_TYPE_VALUE(m) != SUPPR_MUTEXTYPE_CRUCIAL) return nullptr;
    TCA *tca = TasTA_TheTCA;
    if (ConCO_ProcIsAppServer != 1 || tca == nullptr || tca->PurgeWaiting != 0) return nullptr;
    return tca;
}

// Holds CrucialLockMutex for a short update; lets it go if an assertion unwinds through.
class CountLock {
  public:
    explicit CountLock(TCA *tca) : m_(&tca->CrucialLockMutex) { drav_MutexLock(m_); }
    ~CountLock() { release(); }
    void release() {
        if (m_ != nullptr) drav_MutexUnlock(m_);
        m_ = nullptr;
    }

  private:
    drav_Mutex *m_;
};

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

// With CrucialLockMutex held: parks the thread when its task is to be purged and holds no crucial mutex.
void parkIfPurged(TCA *tca, CountLock &count) {
    if (tca->Task.PurgeRequested == 0 || tca->CrucialHeld != 0) return;
    count.release();
    parkForPurge();
}

// The thread takes one more crucial mutex: cancellation goes off at the first.
void enterCrucial() {
    SupTM_CancelData *data = SupTM_GetThreadCancelData();
    if (data == nullptr) {
        SupER_ServiceLog("Crucial mutex locked without a thread cancel record: cancel state unchanged\n");
        return;
    }
    if (data->NestingCount == 0) SupTM_drav_SetCancel(SUPTM_CANCEL_DISABLE, &data->SavedState);
    data->NestingCount++;
}

// The thread lets one crucial mutex go: at the last, its record goes and its cancel state comes back (which
// may act on a pending cancel, so the record is freed first).
void leaveCrucial() {
    SupTM_CancelData *data = SupTM_GetThreadCancelData();
    if (data == nullptr) {
        SupER_ServiceLog("Crucial mutex unlocked without a thread cancel record: cancel state unchanged\n");
        return;
    }
    if (data->NestingCount <= 0) {
        // Its lock went without a record: there is no state to restore.
        SupTM_FreeThreadSlot();
        return;
    }
    if (--data->NestingCount != 0) return;
    const int32_t saved = data->SavedState;
    SupTM_FreeThreadSlot();
    SupTM_drav_SetCancel(saved == SUPTM_CANCEL_ENABLE ? SUPTM_CANCEL_ENABLE : SUPTM_CANCEL_DISABLE, nullptr);
}

} // namespace

KOVA_EXPORT void SupPR_MutexLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    if (TCA *tca = accountingTCA(mutex)) {
        CountLock count(tca);
        parkIfPurged(tca, count);
        tca->CrucialHeld++;
        count.release();
        enterCrucial();
    }
    SupOS_MutexLock(mutex);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_MutexTryLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    int32_t taken;
    if (TCA *tca = accountingTCA(mutex)) {
        CountLock count(tca);
        parkIfPurged(tca, count);
        // Still under the count's lock, so a purge never sees a crucial mutex held but not yet counted.
        taken = SupOS_MutexTryLock(mutex);
        if (taken) tca->CrucialHeld++;
        count.release();
        if (taken) enterCrucial();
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
        {
            CountLock count(tca);
            if (tca->CrucialHeld > 0) tca->CrucialHeld--;
            // A forced purge waits for the task to leave its last crucial section.
            if (tca->Task.PurgeRequested != 0 && tca->CrucialHeld == 0)
                drav_CondSignal(&tca->CrucialLockCond);
        }
        leaveCrucial();
    }
    INFTR_EXIT_VOID();
}
