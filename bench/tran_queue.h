// The bare side of the whole-transaction benchmark: a work queue in shared memory that worker processes
// take items from, with a futex hand-off both ways. Sleepers spin a bounded number of looks first, as the
// region's waiters do, so both sides follow the same waiting rule.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace benchq {

constexpr uint32_t kSlots = 1024;
constexpr int kSpinLooks = 256;

struct Queue {
    std::atomic<uint32_t> Posted;   // items posted; workers sleep on it
    std::atomic<uint32_t> Taken;    // items taken
    std::atomic<uint32_t> Finished; // items finished; the poster sleeps on it
    std::atomic<uint32_t> Target;   // the poster wants Finished to reach this
    std::atomic<uint32_t> Sleepers; // workers asleep on Posted
    std::atomic<uint32_t> PosterAsleep;
    std::atomic<uint32_t> Stop;
    std::atomic<uint32_t> Ready; // workers set up
    // With FinishAsleep a worker ends an item only once the poster's thread sleeps, and stamps the wait so
    // that the poster leaves it out of its time.
    std::atomic<uint32_t> FinishAsleep;
    std::atomic<int32_t> PosterPid, PosterTid;
    std::atomic<uint64_t> Ran, Answered; // steady-clock ns: the program returned, the item ended
    char TranIds[kSlots][8];             // each item's transaction id
};

inline uint64_t stamp() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Bounded: the stop request changes no word a worker sleeps on, so a worker that went to sleep just after
// it looked at Stop would otherwise never see it.
inline void futexWait(std::atomic<uint32_t> *word, uint32_t value) {
    const timespec bound = {0, 100 * 1000 * 1000};
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAIT, value, &bound, nullptr, 0);
}
inline void futexWake(std::atomic<uint32_t> *word, int n) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), FUTEX_WAKE, n, nullptr, nullptr, 0);
}
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until pred holds: a bounded spin, then sleeps on word while it shows what it showed before.
template <typename Pred> void waitFor(std::atomic<uint32_t> *word, std::atomic<uint32_t> *asleep, Pred pred) {
    for (int i = 0; i < kSpinLooks; ++i) {
        if (pred()) return;
        pause();
    }
    while (!pred()) {
        const uint32_t seen = word->load();
        asleep->fetch_add(1);
        if (!pred()) futexWait(word, seen);
        asleep->fetch_sub(1);
    }
}

// The poster: one item of tran.
inline void post(Queue *q, const char *tran) {
    const uint32_t n = q->Posted.load(std::memory_order_relaxed);
    __builtin_memcpy(q->TranIds[n % kSlots], tran, 5);
    q->Posted.store(n + 1);
    if (q->Sleepers.load() != 0) futexWake(&q->Posted, 1);
}

// The poster: until every item posted so far is finished.
inline void awaitFinished(Queue *q) {
    const uint32_t target = q->Posted.load();
    q->Target.store(target);
    waitFor(&q->Finished, &q->PosterAsleep, [&] { return q->Finished.load() == target; });
}

// A worker: the next item's slot, or -1 when told to stop.
inline int64_t take(Queue *q) {
    for (;;) {
        uint32_t t = q->Taken.load();
        if (t != q->Posted.load()) {
            if (q->Taken.compare_exchange_weak(t, t + 1)) return t;
            continue;
        }
        if (q->Stop.load()) return -1;
        waitFor(&q->Posted, &q->Sleepers,
                [&] { return q->Taken.load() != q->Posted.load() || q->Stop.load(); });
    }
}

inline void finished(Queue *q) {
    const uint32_t f = q->Finished.fetch_add(1) + 1;
    if (f == q->Target.load() && q->PosterAsleep.load() != 0) futexWake(&q->Finished, 1);
}

inline void stop(Queue *q) {
    q->Stop.store(1);
    futexWake(&q->Posted, INT_MAX);
}

} // namespace benchq
