// The crucial-lock count's slow side: the process's records of counting threads, the barrier across every
// thread of the process that the purge runs in place of a fence in each lock, the purge's wait and the
// park of a task to be purged. The lock paths' own steps are inline in suppr_crucial.h.
#include "sup/pr/src/suppr_crucial.h"
#include "sup/pr/suppr_mutex.h"

#include "inf/tr/inftr.h"
#include "platform/dce/dce.h"
#include "sup/er/super.h"
#include "sup/tm/suptm.h"

#include <cerrno>
#include <linux/membarrier.h>
#include <new>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

__thread suppr::CrucialThread *suppr::ThisCrucialThread __attribute__((tls_model("initial-exec"))) = nullptr;
std::atomic<bool> suppr::CrucialBarrierWorks{false};

namespace {

using suppr::CrucialThread;

// Guards the free list, the set-up below and the shared record's link; held only for a few steps, never
// with a region mutex wanted. Taken around fork, so a child never inherits it held.
pthread_mutex_t registryLock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<CrucialThread *> allThreads{nullptr}; // pushed at the front, never unlinked
CrucialThread *freeThreads = nullptr;
CrucialThread sharedRecord; // for threads that could get no record of their own
bool sharedLinked = false;
bool settled = false;
bool keyMade = false;
pthread_key_t endKey;

struct RegistryGuard {
    RegistryGuard() { pthread_mutex_lock(&registryLock); }
    ~RegistryGuard() { pthread_mutex_unlock(&registryLock); }
    RegistryGuard(const RegistryGuard &) = delete;
    RegistryGuard &operator=(const RegistryGuard &) = delete;
};

long membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}

void link(CrucialThread *r) {
    r->Next = allThreads.load(std::memory_order_relaxed);
    allThreads.store(r, std::memory_order_release);
}

// At the end of a thread that has a record: one that holds no crucial mutex gives it back; one that holds
// some leaves it counting, as its mutexes stay held.
void threadEnds(void *p) {
    auto *r = static_cast<CrucialThread *>(p);
    suppr::ThisCrucialThread = nullptr;
    RegistryGuard guard;
    if (r->Held.load(std::memory_order_relaxed) != 0) return;
    r->Tca.store(nullptr, std::memory_order_relaxed);
    r->NextFree = freeThreads;
    freeThreads = r;
}

// With the registry's lock: once per process, whether the kernel's barrier across the process's threads
// can be had (a process may be refused it), and the hooks that keep the registry sound.
void settle() {
    if (settled) return;
    settled = true;
    const long commands = membarrier(MEMBARRIER_CMD_QUERY);
    const bool works = commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
                       membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
                       membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
    suppr::CrucialBarrierWorks.store(works, std::memory_order_relaxed);
    keyMade = pthread_key_create(&endKey, threadEnds) == 0; // without: records are not given back
    sharedRecord.Shared = true;
    pthread_atfork([] { pthread_mutex_lock(&registryLock); }, [] { pthread_mutex_unlock(&registryLock); },
                   [] { pthread_mutex_unlock(&registryLock); });
}

