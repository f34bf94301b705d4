// The contended part of the slot lock: sleeping on the shared futex in slices, the holder's liveness asked
// of the kernel, and the take-over of a dead holder's lock.
// Liveness is asked by thread id alone: Linux finds a thread of any process by its id and forgets the id
// once the thread is reaped. The id of a process's first thread stays while that process is a zombie, so
// a thread the kernel still knows is also looked up in procfs. Ids are handed out cyclically: a dead
// holder's id comes back only after a wrap, and a waiter then waits as long as the new thread of that id
// lives; it never takes a live holder's lock.
#include "sup/os/src/supos_syslock.h"

#include "sup/os/src/supos_procfs.h"

#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace supos {
namespace {

// Bounds how long a waiter sleeps before it asks again whether the holder lives.
constexpr uint32_t kSliceMs = 100;
uint64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// The futex is shared (no private flag): the processes map the arena at addresses of their own.
// Whether the sleep ended by its time running out.
bool sleepOn(SlotLock &l, uint32_t expected, uint32_t ms) {
    const timespec slice = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    return syscall(SYS_futex, &l.Word, FUTEX_WAIT, expected, &slice, nullptr, 0) != 0 && errno == ETIMEDOUT;
}

WaitResult taken(SlotLock &l, WaitResult r) {
    LockCount(l).store(1, std::memory_order_relaxed);
    return r;
}

} // namespace

bool LockHolderGone(uint32_t holder, bool zombieToo) {
    if (kill(pid_t(holder), 0) != 0) return errno == ESRCH;
    return zombieToo && supos_proc::hasEnded(holder);
}

void LockWake(SlotLock &l) {
    syscall(SYS_futex, &l.Word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

WaitResult LockAcquireSlow(SlotLock &l, uint32_t self, uint32_t timeoutMs) {
    std::atomic_ref<uint32_t> word = LockWord(l);
    // No look at the held word before the sleeping way, as a bare robust mutex takes none: a waiter that
    // looks takes each release at once, so every lock of a busy mutex moves the word's line and the record's
    // to another processor, where a holder that locks again while nobody looks finds both in its cache.
    const uint64_t until = timeoutMs > 0 ? nowMs() + timeoutMs : 0;
    // Whether to ask about the holder: on meeting it (a waiter asks only for a reaped one, the cheap
    // question), and after each slice that no release ended.
    bool ask = true;
    bool thorough = timeoutMs == 0;
    bool slept = false; // a thread that slept takes the word with the waiters bit: others may sleep too
    for (;;) {
        uint32_t seen = word.load(std::memory_order_relaxed);
        const uint32_t holder = seen & ~kLockWaiters;
        if (holder == 0) { // free: a waiters bit alone is never left, and would name no holder
            const uint32_t bit = slept ? kLockWaiters : seen;
            if (word.compare_exchange_strong(seen, self | bit, std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return taken(l, WAIT_OK);
            continue;
        }
        if (holder == self) {
            LockCount(l).store(LockCount(l).load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return WAIT_OK;
        }
        if (ask && LockHolderGone(holder, thorough)) {
            // Only one taker's swap finds the word it saw; a loser starts again on what it finds then.
            if (word.compare_exchange_strong(seen, self | (seen & kLockWaiters), std::memory_order_acquire,
                                             std::memory_order_relaxed))
                return taken(l, WAIT_ABANDONED);
            continue;
        }
        ask = false;
        if (timeoutMs == 0) return WAIT_TIMEOUT;
        const uint64_t now = nowMs();
        if (now >= until) return WAIT_TIMEOUT;
        if ((seen & kLockWaiters) == 0) {
            if (!word.compare_exchange_strong(seen, seen | kLockWaiters, std::memory_order_relaxed)) continue;
            seen |= kLockWaiters;
        }
        const uint64_t left = until - now;
        const bool timedOut = sleepOn(l, seen, uint32_t(left < kSliceMs ? left : kSliceMs));
        slept = true;
        ask = thorough = timedOut && word.load(std::memory_order_relaxed) == seen;
    }
}

bool LockClearIfAbandoned(SlotLock &l) {
    std::atomic_ref<uint32_t> word = LockWord(l);
    for (;;) {
        uint32_t seen = word.load(std::memory_order_acquire);
        if (seen == 0) return true;
        const uint32_t holder = seen & ~kLockWaiters;
        if (holder != 0 && !LockHolderGone(holder, true)) return false;
        if (word.compare_exchange_strong(seen, 0, std::memory_order_release, std::memory_order_relaxed)) {
            if (seen & kLockWaiters) LockWake(l);
            return true;
        }
    }
}

} // namespace supos
