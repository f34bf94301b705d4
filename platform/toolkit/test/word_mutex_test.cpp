// The word mutex: exclusion when its holders sleep while others wait (the futex paths), and try_lock.

#include "platform/toolkit/word_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

TEST(WordMutex, ContendingThreadsEachSeeTheCountTheLastHolderLeft) {
    ombrix::WordMutex m;
    long counter = 0;
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<ombrix::WordMutex> lock(m);
                const long seen = counter;
                // A holder that sleeps now and then makes the others wait on the word, and its unlock wake
                // them.
                if (i % 512 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                counter = seen + 1;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(WordMutex, TryLockFailsWhileHeldAndAWaiterTakesItAtTheUnlock) {
    ombrix::WordMutex m;
    m.lock();
    EXPECT_FALSE(m.try_lock());
    std::atomic<bool> started{false}, taken{false};
    std::thread waiter([&] {
        started.store(true);
        m.lock();
        taken.store(true);
        m.unlock();
    });
    // Whenever the waiter tries, it cannot have it while it is held; once let go, it gets it.
    while (!started.load())
        std::this_thread::yield();
    for (int i = 0; i < 100; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(taken.load());
    m.unlock();
    waiter.join();
    EXPECT_TRUE(taken.load());
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

} // namespace
