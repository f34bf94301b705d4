// Cancellation: state and type, a cancel held back while disabled, a cancel that wakes a sleeping thread,
// the results of the cancellable wait, asynchronous cancel of a busy thread, and thread-specific slots.

#include "platform/dce/dce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

// TRY scopes are laid out DCE-style (statements indented under each keyword), which clang-format cannot do.
// clang-format off
namespace {

using namespace std::chrono_literals;

// Runs body on a thread of its own that the threads package knows; tid() waits until it does.
class Worker {
  public:
    template <class F>
    explicit Worker(F body)
        : thread_([this, body] {
              dce_testcancel(); // makes the thread known, so it can be cancelled
              tid_.store(dce_thread_id());
              body();
          }) {}
    ~Worker() {
        if (thread_.joinable()) thread_.join();
    }
    pid_t tid() {
        while (tid_.load() == 0) std::this_thread::yield();
        return tid_.load();
    }
    void join() { thread_.join(); }

  private:
    std::atomic<pid_t> tid_{0};
    std::thread thread_;
};

// Waits until the thread sleeps in the kernel, so that a cancel sent now has to wake it.
void wait_until_sleeping(pid_t tid) {
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    for (int i = 0; i < 5000; ++i) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') return;
        std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "thread " << tid << " never went to sleep";
}

TEST(CancelState, NewThreadIsEnabledAndDeferredAndBadValuesAreRefused) {
    int state = -1, type = -1, set_state = 0, set_type = 0;
    int bad_state = 0, bad_type = 0, errno_state = 0, errno_type = 0;
    std::thread([&] {
        set_state = dce_setcancelstate(0, &state);
        set_type = _pthread_setcanceltype(0, &type);
        bad_state = dce_setcancelstate(2, nullptr);
        errno_state = errno;
        bad_type = _pthread_setcanceltype(-1, nullptr);
        errno_type = errno;
    }).join();
    EXPECT_EQ(set_state, 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(set_type, 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(bad_state, -1);
    EXPECT_EQ(errno_state, EINVAL);
    EXPECT_EQ(bad_type, -1);
    EXPECT_EQ(errno_type, EINVAL);
}

// The trail a worker leaves that switches its cancellation off, waits until its cancel is requested and then
// runs body.
std::string trailUnderAPendingCancel(void (*body)(std::string &trail)) {
    std::atomic<bool> requested{false};
    std::string trail;
    Worker worker([&] {
        TRY
            dce_setcancelstate(0, nullptr);
            while (!requested.load()) std::this_thread::yield();
            body(trail);
        CATCH_ALL
            trail += " unexpected raise";
        ENDTRY
    });
    EXPECT_EQ(dce_cancel(worker.tid()), 0);
    requested.store(true);
    worker.join();
    return trail;
}

TEST(Cancel, DisabledCancelWaitsUntilEnabledAndTested) {
    EXPECT_EQ(trailUnderAPendingCancel([](std::string &trail) {
        timespec ms{0, 1000000};
        _pthread_delay_np(&ms);
        dce_testcancel();
        trail += "held ";
        int old = -1;
        dce_setcancelstate(1, &old);
        trail += old == 0 ? "enabled " : "bad-old ";
        TRY
            dce_testcancel();
            trail += "not-raised ";
        CATCH(pthread_cancel_e)
            trail += "raised ";
        ENDTRY
        dce_testcancel();
        trail += "consumed";
    }), "held enabled raised consumed");
}

TEST(Cancel, SettingTheStateAndTestingActsOnAPendingCancelOnlyWhenItEnables) {
    EXPECT_EQ(trailUnderAPendingCancel([](std::string &trail) {
        int old = -1;
        trail += dce_setcancelstate_test(0, &old) == 0 && old == 0 ? "kept " : "bad-keep ";
        trail += dce_setcancelstate_test(2, &old) == -1 && errno == EINVAL ? "refused " : "bad-refuse ";
        TRY
            dce_setcancelstate_test(1, &old);
            trail += "not-raised ";
        CATCH(pthread_cancel_e)
            trail += old == 0 ? "raised" : "raised-bad-old";
        ENDTRY
    }), "kept refused raised");
}

// The pair changes the state first and the type after it: a cancel due once the state enables is raised
// with the type not changed yet.
TEST(Cancel, ThePairSetsStateThenTypeAndRaisesADueCancelBeforeTheType) {
    EXPECT_EQ(trailUnderAPendingCancel([](std::string &trail) {
        int state = -1, type = -1;
        trail += dce_setcancel_pair(0, 1, &state, &type) == 0 && state == 0 && type == 0 ? "kept " : "bad-keep ";
        const bool refused = dce_setcancel_pair(2, 0, &state, &type) == -1 && errno == EINVAL &&
                             dce_setcancel_pair(0, 5, &state, &type) == -1 && errno == EINVAL;
        trail += refused ? "refused " : "bad-refuse ";
        trail += dce_setcancel_pair(0, 0, &state, &type) == 0 && state == 0 && type == 1 ? "unchanged "
                                                                                           : "bad-unchanged ";
        TRY
            dce_setcancel_pair(1, 1, &state, &type);
            trail += "not-raised ";
        CATCH(pthread_cancel_e)
            int now = -1;
            _pthread_setcanceltype(0, &now);
            trail += state == 0 && now == 0 ? "raised-deferred" : "raised-bad";
        ENDTRY
    }), "kept refused unchanged raised-deferred");
}

TEST(Cancel, APairOnAThreadNewToThePackageGivesItsFirstStateAndType) {
    int rc = -1, state = -1, type = -1, back = -1, after = -1;
    std::thread([&] {
        rc = dce_setcancel_pair(0, 0, &state, &type);
        back = dce_setcancel_pair(state, type, nullptr, nullptr);
        dce_setcancelstate(1, &after);
    }).join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(after, 1) << "the pair did not give the state back";
}

volatile uint32_t never_changed = 0;

struct SleepCase {
    const char *name;
    void (*sleep)();
};

// Sleeps far longer than the test waits for the cancel to end them.
const SleepCase kSleeps[] = {
    {"delay", [] {
         timespec long_time{60, 0};
         _pthread_delay_np(&long_time);
     }},
    {"cancellable wait", [] {
         timespec long_time{60, 0};
         dce_cancellable_wait(&never_changed, 0, &long_time);
     }},
};

enum Outcome { kRunning, kSleptThrough, kCancelled };

TEST(Cancel, CancelWakesASleepingThreadWhichCatchesItAndGoesOn) {
    for (const SleepCase &c : kSleeps) {
        SCOPED_TRACE(c.name);
        std::atomic<int> outcome{kRunning};
        std::atomic<bool> went_on{false};
        Worker worker([&] {
            TRY
                c.sleep();
                outcome.store(kSleptThrough);
            CATCH(pthread_cancel_e)
                outcome.store(kCancelled);
            ENDTRY
            went_on.store(true);
        });
        wait_until_sleeping(worker.tid());
        EXPECT_EQ(dce_cancel(worker.tid()), 0);
        for (int i = 0; i < 10000 && outcome.load() == kRunning; ++i) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(outcome.load(), kCancelled) << "the cancel did not end the sleep";
        worker.join();
        EXPECT_TRUE(went_on.load());
    }
}

TEST(CancellableWait, ReturnsAtOnceTimesOutOrIsWoken) {
    volatile uint32_t word = 5;
    timespec short_time{0, 10 * 1000000};
    EXPECT_EQ(dce_cancellable_wait(&word, 4, nullptr), 0) << "word differs: no wait";
    EXPECT_EQ(dce_cancellable_wait(&word, 5, &short_time), 1) << "nobody wakes: time-out";

    std::atomic<int> result{-1};
    Worker waiter([&] {
        timespec long_time{60, 0};
        result.store(dce_cancellable_wait(&word, 5, &long_time));
    });
    wait_until_sleeping(waiter.tid());
    dce_wake(&word, 1);
    for (int i = 0; i < 10000 && result.load() == -1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(result.load(), 0) << "the wake did not end the wait";
    waiter.join();
}

TEST(Cancel, EndedOrUnknownThreadIsRefused) {
    std::atomic<bool> finish{false};
    Worker worker([&] {
        while (!finish.load()) std::this_thread::yield();
    });
    pid_t tid = worker.tid();
    EXPECT_EQ(dce_thread_exists(tid), 1);
    finish.store(true);
    worker.join();
    EXPECT_EQ(dce_thread_exists(tid), 0);
    errno = 0;
    EXPECT_EQ(dce_cancel(tid), -1);
    EXPECT_EQ(errno, ESRCH);
}

// The body of the test below, run as the main thread of a program of its own (gtest's own catch of the
// test body would stop the main thread's unwind): the main thread, cancelled in a sleep, ends with
// pthread_exit; a canceller thread then expects the record gone (exit 0), else exits 1.
TEST(Cancel, DISABLED_MainThreadEndingOnItsCancel) {
    const pid_t main = dce_thread_id();
    std::thread canceller([main] {
        if (dce_cancel(main) != 0) _exit(2);
        for (int i = 0; i < 500; ++i) {
            if (dce_thread_exists(main) == 0 && dce_cancel(main) == -1 && errno == ESRCH) _exit(0);
            std::this_thread::sleep_for(10ms);
        }
        _exit(1);
    });
    canceller.detach();
    TRY
        const struct timespec forever = {1000, 0};
        _pthread_delay_np(&forever);
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &pthread_cancel_e)) pthread_exit(nullptr);
    ENDTRY
    _exit(3);
}

// glibc runs no thread_local destructor for a main thread ending with pthread_exit: the record must still
// go, or a canceller (a forced purge) would see its cancels accepted for good.
TEST(Cancel, MainThreadEndedOnItsCancelIsRefusedAfterwards) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char filter[] = "--gtest_filter=Cancel.DISABLED_MainThreadEndingOnItsCancel";
        char disabled[] = "--gtest_also_run_disabled_tests", uncaught[] = "--gtest_catch_exceptions=0";
        char self[] = "/proc/self/exe";
        char *argv[] = {self, filter, disabled, uncaught, nullptr};
        execv(self, argv);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the ended main thread stays cancellable; 2, 3, 4: no cancel";
}

TEST(AsynchronousCancel, InterruptsAGuardedLoopWithNoCancellationPoint) {
    for (const bool pair : {true, false}) {
        SCOPED_TRACE(pair ? "switched by the pair" : "switched by the type");
        std::atomic<bool> spinning{false};
        std::string outcome;
        Worker worker([&] {
            if (pair)
                dce_setcancel_pair(1, 1, nullptr, nullptr);
            else
                _pthread_setcanceltype(1, nullptr);
            TRY
                spinning.store(true);
                auto give_up = std::chrono::steady_clock::now() + 20s;
                while (std::chrono::steady_clock::now() < give_up) {
                }
                outcome = "ran out";
            CATCH(pthread_cancel_e)
                outcome = "cancelled";
            ENDTRY
        });
        pid_t tid = worker.tid();
        while (!spinning.load()) std::this_thread::yield();
        EXPECT_EQ(dce_cancel(tid), 0);
        worker.join();
        EXPECT_EQ(outcome, "cancelled");
    }
}

// Cancels the worker once it says it is ready, then tells it the cancel was sent and waits for its end.
void cancelOnceReady(Worker &worker, std::atomic<bool> &ready, std::atomic<bool> &sent) {
    pid_t tid = worker.tid();
    while (!ready.load()) std::this_thread::yield();
    EXPECT_EQ(dce_cancel(tid), 0);
    sent.store(true);
    worker.join();
}

// With no scope to jump to, the signal must leave the cancel pending, not lose it or crash the thread.
TEST(AsynchronousCancel, OutsideAnyScopeItWaitsForTheNextCancellationPoint) {
    std::atomic<bool> ready{false}, sent{false};
    std::string outcome;
    Worker worker([&] {
        _pthread_setcanceltype(1, nullptr);
        ready.store(true);
        while (!sent.load()) {
        }
        std::this_thread::sleep_for(50ms); // not a cancellation point: the signal arrives here
        TRY
            dce_testcancel();
            outcome = "lost";
        CATCH(pthread_cancel_e)
            outcome = "cancelled";
        ENDTRY
    });
    cancelOnceReady(worker, ready, sent);
    EXPECT_EQ(outcome, "cancelled");
}

// Whether signal sig waits for the calling thread (its pending set in /proc).
bool signalPendingHere(int sig) {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
    return false;
}

// Inside a deferred section the signal is taken (the thread reads its own status until it is no longer
// pending) but the cancel waits: the section ends whole, and the next cancellation point acts on it.
TEST(AsynchronousCancel, ADeferredSectionEndsWholeAndTheCancelWaitsForTheNextPoint) {
    std::atomic<bool> ready{false}, sent{false};
    std::string outcome;
    bool sectionEnded = false, delivered = false;
    Worker worker([&] {
        _pthread_setcanceltype(1, nullptr);
        TRY
            dce_async_defer_begin();
            dce_async_defer_begin(); // nested: the inner end leaves it deferred
            ready.store(true);
            while (!sent.load()) {
            }
            auto give_up = std::chrono::steady_clock::now() + 10s;
            while (!delivered && std::chrono::steady_clock::now() < give_up)
                delivered = !signalPendingHere(dce_cancel_signal());
            dce_async_defer_end();
            sectionEnded = true;
            dce_async_defer_end();
            dce_testcancel();
            outcome = "lost";
        CATCH(pthread_cancel_e)
            outcome = "cancelled";
        ENDTRY
    });
    cancelOnceReady(worker, ready, sent);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(sectionEnded);
    EXPECT_EQ(outcome, "cancelled");
}

TEST(ThreadSpecificSlot, NullUntilSetAndSeparatePerThread) {
    pthread_key_t key;
    ASSERT_EQ(_pthread_key_create(&key, nullptr), 0);
    int mine = 1, theirs = 2;
    ASSERT_EQ(_pthread_setspecific(key, &mine), 0);
    void *before = &mine, *after = nullptr;
    std::thread([&] {
        before = _pthread_getspecific(key);
        _pthread_setspecific(key, &theirs);
        after = _pthread_getspecific(key);
    }).join();
    EXPECT_EQ(before, nullptr);
    EXPECT_EQ(after, &theirs);
    EXPECT_EQ(_pthread_getspecific(key), &mine);
    pthread_key_delete(key);
}

} // namespace
