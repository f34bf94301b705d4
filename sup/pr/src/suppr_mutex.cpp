// Region mutex lock, try-lock and unlock, with the crucial-lock accounting of application servers: while a
// task holds crucial mutexes its thread cannot be cancelled, each thread counts them for a forced purge
// (suppr_crucial.h: plain stores, no locked step), and a task to be purged parks at its next crucial lock.
// Everything else is the system mutex alone.
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/src/suppr_crucial.h"
#include "sup/pr/src/suppr_held.h"
#include "sup/pr/src/suppr_lockorder.h"

#include "inf/tr/inftr.h"
#include "base/procwords.h"
#include "platform/dce/dce.h"
#include "platform/dce/dce_state.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/tm/suptm.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <exception>

namespace {

// The task control area to account in, or null when the call is the system mutex alone: only crucial
// mutexes of an application server's task, and not once a forced purge has begun.
inline TCA *accountingTCA(const SupPR_Mutex *m) {
    if (m == nullptr || SUPPR_MUTEX_TYPE_VALUE(m) != SUPPR_MUTEXTYPE_CRUCIAL) return nullptr;
    TCA *tca = TasTA_TheTCA;
    if (ConCO_ProcIsAppServer != 1 || tca == nullptr || tca->PurgeWaiting != 0) return nullptr;
    return tca;
}

// The thread takes one more crucial mutex: cancellation goes off at the first. Most first crucial locks come
// inside a command, whose entry has turned cancellation off already: then only the state is noted.
void enterCrucial() {
    SupTM_CancelData *data = suptm::CancelRecord();
    if (data->NestingCount == 0) {
        if (dce_cancelstate() == SUPTM_CANCEL_DISABLE)
            data->SavedState = SUPTM_CANCEL_DISABLE;
        else
            suptm::SetCancel(SUPTM_CANCEL_DISABLE, &data->SavedState);
    }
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
    // Back to off needs no change when it is off still (a section may have turned it on, as a cancellable
    // wait does for its wait).
    if (!restore) return;
    if (saved == SUPTM_CANCEL_ENABLE)
        suptm::SetCancel(SUPTM_CANCEL_ENABLE, nullptr);
    else if (dce_cancelstate() != SUPTM_CANCEL_DISABLE)
        suptm::SetCancel(SUPTM_CANCEL_DISABLE, nullptr);
}

} // namespace

KOVA_EXPORT void SupPR_MutexLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    if (mutex != nullptr) SupPR_MutexPrefetchForWrite(mutex);
    suppr::NoteTaking(mutex);
    if (TCA *tca = accountingTCA(mutex)) {
        suppr::CountIn(tca);
        enterCrucial();
        supos::MutexLock(mutex);
        suppr::CountTaken();
    } else {
        supos::MutexLock(mutex);
    }
    suppr::NoteHeld(mutex);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT int32_t SupPR_MutexTryLockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    if (mutex != nullptr) SupPR_MutexPrefetchForWrite(mutex);
    int32_t taken;
    if (TCA *tca = accountingTCA(mutex)) {
        // Counted before the attempt, so a purge never sees a crucial mutex held but not counted.
        suppr::CountIn(tca);
        taken = supos::MutexTryLock(mutex);
        if (taken) {
            suppr::CountTaken();
            enterCrucial();
        } else {
            suppr::CountNotTaken();
        }
    } else {
        taken = supos::MutexTryLock(mutex);
    }
    if (taken) suppr::NoteHeld(mutex);
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

KOVA_EXPORT void SupPR_MutexUnlockFP(SupPR_Mutex *mutex) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(mutex));
    const bool accounted = accountingTCA(mutex) != nullptr;
    supos::MutexUnlock(mutex);
    suppr::NoteUnlocked(mutex);
    if (accounted) {
        suppr::CountOut();
        leaveCrucial();
    }
    // The lines for a queue logged under region mutexes go once the thread holds none, so that the queue's
    // own locks are never taken under another; not from an unwinding abend, whose clean-up must not fail
    // again.
    if (__builtin_expect(SupER_KeptWaiting, 0) && suppr::LineFlushAllowed() && !suppr::HoldsAny() &&
        std::uncaught_exceptions() == 0)
        SupER_FlushKeptLines();
    INFTR_EXIT_VOID();
}

KOVA_EXPORT bool SupPR_MutexHeldByMe(const SupPR_Mutex *mutex) {
    return mutex != nullptr && SupOS_MutexHeldByCaller(mutex);
}

KOVA_EXPORT void SupPR_MutexNotHeld(const char *what, const char *function, int line, const char *file) {
    SupER_AssertFail(what, function, line, file, KOVA_COMP_SUPPR, 90, "A57A", 0, SUPER_HALT_TASK, 99,
                     SUPER_CSMT, KOVA_SERVICE_LEVEL, "A contract's region mutex is not held by the caller");
}
