// Toolkit conditions: a timed wait that expires after its relative interval with the mutex held again, an
// unlimited wait, signals that hand items over without losing one, a broadcast that wakes every waiter, and
// misuse that must be refused.

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Both members are value-initialised and used without an init call, so the tests rely on that
// state being a free mutex and a condition nobody waits on.
struct Guarded {
    drav_Mutex mutex{};
    drav_Cond cond{};
};

TEST(Cond, TimedWaitExpiresAfterTheRelativeIntervalHoldingTheMutex) {
    Guarded g;
    // 150000 microseconds, the 150ms checked below. Only a lower bound is tested, since a loaded
    // machine may wake the thread later.
    drav_Time interval{0, 150000};
    drav_MutexLock(&g.mutex);
    auto start = std::chrono::steady_clock::now();
    drav_status_t rc = drav_CondTimedWait(&g.cond, &g.mutex, &interval);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, DRAV_STATUS_TIMED_OUT);
    EXPECT_GE(waited, 150ms) << "a relative interval, not a point in time";
    EXPECT_EQ(drav_MutexUnlock(&g.mutex), DRAV_OK) << "held again after the wait";
}

// drav_alarmMaxTime is "for ever": it must not overflow into an expired deadline.
TEST(Cond, MaximumIntervalWaitsUntilSignalled) {
    // ready is set and read under the mutex. If the signal comes before the waiter gets there, it
    // finds ready set and skips the wait, so the sleep below only makes a real wait likely.
    Guarded g;
    bool ready = false;
    drav_status_t rc = 0;
    std::thread waiter([&] {
        drav_MutexLock(&g.mutex);
        while (!ready)
            rc = drav_CondTimedWait(&g.cond, &g.mutex, &drav_alarmMaxTime);
        drav_MutexUnlock(&g.mutex);
    });
    std::this_thread::sleep_for(20ms);
    drav_MutexLock(&g.mutex);
    ready = true;
    drav_CondSignal(&g.cond);
    drav_MutexUnlock(&g.mutex);
    waiter.join();
    EXPECT_EQ(rc, DRAV_OK);
}

// available and produced belong to the mutex; consumed is atomic because it is counted after the
// unlock. A consumer leaves only when nothing is available and all items have been produced.
TEST(Cond, SignalsHandOverEveryItemBetweenProducerAndConsumers) {
    Guarded g;
    constexpr int kItems = 20000, kConsumers = 4;
    int available = 0, produced = 0;
    std::atomic<int> consumed{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&] {
            for (;;) {
                drav_MutexLock(&g.mutex);
                // Tested again after every wake-up: another consumer may have taken the item
                // between the signal and this thread getting the mutex back.
                while (available == 0 && produced < kItems)
                    drav_CondWait(&g.cond, &g.mutex);
                if (available == 0) {
                    drav_MutexUnlock(&g.mutex);
                    return;
                }
                --available;
                drav_MutexUnlock(&g.mutex);
                consumed.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < kItems; ++i) {
        drav_MutexLock(&g.mutex);
        ++available;
        ++produced;
        // The last item must wake all consumers, since those that get nothing have to see the end.
        // A signal could leave some asleep, and the joins below would never return.
        if (produced == kItems)
            drav_CondBroadcast(&g.cond);
        else
            drav_CondSignal(&g.cond);
        drav_MutexUnlock(&g.mutex);
    }
    for (auto &t : consumers)
        t.join();
    EXPECT_EQ(consumed.load(), kItems);
}

// The condition is made by the DCE initialiser over garbage, as the region does, and used through the
// toolkit.
TEST(Cond, BroadcastWakesEveryWaiterOfADceInitialisedCondition) {
    Guarded g;
    memset(&g.cond, 0x5A, sizeof g.cond);
    // The cast hands the toolkit's object to the DCE call, so both sides must agree on its layout.
    ASSERT_EQ(_pthread_cond_init(reinterpret_cast<struct drav_cond *>(&g.cond), nullptr), 0);
    constexpr int kWaiters = 6;
    int waiting = 0, woken = 0;
    bool go = false;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            drav_MutexLock(&g.mutex);
            ++waiting;
            while (!go)
                drav_CondWait(&g.cond, &g.mutex);
            ++woken;
            drav_MutexUnlock(&g.mutex);
        });
    }
    for (;;) {
        drav_MutexLock(&g.mutex);
        // A waiter counts itself under the mutex and gives the mutex up only inside the wait, as
        // go is still false. Seeing 6 here therefore means that all six are waiting.
        bool all = waiting == kWaiters;
        drav_MutexUnlock(&g.mutex);
        if (all) break;
        std::this_thread::yield();
    }
    // The refused call must leave the condition usable, because the broadcast below still has to
    // reach the waiters.
    EXPECT_EQ(drav_CondTerminate(&g.cond), DRAV_STATUS_BUSY) << "threads still wait on it";
    drav_MutexLock(&g.mutex);
    go = true;
    drav_CondBroadcast(&g.cond);
    drav_MutexUnlock(&g.mutex);
    for (auto &t : waiters)
        t.join();
    EXPECT_EQ(woken, kWaiters);
    EXPECT_EQ(drav_CondTerminate(&g.cond), DRAV_OK);
}

TEST(Cond, WaitWithoutHoldingTheMutexIsRefused) {
    Guarded g;
    drav_Time interval{0, 1000};
    // Nobody signals in this test, so a call that did not check the holder would sleep here for
    // ever.
    EXPECT_EQ(drav_CondWait(&g.cond, &g.mutex), DRAV_STATUS_INVALID);
    EXPECT_EQ(drav_CondTimedWait(&g.cond, &g.mutex, &interval), DRAV_STATUS_INVALID);
}

} // namespace
