// Toolkit threads: creation and ids, stack sizes, cancel of a sleeping thread and of one waiting on a
// condition, a cancel held back while disabled, and thread data slots.

#include "platform/dce/dce.h"
#include "platform/toolkit/ombrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// TRY scopes are laid out DCE-style (statements indented under each keyword), which clang-format cannot do.
// clang-format off
namespace {

using namespace std::chrono_literals;

// Polls for a thread to end, the way the region waits for a thread it cancelled.
bool ends_within_seconds(drav_Thread t, int seconds) {
    for (int i = 0; i < seconds * 1000; ++i) {
        if (drav_ThreadCancel(t) == DRAV_STATUS_NO_THREAD) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

struct CreateProbe {
    std::atomic<drav_Thread> self{0};
    std::atomic<size_t> stack_size{0};
    std::atomic<bool> release{false};
};

void probe_body(void *arg) {
    auto *p = static_cast<CreateProbe *>(arg);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    p->stack_size.store(size);
    p->self.store(drav_ThreadSelf());
    while (!p->release.load()) std::this_thread::yield();
}

TEST(ThreadCreate, ReturnsTheNewThreadsIdAndHonoursTheStackSize) {
    CreateProbe probe;
    drav_Thread id = 0;
    const int32_t requested = 0x2FFFD; // not a multiple of the page size
    ASSERT_EQ(drav_ThreadCreate(probe_body, &probe, -1, requested, &id), DRAV_OK);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(dce_thread_exists(static_cast<pid_t>(id)), 1) << "known as soon as the call returns";
    EXPECT_EQ(drav_ThreadDetach(id), DRAV_OK);
    while (probe.self.load() == 0) std::this_thread::yield();
    EXPECT_EQ(probe.self.load(), id);
    EXPECT_GE(probe.stack_size.load(), static_cast<size_t>(requested));
    probe.release.store(true);
    EXPECT_TRUE(ends_within_seconds(id, 20));
    EXPECT_EQ(drav_ThreadDetach(id), DRAV_STATUS_NO_THREAD);
}

std::atomic<int> slept_through{0};

void sleep_for_ever(void *) {
    drav_ThreadSleep(&drav_alarmMaxTime);
    slept_through.store(1);
}

// The id is kept per thread: a forked child's thread must not go on with its parent's, so a mutex the
// parent's thread holds is not the child's to release.
TEST(ThreadSelf, IsTheKernelIdOfTheCallingThreadAlsoInAForkedChild) {
    ASSERT_EQ(drav_ThreadSelf(), drav_Thread(syscall(SYS_gettid)));
    drav_Mutex held;
    ASSERT_EQ(drav_MutexInit(&held), DRAV_OK);
    ASSERT_EQ(drav_MutexLock(&held), DRAV_OK);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        drav_Mutex own;
        const bool ok = drav_ThreadSelf() == drav_Thread(syscall(SYS_gettid)) && drav_MutexInit(&own) == DRAV_OK &&
                        drav_MutexLock(&own) == DRAV_OK && drav_MutexUnlock(&own) == DRAV_OK &&
                        drav_MutexUnlock(&held) != DRAV_OK;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(drav_MutexUnlock(&held), DRAV_OK);
}

// The body does not handle the cancel: the thread must end without taking the process with it.
TEST(ThreadCancel, UnhandledCancelEndsASleepingThreadQuietly) {
    drav_Thread id = 0;
    ASSERT_EQ(drav_ThreadCreate(sleep_for_ever, nullptr, -1, -1, &id), DRAV_OK);
    EXPECT_EQ(drav_ThreadCancel(id), DRAV_OK);
    EXPECT_TRUE(ends_within_seconds(id, 20));
    EXPECT_EQ(slept_through.load(), 0);
}

struct CondWaiter {
    drav_Mutex mutex{};
    drav_Cond cond{};
    std::atomic<bool> waiting{false};
    std::atomic<int> outcome{0}; // 1 cancelled holding the mutex, 2 cancelled without it, 3 woke up
};

void wait_on_condition(void *arg) {
    auto *w = static_cast<CondWaiter *>(arg);
    drav_MutexLock(&w->mutex);
    w->waiting.store(true);
    TRY
        drav_CondWait(&w->cond, &w->mutex);
        w->outcome.store(3);
        drav_MutexUnlock(&w->mutex);
    CATCH(pthread_cancel_e)
        w->outcome.store(drav_MutexUnlock(&w->mutex) == DRAV_OK ? 1 : 2);
    ENDTRY
}

TEST(ThreadCancel, CancelledConditionWaitHoldsTheMutexInTheHandler) {
    CondWaiter w;
    drav_Thread id = 0;
    ASSERT_EQ(drav_ThreadCreate(wait_on_condition, &w, -1, -1, &id), DRAV_OK);
    while (!w.waiting.load()) std::this_thread::yield();
    // Taking the mutex proves the waiter has released it inside the wait.
    ASSERT_EQ(drav_MutexLock(&w.mutex), DRAV_OK);
    ASSERT_EQ(drav_MutexUnlock(&w.mutex), DRAV_OK);
    EXPECT_EQ(drav_ThreadCancel(id), DRAV_OK);
    EXPECT_TRUE(ends_within_seconds(id, 20));
    EXPECT_EQ(w.outcome.load(), 1);
}

struct DeferProbe {
    std::atomic<bool> disabled{false};
    std::atomic<bool> requested{false};
    std::string trail;
};

void defer_body(void *arg) {
    auto *p = static_cast<DeferProbe *>(arg);
    TRY
        int32_t previous = -1;
        drav_SetCancel(0, &previous);
        p->trail += previous == 1 ? "was-enabled " : "was-other ";
        p->trail += drav_SetCancel(7, nullptr) == -1 ? "refused " : "accepted ";
        p->disabled.store(true);
        while (!p->requested.load()) std::this_thread::yield();
        drav_Time short_sleep{0, 1000};
        drav_ThreadSleep(&short_sleep);
        drav_TestCancel();
        p->trail += "held ";
        drav_SetCancel(1, nullptr);
        p->trail += "enabled ";
        drav_TestCancel();
        p->trail += "not-raised";
    CATCH(pthread_cancel_e)
        p->trail += "raised";
    ENDTRY
}

TEST(ThreadCancel, DisabledCancelActsOnlyAtTestCancelAfterEnabling) {
    DeferProbe p;
    drav_Thread id = 0;
    ASSERT_EQ(drav_ThreadCreate(defer_body, &p, -1, -1, &id), DRAV_OK);
    while (!p.disabled.load()) std::this_thread::yield();
    EXPECT_EQ(drav_ThreadCancel(id), DRAV_OK);
    p.requested.store(true);
    EXPECT_TRUE(ends_within_seconds(id, 20));
    EXPECT_EQ(p.trail, "was-enabled refused held enabled raised");
}

// The interval is {seconds, microseconds}: 100,000 of them are a tenth of a second, not a tenth of a millisecond.
TEST(ThreadSleep, IntervalIsInMicroseconds) {
    drav_Time interval{0, 100000};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(drav_ThreadSleep(&interval), DRAV_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

void raise_address_fault(void *) { exc_raise(&exc_illaddr_e); }

TEST(ThreadCreateDeathTest, OtherUnhandledExceptionInABodyAbortsTheProcess) {
    EXPECT_DEATH(
        {
            drav_ThreadCreate(raise_address_fault, nullptr, -1, -1, nullptr);
            drav_Time forever = drav_alarmMaxTime;
            drav_ThreadSleep(&forever);
        },
        "Unhandled exception exc_illaddr_e");
}

TEST(ThreadData, SlotIsZeroUntilSetAndSeparatePerThread) {
    uint32_t slot = drav_ThreadAllocDataSlot();
    ASSERT_NE(slot, UINT32_MAX);
    EXPECT_EQ(drav_ThreadGetData(slot), nullptr);
    int mine = 1, theirs = 2;
    ASSERT_EQ(drav_ThreadSetData(slot, &mine, 0), DRAV_OK);
    void *before = &mine, *after = nullptr;
    std::thread([&] {
        before = drav_ThreadGetData(slot);
        drav_ThreadSetData(slot, &theirs, 0);
        after = drav_ThreadGetData(slot);
    }).join();
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, &theirs);
    EXPECT_EQ(drav_ThreadGetData(slot), &mine);
}

} // namespace
