// The lock of an arena slot: one futex word shared by every process that maps the arena, holding the
// holder's kernel thread id (unique across the machine's processes) and a waiters bit, beside the holder's
// recursion count. The uncontended lock and unlock are one atomic step each, with no system call.
// A dead holder is found by asking the kernel whether its thread still exists, and its lock is taken over
// by a compare-and-swap on the exact word seen, so one taker wins. A try-lock asks at once; a waiter asks
// when it meets the lock and after each slice of sleep that no release ended.
// Internal to the system mutex layer.
#pragma once

#include "sup/os/src/supos_sysarena.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace supos {

enum WaitResult { WAIT_OK, WAIT_ABANDONED, WAIT_TIMEOUT, WAIT_FAILED };

constexpr uint32_t kLockWaiters = 0x80000000u; // some thread sleeps (or is about to) on the word

inline std::atomic_ref<uint32_t> LockWord(SlotLock &l) {
    return std::atomic_ref<uint32_t>(l.Word);
}
// The holder's alone: read and written by the thread whose id the word holds.
inline std::atomic_ref<uint32_t> LockCount(SlotLock &l) {
    return std::atomic_ref<uint32_t>(l.Count);
}

// The contended part of LockAcquire.
WaitResult LockAcquireSlow(SlotLock &l, uint32_t self, uint32_t timeoutMs);
// Wakes one sleeper of the word.
void LockWake(SlotLock &l);

// Takes the lock for thread self (again, when it holds it already), waiting at most timeoutMs (0: just
// tries). WAIT_OK and WAIT_ABANDONED (a dead holder's lock taken over, its count dropped) leave the caller
// holding it once more; WAIT_TIMEOUT leaves it as it was.
// Takes a free lock for thread self, no wait and no look at a holder: true when it was free (held once
// now); false with *seen the word found.
inline bool LockTakeFree(SlotLock &l, uint32_t self, uint32_t *seen) {
    *seen = 0;
    if (__builtin_expect(LockWord(l).compare_exchange_strong(*seen, self, std::memory_order_acquire,
                                                             std::memory_order_relaxed),
                         1)) {
        LockCount(l).store(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

inline WaitResult LockAcquire(SlotLock &l, uint32_t self, uint32_t timeoutMs) {
    uint32_t seen;
    if (__builtin_expect(LockTakeFree(l, self, &seen), 1)) return WAIT_OK;
    if ((seen & ~kLockWaiters) == self) {
        LockCount(l).store(LockCount(l).load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return WAIT_OK;
    }
    return LockAcquireSlow(l, self, timeoutMs);
}

// Gives up one hold of thread self: 0, or EPERM when self does not hold the lock.
inline int LockRelease(SlotLock &l, uint32_t self) {
    if ((LockWord(l).load(std::memory_order_relaxed) & ~kLockWaiters) != self) return EPERM;
    const uint32_t count = LockCount(l).load(std::memory_order_relaxed);
    if (count > 1) {
        LockCount(l).store(count - 1, std::memory_order_relaxed);
        return 0;
    }
    LockCount(l).store(0, std::memory_order_relaxed);
    if (LockWord(l).exchange(0, std::memory_order_release) & kLockWaiters) LockWake(l);
    return 0;
}

// Whether the kernel says the thread of id holder has ended: reaped, or (zombieToo) a zombie waiting to be.
bool LockHolderGone(uint32_t holder, bool zombieToo);

// For a slot about to be reused: true when the lock is free, or was held by a thread that has ended (it is
// freed); false while a live thread holds it.
bool LockClearIfAbandoned(SlotLock &l);

} // namespace supos
