// The wait on a thread's word and a shared word, in both its forms: the kernel's wait on two words and the
// sleep on the shared word alone that a kernel without it (or valgrind) gets. Each way a wait can end ends
// it, whichever word it sleeps on.

#include "platform/dce/dce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// TRY scopes are laid out DCE-style (statements indented under each keyword), which clang-format cannot do.
// clang-format off
namespace {

using namespace std::chrono_literals;

constexpr int kWaiting = -2, kEndedByCancel = -3;

// Waits until the thread sleeps in the kernel, so that what ends the wait has to wake it.
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

template <class F>
bool eventually(F done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

struct Ending {
    const char *name;
    void (*end)(volatile uint32_t *word, volatile uint32_t *shared, pid_t tid);
    int result; // the wait's return, or kEndedByCancel
};

const Ending kEndings[] = {
    {"the shared word changed and woken", [](volatile uint32_t *, volatile uint32_t *shared, pid_t) {
         __atomic_store_n(shared, 1u, __ATOMIC_SEQ_CST);
         dce_wake_shared(shared, 1);
     }, 0},
    {"a wake on the thread's word", [](volatile uint32_t *word, volatile uint32_t *, pid_t) {
         dce_wake(word, 1);
     }, 0},
    {"a cancel", [](volatile uint32_t *, volatile uint32_t *, pid_t tid) {
         dce_cancel(tid);
     }, kEndedByCancel},
};

class SharedWait : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { dce_shared_wait_single_word(GetParam()); }
    void TearDown() override { dce_shared_wait_single_word(0); }
};

TEST_P(SharedWait, EachEndingEndsTheWaitAndTheWordsAreLookedAtFirst) {
    volatile uint32_t word = 0, shared = 0;
    const timespec short_time{0, 10 * 1000000};
    EXPECT_EQ(dce_cancellable_wait_shared(&word, 1, &shared, 0, nullptr), 0) << "the thread's word differs";
    EXPECT_EQ(dce_cancellable_wait_shared(&word, 0, &shared, 1, nullptr), 0) << "the shared word differs";
    EXPECT_EQ(dce_cancellable_wait_shared(&word, 0, &shared, 0, &short_time), 1) << "nothing comes: time-out";
    EXPECT_EQ(dce_cancellable_wait_shared(&word, 0, nullptr, 0, nullptr), -1) << "no shared word";

    for (const Ending &e : kEndings) {
        SCOPED_TRACE(e.name);
        word = 0;
        shared = 0;
        std::atomic<int> result{kWaiting};
        std::atomic<pid_t> tid{0};
        std::thread waiter([&] {
            dce_testcancel(); // makes the thread known, so it can be cancelled
            tid.store(dce_thread_id());
            TRY
                const timespec long_time{60, 0};
                result.store(dce_cancellable_wait_shared(&word, 0, &shared, 0, &long_time));
            CATCH(pthread_cancel_e)
                result.store(kEndedByCancel);
            ENDTRY
        });
        ASSERT_TRUE(eventually([&] { return tid.load() != 0 && sleeping(tid.load()); })) << "never slept";
        e.end(&word, &shared, tid.load());
        EXPECT_TRUE(eventually([&] { return result.load() != kWaiting; })) << "the wait did not end";
        waiter.join();
        EXPECT_EQ(result.load(), e.result);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SharedWait, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param != 0 ? "SingleWord" : "AsTheKernelHasIt");
                         });

} // namespace
// clang-format on