// The purge's side of the count's ordering: once this returns, every thread of the process that counted
// before it has its count seen, and every thread that counts after it reads the request stored before it.
void processBarrier() {
    {
        RegistryGuard guard;
        settle();
    }
    if (suppr::CrucialBarrierWorks.load(std::memory_order_relaxed)) {
        if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
        // A process that lost its registration (it cannot once it worked here) registers again.
        if (errno == EPERM && membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
            membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
            return;
        if (membarrier(MEMBARRIER_CMD_GLOBAL) == 0) return;
        SupER_ServiceLog("No barrier across the process's threads: crucial locks fence themselves now\n");
        suppr::CrucialBarrierWorks.store(false, std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Crucial mutexes the threads of the process hold for tca, and with taking also those they are taking.
// After processBarrier, or under CrucialLockMutex for the counts of threads that signalled under it.
int32_t heldFor(const TCA *tca, bool taking = true) {
    int32_t total = 0;
    for (CrucialThread *r = allThreads.load(std::memory_order_acquire); r != nullptr; r = r->Next) {
        const int32_t held = r->Held.load(std::memory_order_acquire);
        if (held == 0 || r->Tca.load(std::memory_order_relaxed) != tca) continue;
        total += held & suppr::kHeldMask;
        if (taking) total += held / suppr::kTaking;
    }
    return total;
}

void wakePurge(TCA *tca) {
    drav_MutexLock(&tca->CrucialLockMutex);
    drav_CondSignal(&tca->CrucialLockCond);
    drav_MutexUnlock(&tca->CrucialLockMutex);
}

} // namespace

KOVA_EXPORT void SupPR_CrucialSetUp(void) {
    RegistryGuard guard;
    settle();
}

CrucialThread *suppr::JoinCrucialThreads() {
    CrucialThread *r;
    {
        RegistryGuard guard;
        settle();
        r = freeThreads;
        if (r != nullptr) {
            freeThreads = r->NextFree;
        } else if ((r = new (std::nothrow) CrucialThread) != nullptr) {
            link(r);
        } else {
            // No storage for a record: count in the shared one, atomically, with every other such thread.
            if (!sharedLinked) link(&sharedRecord);
            sharedLinked = true;
            r = &sharedRecord;
        }
    }
    if (!r->Shared && keyMade) pthread_setspecific(endKey, r);
    ThisCrucialThread = r;
    return r;
}

void suppr::CountInAsked(CrucialThread *me) {
    TCA *tca = me->Tca.load(std::memory_order_relaxed);
    drav_MutexLock(&tca->CrucialLockMutex);
    // No thread of the task holds a crucial mutex, so this lock begins no new crucial section; nor may any
    // once the purge found none. Before that, a lock while another thread holds one goes on, and the purge
    // waits for it. Other lockers in transit do not count: two of them would keep each other going.
    bool heldNone = PurgeRequested(tca).load() == kPurgeFoundNone;
    if (!heldNone) {
        processBarrier();
        heldNone = heldFor(tca, false) == 0;
    }
    if (heldNone) {
        if (me->Shared)
            me->Held.fetch_sub(suppr::kTaking);
        else
            me->Held.store(me->Held.load(std::memory_order_relaxed) - suppr::kTaking,
                           std::memory_order_release);
        drav_CondSignal(&tca->CrucialLockCond);
    }
    drav_MutexUnlock(&tca->CrucialLockMutex);
    if (heldNone) SupPR_ParkForPurge();
}

void suppr::CountOutAsked(CrucialThread *me) {
    wakePurge(me->Tca.load(std::memory_order_relaxed));
}

// The park may come where no handler is around the thread (region code after the program's run), so it has
// its own, and the cancel ends the thread here.
// clang-format off
KOVA_EXPORT void SupPR_ParkForPurge(void) {
    TRY
        SupPR_SetCancel(SUPTM_CANCEL_ENABLE, nullptr); // acts on a cancel already pending
        const drav_Time forever = {2147483647, 0};
        for (;;)
            drav_ThreadSleep(&forever);
    CATCH_ALL
    ENDTRY
    dce_async_cancel(0); // the unwinding runs with cancellation off
    pthread_exit(nullptr);
}
// clang-format on

KOVA_EXPORT int32_t SupPR_CrucialHeldCount(TCA *tca) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p)", static_cast<void *>(tca));
    int32_t held = 0;
    if (tca != nullptr) {
        processBarrier();
        held = heldFor(tca);
        std::atomic_ref<int32_t>(tca->CrucialHeld).store(held, std::memory_order_relaxed);
    }
    INFTR_EXIT_VALUE(held, 0);
    return held;
}

KOVA_EXPORT int32_t SupPR_CrucialPurgeWait(TCA *tca, uint32_t timeoutMs) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u)", static_cast<void *>(tca), timeoutMs);
    if (tca == nullptr) INFTR_RETURN_RC(0);
    suppr::PurgeRequested(tca).store(suppr::kPurgeAsked);
    processBarrier();
    const drav_Time slice = {0, 10000};
    int32_t left = static_cast<int32_t>((uint64_t(timeoutMs) + 9) / 10);
    drav_MutexLock(&tca->CrucialLockMutex);
    // Every count out from here on signals under the mutex, which this holds from each sum to its wait.
    // Slices of 10 ms bound the wait however the clock moves; a wake-up ends the slice at once.
    int32_t held;
    while ((held = heldFor(tca)) > 0 && left-- > 0)
        drav_CondTimedWait(&tca->CrucialLockCond, &tca->CrucialLockMutex, &slice);
    std::atomic_ref<int32_t>(tca->CrucialHeld).store(held, std::memory_order_relaxed);
    const int32_t none = held <= 0 ? 1 : 0;
    if (none) suppr::PurgeRequested(tca).store(suppr::kPurgeFoundNone);
    drav_MutexUnlock(&tca->CrucialLockMutex);
    INFTR_EXIT_VALUE(none, 0);
    return none;
}
