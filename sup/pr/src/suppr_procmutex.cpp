// Process-shared mutexes over one futex word holding the holder's kernel thread id (unique across the
// machine's processes). Waiters sleep on the shared futex in one-second slices; after each slice without a
// wake-up they ask the kernel whether the holder's thread still exists, and take a dead holder's lock over
// by a compare-and-swap on the exact word they saw, so only one of them wins.
// The liveness question names the thread id alone. HolderPid is written after the word, so a waiter that
// reads the two may pair one holder's thread with the next holder's process; asking for that pair would
// find "no such thread", and the swap would then succeed once the first holder had taken the lock again.
// Ids are handed out cyclically, so a dead holder's id comes back only after a wrap: a waiter then waits
// for as long as the new thread of that id lives, never takes a live holder's lock.
#include "sup/pr/suppr_procmutex.h"

#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_sysinfo.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr uint32_t kWaiters = 0x80000000u;

std::atomic_ref<uint32_t> word(SupPR_ProcMutex *m) {
    return std::atomic_ref<uint32_t>(m->Word);
}
std::atomic_ref<int32_t> holderPid(SupPR_ProcMutex *m) {
    return std::atomic_ref<int32_t>(m->HolderPid);
}

// The toolkit keeps each thread's id and the system layer the process's: a lock and an unlock make no
// system call on the way through.
uint32_t self() {
    return uint32_t(drav_ThreadSelf());
}

// The futex is shared (no private flag): the processes map the record at different pages of their own.
void waitSlice(SupPR_ProcMutex *m, uint32_t expected) {
    const struct timespec slice = {1, 0};
    syscall(SYS_futex, &m->Word, FUTEX_WAIT, expected, &slice, nullptr, 0);
}
void wakeOne(SupPR_ProcMutex *m) {
    syscall(SYS_futex, &m->Word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// False only when the holder's thread is known to be gone: Linux finds a thread of any process by its id
// and forgets the id once the thread has ended.
bool holderLives(uint32_t holder) {
    return kill(pid_t(holder), 0) == 0 || errno != ESRCH;
}

int32_t taken(SupPR_ProcMutex *m, int32_t rc) {
    holderPid(m).store(int32_t(SupOS_ProcessId()));
    return rc;
}

} // namespace

KOVA_EXPORT void SupPR_ProcMutexInit(SupPR_ProcMutex *m) {
    std::memset(m, 0, sizeof *m);
}

KOVA_EXPORT int32_t SupPR_ProcMutexLock(SupPR_ProcMutex *m) {
    const uint32_t me = self();
    uint32_t seen = 0;
    if (word(m).compare_exchange_strong(seen, me)) return taken(m, SUPPR_PROCMUTEX_OK);
    if ((seen & ~kWaiters) == me) return SUPPR_PROCMUTEX_DEADLOCK;
    for (;;) {
        seen = word(m).load();
        if (seen == 0) {
            // Taken with the waiter bit: others may still sleep behind this one.
            if (word(m).compare_exchange_strong(seen, me | kWaiters)) return taken(m, SUPPR_PROCMUTEX_OK);
            continue;
        }
        if ((seen & kWaiters) == 0 && !word(m).compare_exchange_strong(seen, seen | kWaiters)) continue;
        seen |= kWaiters;
        waitSlice(m, seen);
        if (word(m).load() != seen || holderLives(seen & ~kWaiters)) continue;
        if (word(m).compare_exchange_strong(seen, me | kWaiters)) return taken(m, SUPPR_PROCMUTEX_TAKEN_OVER);
    }
}

KOVA_EXPORT int32_t SupPR_ProcMutexUnlock(SupPR_ProcMutex *m) {
    if ((word(m).load() & ~kWaiters) != self()) return SUPPR_PROCMUTEX_NOT_HOLDER;
    holderPid(m).store(0);
    if (word(m).exchange(0) & kWaiters) wakeOne(m);
    return SUPPR_PROCMUTEX_OK;
}
