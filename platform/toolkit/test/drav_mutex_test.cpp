// Toolkit mutexes: exclusion under contention on a zero-filled object, try-lock, the owner checks, and
// one-time initialisation when threads race to it over an object that holds garbage.

#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(Mutex, ZeroFilledMutexExcludesContendingThreads) {
    drav_Mutex m;
    memset(&m, 0, sizeof m);
    long counter = 0;
    constexpr int kThreads = 8, kRounds = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                drav_MutexLock(&m);
                long seen = counter;
                if (i % 64 == 0) std::this_thread::yield(); // widen the window a broken lock would show
                counter = seen + 1;
                drav_MutexUnlock(&m);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(Mutex, TryLockIsBusyWhileAnotherThreadHoldsIt) {
    drav_Mutex m{};
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        drav_MutexLock(&m);
        held.store(true);
        while (!release.load())
            std::this_thread::yield();
        drav_MutexUnlock(&m);
    });
    while (!held.load())
        std::this_thread::yield();
    EXPECT_EQ(drav_MutexTryLock(&m), DRAV_STATUS_BUSY);
    EXPECT_EQ(drav_MutexTerminate(&m), DRAV_STATUS_BUSY);
    EXPECT_EQ(drav_MutexUnlock(&m), DRAV_STATUS_INVALID) << "not the holder";
    release.store(true);
    holder.join();
    EXPECT_EQ(drav_MutexTryLock(&m), DRAV_OK);
    EXPECT_EQ(drav_MutexLock(&m), DRAV_STATUS_INVALID) << "not recursive: the holder's relock is refused";
    EXPECT_EQ(drav_MutexUnlock(&m), DRAV_OK);
    EXPECT_EQ(drav_MutexUnlock(&m), DRAV_STATUS_INVALID) << "already free";
    EXPECT_EQ(drav_MutexTerminate(&m), DRAV_OK);
}

// A second initialisation of a mutex some thread already holds would free it under that thread's feet and
// lose counts; a first one that left garbage in place would hang or fail the lock.
TEST(Mutex, InitOnceRaceInitialisesExactlyOnce) {
    constexpr int kThreads = 16, kRounds = 2000;
    for (int attempt = 0; attempt < 20; ++attempt) {
        drav_Mutex m;
        memset(&m, 0xAB, sizeof m);
        std::atomic<int> go{0}, failures{0};
        long counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                go.fetch_add(1);
                while (go.load() < kThreads) {
                }
                if (drav_MutexInitOnce(&m) != DRAV_OK) failures.fetch_add(1);
                for (int i = 0; i < kRounds; ++i) {
                    if (drav_MutexLock(&m) != DRAV_OK) failures.fetch_add(1);
                    ++counter;
                    if (drav_MutexUnlock(&m) != DRAV_OK) failures.fetch_add(1);
                }
            });
        }
        for (auto &t : threads)
            t.join();
        ASSERT_EQ(failures.load(), 0) << "attempt " << attempt;
        ASSERT_EQ(counter, long{kThreads} * kRounds) << "attempt " << attempt;
    }
}

} // namespace
