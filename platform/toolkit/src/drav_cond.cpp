// Toolkit conditions: a sequence word that every signal bumps and a count of waiters, in a 32-byte object
// that is valid when zero-filled (DCE's _pthread_cond_init makes the same object). A waiter sleeps through
// the threads package's cancellable wait on the sequence word, so a wait is a cancellation point, and it
// takes the mutex back before any exception leaves it.

#include "ombrix_internal.h"

namespace {

enum { kSequence = 0, kWaiters = 1 };

// Takes the mutex back when the wait ends, by return or by the cancel exception.
struct Relock {
    drav_Cond *c;
    drav_Mutex *m;
    ~Relock() {
        __atomic_sub_fetch(&c->word[kWaiters], 1, __ATOMIC_RELAXED);
        drav_MutexLock(m);
    }
};

drav_status_t wait(drav_Cond *c, drav_Mutex *m, const struct timespec *timeout) {
    if (c == nullptr || m == nullptr) return DRAV_STATUS_INVALID;
    // Counted and sampled while the mutex is held, so a signaller that changes the predicate under the mutex
    // sees this waiter and bumps the sequence after the sample.
    __atomic_add_fetch(&c->word[kWaiters], 1, __ATOMIC_SEQ_CST);
    uint32_t seen = __atomic_load_n(&c->word[kSequence], __ATOMIC_SEQ_CST);
    if (drav_MutexUnlock(m) != DRAV_OK) {
        __atomic_sub_fetch(&c->word[kWaiters], 1, __ATOMIC_RELAXED);
        return DRAV_STATUS_INVALID;
    }
    Relock relock{c, m};
    return dce_cancellable_wait(&c->word[kSequence], seen, timeout) != 0 ? DRAV_STATUS_TIMED_OUT : DRAV_OK;
}

drav_status_t wake(drav_Cond *c, int all) {
    if (c == nullptr) return DRAV_STATUS_INVALID;
    if (__atomic_load_n(&c->word[kWaiters], __ATOMIC_SEQ_CST) == 0) return DRAV_OK;
    __atomic_add_fetch(&c->word[kSequence], 1, __ATOMIC_SEQ_CST);
    dce_wake(&c->word[kSequence], all);
    return DRAV_OK;
}

} // namespace

OMBRIX_EXPORT drav_status_t drav_CondInit(drav_Cond *c) {
    return _pthread_cond_init(c, nullptr) == 0 ? DRAV_OK : DRAV_STATUS_INVALID;
}

OMBRIX_EXPORT drav_status_t drav_CondWait(drav_Cond *c, drav_Mutex *m) {
    return wait(c, m, nullptr);
}

OMBRIX_EXPORT drav_status_t drav_CondTimedWait(drav_Cond *c, drav_Mutex *m, const drav_Time *interval) {
    if (interval == nullptr) return DRAV_STATUS_INVALID;
    struct timespec t;
    return wait(c, m, ombrix::to_timespec(*interval, &t) ? &t : nullptr);
}

OMBRIX_EXPORT drav_status_t drav_CondSignal(drav_Cond *c) {
    return wake(c, 0);
}
OMBRIX_EXPORT drav_status_t drav_CondBroadcast(drav_Cond *c) {
    return wake(c, 1);
}

OMBRIX_EXPORT drav_status_t drav_CondTerminate(drav_Cond *c) {
    if (c == nullptr) return DRAV_STATUS_INVALID;
    if (__atomic_load_n(&c->word[kWaiters], __ATOMIC_SEQ_CST) != 0) return DRAV_STATUS_BUSY;
    return drav_CondInit(c);
}
