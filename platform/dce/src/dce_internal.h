// What the files of the threads package share and nobody else sees: the per-thread record, the thread-local
// words the signal handlers read, a small futex lock and the futex calls.
// The thread-locals use the initial-exec model so that a signal handler can read them without a call.
#pragma once

#include "platform/dce/dce.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#define DCE_TLS __thread __attribute__((tls_model("initial-exec")))

namespace dce {

// One per thread that uses the package. Records are never freed, only recycled through a free list, so a
// waker or canceller holding a stale pointer touches valid memory: at worst it wakes the record's next owner
// spuriously, which every wait tolerates.
struct ThreadRecord {
    std::atomic<uint32_t> wake{0}; // futex word: bumped by every wake-up aimed at this thread
    // The shared word a pair wait sleeps on alone where the kernel cannot wait on two (see poke).
    std::atomic<const volatile uint32_t *> shared_sleep{nullptr};
    std::atomic<int> pending{0}; // a cancel was requested and not yet acted on
    std::atomic<int> state{1};   // 1 enabled, 0 disabled
    std::atomic<int> type{0};    // 0 deferred, 1 asynchronous
    pid_t tid = 0;
    ThreadRecord *hash_next = nullptr;
    ThreadRecord *free_next = nullptr;
    void *altstack = nullptr; // kept with the record and reused by its next owner
    size_t altstack_size = 0;
    bool altstack_checked = false; // the owner thread has had its alternate stack seen to
    ucontext_t fault_context;
    struct _libc_fpstate fault_fpstate;
};

extern DCE_TLS ThreadRecord *tls_record;
extern DCE_TLS dce_exc_scope *tls_scope_head;
extern DCE_TLS int tls_raising; // a raise is unwinding and no scope has captured it yet
extern DCE_TLS pid_t tls_tid;

// The calling thread's record, made and entered in the process table on first use.
ThreadRecord *make_self_record();
inline ThreadRecord *self_record() {
    ThreadRecord *r = tls_record;
    return __builtin_expect(r != nullptr, 1) ? r : make_self_record();
}
// The process table of records by thread id; find_thread_locked needs the table lock.
void lock_table();
void unlock_table();
ThreadRecord *find_thread_locked(pid_t tid);

void ensure_altstack(ThreadRecord *r);
void release_altstack(ThreadRecord *r);
void install_cancel_signal();
extern std::atomic<bool> cancel_signal_installed; // set once install_cancel_signal has put the handler in

inline bool cancel_due(const ThreadRecord *r) {
    return r->state.load(std::memory_order_relaxed) == 1 && r->pending.load(std::memory_order_acquire) != 0;
}
// Clears the pending flag and raises pthread_cancel_e when a cancel is due.
void raise_due_cancel(ThreadRecord *r);
inline void act_on_cancel(ThreadRecord *r) {
    if (__builtin_expect(cancel_due(r), 0)) raise_due_cancel(r);
}
// Bumps the thread's wake word and wakes it from whatever cancellable wait it is in.
void poke(ThreadRecord *r);
// Whether the kernel waits on two words at once (futex_waitv); without it a pair wait sleeps on the shared
// word alone (dce_wait.cpp).
bool pair_wait_in_kernel();

const char *object_name(const EXCEPTION *e);
void reset_waits_after_fork();

inline long futex_wait(void *word, uint32_t expected, const struct timespec *relative) {
    return syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, relative, nullptr, 0);
}
inline long futex_wake(void *word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}
inline long futex_wake_shared(const volatile void *word, int count) {
    return syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}
// Sleeps until the private word differs from its value, the shared word (in memory mapped by other
// processes too) differs from its, a wake on either, or the absolute monotonic deadline (null: none).
inline long futex_wait_pair(void *word, uint32_t expected, const volatile void *shared,
                            uint32_t sharedExpected, const struct timespec *deadline) {
    struct futex_waitv waiters[2] = {
        {expected, reinterpret_cast<uintptr_t>(word), FUTEX_32 | FUTEX_PRIVATE_FLAG, 0},
        {sharedExpected, reinterpret_cast<uintptr_t>(shared), FUTEX_32, 0},
    };
    return syscall(SYS_futex_waitv, waiters, 2, 0, deadline, CLOCK_MONOTONIC);
}

// A three-state futex lock for the package's own tables. Holding it defers asynchronous cancels.
class Lock {
  public:
    void lock() {
        dce_async_defer_begin();
        uint32_t c = 0;
        if (word_.compare_exchange_strong(c, 1, std::memory_order_acquire)) return;
        if (c != 2) c = word_.exchange(2, std::memory_order_acquire);
        while (c != 0) {
            futex_wait(&word_, 2, nullptr);
            c = word_.exchange(2, std::memory_order_acquire);
        }
    }
    void unlock() {
        if (word_.exchange(0, std::memory_order_release) == 2) futex_wake(&word_, 1);
        dce_async_defer_end();
    }
    // After fork only the forking thread exists: whoever held the lock is gone.
    void reset() { word_.store(0, std::memory_order_relaxed); }

  private:
    std::atomic<uint32_t> word_{0};
};

struct DeferAsync {
    DeferAsync() { dce_async_defer_begin(); }
    ~DeferAsync() { dce_async_defer_end(); }
    DeferAsync(const DeferAsync &) = delete;
    DeferAsync &operator=(const DeferAsync &) = delete;
};

} // namespace dce
