// The table engine's recursive lock: a gate mutex held across calls by one thread of one process, and a guard
// mutex held only while the owner fields change. Both are noncrucial, so the gate of a holder that died
// passes to the next acquirer, which sets the owner afresh.
#include "com/lu/src/comlu_tmn_int.h"

#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

// The thread id is asked of the system once per thread: a lock pair is on every table operation.
// A forked child forgets its parent's.
thread_local uint32_t threadId = 0;
void forgetIds() {
    threadId = 0;
}
const int forgetAtFork = pthread_atfork(nullptr, nullptr, forgetIds);

bool ownedByMe(const FEPIRecursiveLock *lock) {
    // Only the owning thread writes its own ids into the fields and clears them, so seeing them is proof.
    return __atomic_load_n(&lock->OwnerPid, __ATOMIC_RELAXED) == SupOS_ProcessId() &&
           __atomic_load_n(&lock->OwnerTid, __ATOMIC_RELAXED) == ComLU_ThreadId();
}

void becomeOwner(FEPIRecursiveLock *lock) {
    SupPR_MutexHold guard(&lock->Guard);
    __atomic_store_n(&lock->OwnerPid, SupOS_ProcessId(), __ATOMIC_RELAXED);
    __atomic_store_n(&lock->OwnerTid, ComLU_ThreadId(), __ATOMIC_RELAXED);
    lock->Depth = 1;
}

} // namespace

uint32_t ComLU_ThreadId(void) {
    (void)forgetAtFork;
    if (threadId == 0) threadId = uint32_t(gettid());
    return threadId;
}

void ComLU_RecursiveLockCreate(FEPIRecursiveLock *lock, const char *signature) {
    if (lock->Gate.Type != SUPPR_MUTEXTYPE_UNINIT) SupPR_MutexTerminate(&lock->Gate);
    if (lock->Guard.Type != SUPPR_MUTEXTYPE_UNINIT) SupPR_MutexTerminate(&lock->Guard);
    std::memset(static_cast<void *>(lock), 0, sizeof *lock);
    ComLU_RecursiveLockOpen(lock, signature);
}

void ComLU_RecursiveLockOpen(FEPIRecursiveLock *lock, const char *signature) {
    SupPR_MutexInitOnce(&lock->Gate, SUPPR_MUTEXTYPE_NONCRUCIAL, signature);
    SupPR_MutexInitOnce(&lock->Guard, SUPPR_MUTEXTYPE_NONCRUCIAL, signature);
}

void ComLU_RecursiveLockTerminate(FEPIRecursiveLock *lock) {
    if (lock->Gate.Type != SUPPR_MUTEXTYPE_UNINIT) SupPR_MutexTerminate(&lock->Gate);
    if (lock->Guard.Type != SUPPR_MUTEXTYPE_UNINIT) SupPR_MutexTerminate(&lock->Guard);
}

void ComLU_RecursiveLockAcquire(FEPIRecursiveLock *lock) {
    if (ownedByMe(lock)) {
        SupPR_MutexHold guard(&lock->Guard);
        ++lock->Depth;
        return;
    }
    if (SupPR_MutexTryLockFP(&lock->Gate) == 0) SupPR_MutexLockFP(&lock->Gate);
    becomeOwner(lock);
}

void ComLU_RecursiveLockRelease(FEPIRecursiveLock *lock) {
    if (!ownedByMe(lock)) return; // another thread's release changes nothing
    SupPR_MutexHold guard(&lock->Guard);
    if (--lock->Depth != 0) return;
    __atomic_store_n(&lock->OwnerPid, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&lock->OwnerTid, 0u, __ATOMIC_RELAXED);
    SupPR_MutexUnlockFP(&lock->Gate);
}

bool ComLU_RecursiveLockHeldByMe(const FEPIRecursiveLock *lock) {
    return ownedByMe(lock);
}

uint32_t ComLU_RecursiveLockDepth(const FEPIRecursiveLock *lock) {
    return ownedByMe(lock) ? lock->Depth : 0;
}
