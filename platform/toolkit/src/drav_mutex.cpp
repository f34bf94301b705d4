// Toolkit mutexes: a futex lock word (0 free, 1 held, 2 held with sleepers) and the holder's thread id, in a
// 24-byte object that is valid when zero-filled, so it can sit in any slot of a region record. Process-local:
// the futex calls are private ones. Lock and unlock defer an asynchronous cancel, which would otherwise leave
// the word half-changed.

#include "ombrix_internal.h"

#include <sched.h>

namespace {

enum : uint32_t { kFree = 0, kHeld = 1, kContended = 2 };
enum { kState = 0, kOwner = 1, kInit = 2 };
// Values of the init word: 0 and anything unknown mean "never initialised".
constexpr uint32_t kInitBusy = 1;
constexpr uint32_t kInitDone = 0x4D555458;

uint32_t load(const drav_Mutex *m, int i) {
    return __atomic_load_n(&m->word[i], __ATOMIC_ACQUIRE);
}

void clear(drav_Mutex *m) {
    __atomic_store_n(&m->word[kOwner], 0, __ATOMIC_RELAXED);
    for (int i = 3; i < 6; ++i)
        m->word[i] = 0;
    __atomic_store_n(&m->word[kState], kFree, __ATOMIC_RELEASE);
}

} // namespace

OMBRIX_EXPORT drav_status_t drav_MutexInit(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    clear(m);
    __atomic_store_n(&m->word[kInit], kInitDone, __ATOMIC_RELEASE);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_MutexInitOnce(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    for (;;) {
        uint32_t init = load(m, kInit);
        if (init == kInitDone) return DRAV_OK;
        if (init == kInitBusy) {
            sched_yield();
            continue;
        }
        if (__atomic_compare_exchange_n(&m->word[kInit], &init, kInitBusy, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED)) {
            clear(m);
            __atomic_store_n(&m->word[kInit], kInitDone, __ATOMIC_RELEASE);
            return DRAV_OK;
        }
    }
}

OMBRIX_EXPORT drav_status_t drav_MutexLock(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    uint32_t self = static_cast<uint32_t>(ombrix::thread_id());
    if (load(m, kOwner) == self) return DRAV_STATUS_INVALID;
    dce_async_defer_begin();
    uint32_t c = kFree;
    if (!__atomic_compare_exchange_n(&m->word[kState], &c, kHeld, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        if (c != kContended) c = __atomic_exchange_n(&m->word[kState], kContended, __ATOMIC_ACQUIRE);
        while (c != kFree) {
            ombrix::futex_wait(&m->word[kState], kContended);
            c = __atomic_exchange_n(&m->word[kState], kContended, __ATOMIC_ACQUIRE);
        }
    }
    __atomic_store_n(&m->word[kOwner], self, __ATOMIC_RELAXED);
    dce_async_defer_end();
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_MutexTryLock(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    uint32_t c = kFree;
    dce_async_defer_begin();
    bool taken =
        __atomic_compare_exchange_n(&m->word[kState], &c, kHeld, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
    if (taken)
        __atomic_store_n(&m->word[kOwner], static_cast<uint32_t>(ombrix::thread_id()), __ATOMIC_RELAXED);
    dce_async_defer_end();
    return taken ? DRAV_OK : DRAV_STATUS_BUSY;
}

OMBRIX_EXPORT drav_status_t drav_MutexUnlock(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    if (load(m, kOwner) != static_cast<uint32_t>(ombrix::thread_id()) || load(m, kState) == kFree)
        return DRAV_STATUS_INVALID;
    dce_async_defer_begin();
    __atomic_store_n(&m->word[kOwner], 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&m->word[kState], kFree, __ATOMIC_RELEASE) == kContended)
        ombrix::futex_wake(&m->word[kState], 1);
    dce_async_defer_end();
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_MutexTerminate(drav_Mutex *m) {
    if (m == nullptr) return DRAV_STATUS_INVALID;
    if (load(m, kState) != kFree) return DRAV_STATUS_BUSY;
    clear(m);
    __atomic_store_n(&m->word[kInit], 0, __ATOMIC_RELEASE);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_Mutex *drav_globalMutex(void) {
    static drav_Mutex global; // zero-filled: ready before any constructor runs
    return &global;
}
