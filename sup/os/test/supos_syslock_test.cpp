// The slot lock's holds: each is given back once, the word is free after the last, and a dead holder's
// holds go with its lock whether a waiter, a try or the slot's reuse takes it over.
#include "sup/os/src/supos_syslock.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace supos;
using namespace std::chrono_literals;

namespace {

uint32_t me() {
    return uint32_t(gettid());
}

// Takes l holds times on a thread that then ends; returns once the kernel no longer knows its id.
void holdOnEndedThread(SlotLock &l, int holds) {
    uint32_t tid = 0;
    std::thread([&] {
        tid = me();
        for (int i = 0; i < holds; ++i)
            LockAcquire(l, tid, 0);
    }).join();
    for (int n = 0; n < 5000 && kill(pid_t(tid), 0) == 0; ++n)
        std::this_thread::sleep_for(1ms);
}

bool takeableByAnotherThread(SlotLock &l) {
    bool taken = false;
    std::thread([&] {
        const uint32_t self = me();
        taken = LockAcquire(l, self, 0) == WAIT_OK;
        if (taken) LockRelease(l, self);
    }).join();
    return taken;
}

} // namespace

TEST(SupOSSlotLock, EachHoldIsGivenBackOnceAndTheWordIsFreeAfterTheLast) {
    for (const int holds : {1, 2, 5}) {
        SCOPED_TRACE(holds);
        SlotLock l{};
        for (int i = 0; i < holds; ++i)
            ASSERT_EQ(WAIT_OK, LockAcquire(l, me(), 0));
        for (int i = 0; i < holds; ++i) {
            EXPECT_FALSE(takeableByAnotherThread(l));
            ASSERT_EQ(0, LockRelease(l, me()));
        }
        EXPECT_EQ(0u, l.Word);
        EXPECT_EQ(EPERM, LockRelease(l, me()));
        EXPECT_TRUE(takeableByAnotherThread(l));
    }
}

TEST(SupOSSlotLock, ADeadHoldersHoldsGoWithItsLock) {
    for (const int holds : {1, 3}) {
        // A waiter (asks on meeting the holder) and a try (asks at once) take it over.
        for (const uint32_t timeoutMs : {1000u, 0u}) {
            SCOPED_TRACE(testing::Message() << holds << " holds, time-out " << timeoutMs);
            SlotLock l{};
            holdOnEndedThread(l, holds);
            ASSERT_EQ(WAIT_ABANDONED, LockAcquire(l, me(), timeoutMs));
            ASSERT_EQ(0, LockRelease(l, me()));
            EXPECT_EQ(0u, l.Word);
        }
        // A slot about to be reused is freed of it.
        SlotLock l{};
        holdOnEndedThread(l, holds);
        EXPECT_TRUE(LockClearIfAbandoned(l));
        EXPECT_EQ(0u, l.Word);
        ASSERT_EQ(WAIT_OK, LockAcquire(l, me(), 0));
        ASSERT_EQ(0, LockRelease(l, me()));
        EXPECT_EQ(0u, l.Word);
    }
    // A live holder's lock is left as it is.
    SlotLock l{};
    ASSERT_EQ(WAIT_OK, LockAcquire(l, me(), 0));
    ASSERT_EQ(WAIT_OK, LockAcquire(l, me(), 0));
    EXPECT_FALSE(LockClearIfAbandoned(l));
    ASSERT_EQ(0, LockRelease(l, me()));
    EXPECT_FALSE(takeableByAnotherThread(l));
    ASSERT_EQ(0, LockRelease(l, me()));
    EXPECT_TRUE(takeableByAnotherThread(l));
}
