// Internal to the region-mutex code: the crucial-lock count of an application server's task, kept per
// thread. Each thread counts the crucial mutexes it holds in a record that only it writes, so a lock and an
// unlock count with plain stores and no locked step; the forced purge adds up the records of the process.
// A locker stores its count and then reads the purge's request; the purge stores the request, runs a
// barrier across every thread of the process and then adds up. The purge's barrier stands in for the
// locker's fence, so one of the two always sees the other.
#pragma once

#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstdint>

namespace suppr {

// One per thread that has taken a crucial mutex with accounting. Records are never freed: a thread that
// ends holding none gives its record back for the next thread, one that ends holding some leaves it counting
// for good (as its mutexes stay held), and a purge may read any record at any time.
// Held packs both counts in one word, so a lock that goes from taking to held never reads as neither.
constexpr int32_t kTaking = 1 << 16; // a lock in transit, apart from the mutexes held (the low bits)
constexpr int32_t kHeldMask = kTaking - 1;
struct CrucialThread {
    std::atomic<int32_t> Held{0};    // mutexes held, plus kTaking while taking one; written by it alone
    std::atomic<TCA *> Tca{nullptr}; // the task control area Held counts for, set as Held leaves 0
    bool Shared = false;             // the one record of threads that could get none: changed atomically
    CrucialThread *Next = nullptr;   // the process's list of records, in front of every older one
    CrucialThread *NextFree = nullptr;
};

extern __thread CrucialThread *ThisCrucialThread __attribute__((tls_model("initial-exec")));
// The calling thread's record, taken on its first crucial lock.
CrucialThread *JoinCrucialThreads();
inline CrucialThread *MyCrucialThread() {
    CrucialThread *me = ThisCrucialThread;
    return __builtin_expect(me != nullptr, 1) ? me : JoinCrucialThreads();
}

// Whether the purge's barrier reaches every thread of the process, so that a locker needs only to keep the
// compiler from moving its read of the request before its count. Known before a thread's first count.
extern std::atomic<bool> CrucialBarrierWorks;
inline void CrucialLockerFence() {
    if (__builtin_expect(CrucialBarrierWorks.load(std::memory_order_relaxed), 1))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

// PurgeRequested: 0 none, 1 asked for, 2 the purge found no crucial mutex held and goes on to end the task
// (under CrucialLockMutex), so that no crucial section may begin from then on.
enum : uint32_t { kPurgeAsked = 1, kPurgeFoundNone = 2 };
inline std::atomic_ref<uint32_t> PurgeRequested(TCA *tca) {
    return std::atomic_ref<uint32_t>(tca->Task.PurgeRequested);
}

// The slow roads of CountIn and CountOut, taken while a purge is asked for.
void CountInAsked(CrucialThread *me);
void CountOutAsked(CrucialThread *me);

inline bool PurgeAsked(const CrucialThread *me) {
    return __builtin_expect(
        PurgeRequested(me->Tca.load(std::memory_order_relaxed)).load(std::memory_order_relaxed) != 0, 0);
}

// A crucial mutex the calling thread is about to take, counted for tca as in transit; a task to be purged
// that holds none parks instead (its count as it was) and never returns.
inline void CountIn(TCA *tca) {
    CrucialThread *me = MyCrucialThread();
    if (__builtin_expect(me->Shared, 0)) {
        me->Tca.store(tca, std::memory_order_relaxed);
        me->Held.fetch_add(kTaking); // a full fence of its own
    } else {
        const int32_t held = me->Held.load(std::memory_order_relaxed);
        if (held == 0) me->Tca.store(tca, std::memory_order_relaxed);
        me->Held.store(held + kTaking, std::memory_order_release);
        CrucialLockerFence();
    }
    if (PurgeAsked(me)) CountInAsked(me);
}

// The mutex counted in is held now. The sum the purge reads does not go down, so it needs no wake-up.
inline void CountTaken() {
    CrucialThread *me = ThisCrucialThread;
    if (__builtin_expect(me->Shared, 0))
        me->Held.fetch_add(1 - kTaking);
    else
        me->Held.store(me->Held.load(std::memory_order_relaxed) - kTaking + 1, std::memory_order_release);
}

// The mutex counted in was not taken after all (a try that failed).
inline void CountNotTaken() {
    CrucialThread *me = ThisCrucialThread;
    if (__builtin_expect(me->Shared, 0)) {
        me->Held.fetch_sub(kTaking);
    } else {
        me->Held.store(me->Held.load(std::memory_order_relaxed) - kTaking, std::memory_order_release);
        CrucialLockerFence();
    }
    if (PurgeAsked(me)) CountOutAsked(me);
}

// One crucial mutex fewer: never below 0, and a thread that never counted has none (an unlock by a thread
// that holds none counts nothing out, so a purge waits for the holder's own unlock rather than miss a held
// mutex). While a purge is asked for, every count out wakes it to add up again.
inline void CountOut() {
    CrucialThread *me = ThisCrucialThread;
    if (me == nullptr) return;
    int32_t held = me->Held.load(std::memory_order_relaxed);
    if (__builtin_expect(me->Shared, 0)) {
        while ((held & kHeldMask) > 0 && !me->Held.compare_exchange_weak(held, held - 1)) {
        }
        if ((held & kHeldMask) <= 0) return;
    } else {
        if ((held & kHeldMask) <= 0) return;
        me->Held.store(held - 1, std::memory_order_release);
        CrucialLockerFence();
    }
    if (PurgeAsked(me)) CountOutAsked(me);
}

} // namespace suppr
