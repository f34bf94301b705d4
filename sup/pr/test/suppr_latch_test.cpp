// Thread latches: states and signatures through set-up, set, unset and termination; setters waiting for
// each other one at a time; a cancelled setter; misuse.
#include "sup/pr/suppr_sharelock.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/test/thread_actor.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace actortest;

namespace {

// Checks a latch that one thread at a time can set, by watching its State, its eight signature
// bytes and which threads are let through. Blocking cases run the competing call on an Actor and
// look at the future it returns: stillWaiting shows that the setter is held up, finishes that it
// came through. The fixture sets up the shared latch before a test and ends it afterwards unless
// the test has done so. Misuse is expected to raise suppr_e_process_error, which the tests catch.
std::string signature(const SupPR_ThreadLatch &l) {
    return std::string(l.Signature, sizeof l.Signature);
}

class ThreadLatch : public ::testing::Test {
  protected:
    void SetUp() override { SupPR_ThreadLatchInit(&latch, "QMVJLAT"); }
    void TearDown() override {
        // Some tests end the latch themselves; State tells, so it is not terminated a second time.
        if (latch.State != SUPPR_LATCH_TERMINATED) SupPR_ThreadLatchTerminate(&latch);
    }
    SupPR_ThreadLatch latch;
};

TEST_F(ThreadLatch, StatesAndSignatureFromSetUpToTermination) {
    const struct Case {
        const char *text;
        // Eight bytes with zeros counted, which is why the strings are built with a length. A
        // short text is filled up with zeros, and a longer one is cut without a terminator:
        // ABCDEFGHIJ is stored as ABCDEFGH.
        std::string stored;
    } cases[] = {
        {"QMVJLAT", std::string("QMVJLAT\0", 8)},
        {"ABCDEFGHIJ", "ABCDEFGH"},
        {"", std::string(8, '\0')},
        {nullptr, std::string(8, '\0')},
    };
    for (const Case &c : cases) {
        SupPR_ThreadLatch l;
        // Filled with a pattern first, so a signature byte or State that set-up failed to write
        // shows up.
        std::memset(&l, 0x5A, sizeof l);
        SupPR_ThreadLatchInit(&l, c.text);
        EXPECT_EQ(c.stored, signature(l)) << (c.text ? c.text : "(null)");
        EXPECT_EQ(SUPPR_LATCH_FREE, l.State);
        SupPR_ThreadLatchSet(&l);
        EXPECT_EQ(SUPPR_LATCH_SET, l.State);
        SupPR_ThreadLatchUnset(&l);
        EXPECT_EQ(SUPPR_LATCH_FREE, l.State);
        SupPR_ThreadLatchTerminate(&l);
        EXPECT_EQ(SUPPR_LATCH_TERMINATED, l.State);
        EXPECT_EQ(std::string("*******\0", 8), signature(l));
    }
}

TEST_F(ThreadLatch, SettingASetLatchWaitsForTheUnset) {
    Actor other;
    SupPR_ThreadLatchSet(&latch);
    // Runs on the other actor's thread; called here, the second set would block the test itself.
    auto otherSets = other.run([&] { SupPR_ThreadLatchSet(&latch); });
    EXPECT_TRUE(stillWaiting(otherSets));
    SupPR_ThreadLatchUnset(&latch);
    ASSERT_TRUE(finishes(otherSets));
    EXPECT_EQ(SUPPR_LATCH_SET, latch.State);
    other.run([&] { SupPR_ThreadLatchUnset(&latch); }).get();
    EXPECT_EQ(SUPPR_LATCH_FREE, latch.State);
}

TEST_F(ThreadLatch, EachUnsetLetsOneWaitingSetterIn) {
    Actor a, b;
    std::atomic<int> inside{0};
    SupPR_ThreadLatchSet(&latch);
    auto aSets = a.run([&] {
        SupPR_ThreadLatchSet(&latch);
        inside++;
    });
    auto bSets = b.run([&] {
        SupPR_ThreadLatchSet(&latch);
        inside++;
    });
    EXPECT_TRUE(stillWaiting(aSets));
    EXPECT_TRUE(stillWaiting(bSets));

    SupPR_ThreadLatchUnset(&latch);
    ASSERT_TRUE(eventually([&] { return inside.load() == 1; }));
    const bool aFirst = finishes(aSets, std::chrono::milliseconds(0));
    Actor &first = aFirst ? a : b;
    std::future<void> &second = aFirst ? bSets : aSets;
    // One unset must let in one setter, not both: the other still waits and the count stays at 1.
    EXPECT_TRUE(stillWaiting(second));
    EXPECT_EQ(1, inside.load());

    first.run([&] { SupPR_ThreadLatchUnset(&latch); }).get();
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(2, inside.load());
    SupPR_ThreadLatchUnset(&latch);
}

TEST_F(ThreadLatch, SettersExcludeEachOther) {
    constexpr int kThreads = 4, kRounds = 2000;
    int counter = 0; // changed only with the latch set
    std::atomic<int> overlaps{0}, inside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int r = 0; r < kRounds; ++r) {
                SupPR_ThreadLatchSet(&latch);
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread was already between set and unset.
                if (inside.fetch_add(1) != 0) overlaps++;
                // A plain int on purpose: if two threads got in together, updates could be lost
                // and the total fall short of 4 * 2000 = 8000.
                counter++;
                inside.fetch_sub(1);
                SupPR_ThreadLatchUnset(&latch);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(kThreads * kRounds, counter);
    EXPECT_EQ(SUPPR_LATCH_FREE, latch.State);
}

TEST_F(ThreadLatch, CancelledSetterLeavesWithoutTheLatchAndItsMutexFree) {
    Actor w;
    SupPR_ThreadLatchSet(&latch);
    auto wSets = w.run([&] {
        bool cancelled = false;
        TRY {
            SupPR_ThreadLatchSet(&latch);
        }
        CATCH(pthread_cancel_e) {
            cancelled = true;
        }
        ENDTRY
        return cancelled;
    });
    // The cancel must reach a thread that is already blocked in the set, or the test would not
    // exercise leaving the wait.
    ASSERT_TRUE(stillWaiting(wSets));
    ASSERT_EQ(DRAV_OK, drav_ThreadCancel(w.tid()));
    ASSERT_TRUE(finishes(wSets));
    EXPECT_TRUE(wSets.get());
    EXPECT_EQ(SUPPR_LATCH_SET, latch.State); // still this thread's
    // The try-lock succeeds only if the cancelled waiter gave the mutex back on its way out. It is
    // unlocked at once, so that the unset below can use the latch.
    EXPECT_EQ(DRAV_OK, drav_MutexTryLock(&latch.Mutex));
    drav_MutexUnlock(&latch.Mutex);
    SupPR_ThreadLatchUnset(&latch);
    // The latch still works for the cancelled thread and for others.
    w.run([&] {
         SupPR_ThreadLatchSet(&latch);
         SupPR_ThreadLatchUnset(&latch);
     }).get();
    EXPECT_EQ(SUPPR_LATCH_FREE, latch.State);
}

// Runs call, telling whether it abended the task (its messages kept off the test's output).
bool abendsQuietly(const std::function<void()> &call) {
    volatile bool abended = false;
    // The capture is ended after ENDTRY, which is reached whether the call returned or raised the
    // exception, so output is not left captured for the next case.
    testing::internal::CaptureStderr();
    TRY {
        call();
    }
    CATCH(suppr_e_process_error) {
        abended = true;
    }
    ENDTRY
    testing::internal::GetCapturedStderr();
    return abended;
}

TEST_F(ThreadLatch, MisuseAbendsTheTask) {
    SupPR_ThreadLatch terminated, zeroed;
    SupPR_ThreadLatchInit(&terminated, "QMVTERM");
    SupPR_ThreadLatchTerminate(&terminated);
    // Stands for storage on which set-up was never run; setting it must abend rather than treat it
    // as a free latch.
    std::memset(&zeroed, 0, sizeof zeroed);
    const struct Case {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"null set-up", [] { SupPR_ThreadLatchInit(nullptr, "X"); }},
        {"null set", [] { SupPR_ThreadLatchSet(nullptr); }},
        {"null unset", [] { SupPR_ThreadLatchUnset(nullptr); }},
        {"null terminate", [] { SupPR_ThreadLatchTerminate(nullptr); }},
        {"set after termination", [&] { SupPR_ThreadLatchSet(&terminated); }},
        {"unset after termination", [&] { SupPR_ThreadLatchUnset(&terminated); }},
        {"set of a latch never set up", [&] { SupPR_ThreadLatchSet(&zeroed); }},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(abendsQuietly(c.call)) << c.what;
    EXPECT_EQ(SUPPR_LATCH_TERMINATED, terminated.State);
    // Refused calls must not keep the mutex: after the abends above it can still be locked.
    EXPECT_EQ(DRAV_OK, drav_MutexTryLock(&terminated.Mutex));
    drav_MutexUnlock(&terminated.Mutex);
}

TEST_F(ThreadLatch, SetterWaitingWhenTheLatchIsTerminatedAbends) {
    Actor w;
    SupPR_ThreadLatchSet(&latch);
    auto wSets = w.run([&] {
        volatile bool abended = false;
        TRY {
            SupPR_ThreadLatchSet(&latch);
        }
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        return bool(abended);
    });
    // Termination has to find the setter already waiting; a set that came later would be the plain
    // misuse case tested above.
    ASSERT_TRUE(stillWaiting(wSets));
    testing::internal::CaptureStderr(); // the waiter's abend and the service line about it
    SupPR_ThreadLatchTerminate(&latch);
    const bool ended = finishes(wSets);
    // Ends the capture before the assertion, which would leave the test early on failure with the
    // capture still on.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(wSets.get());
}

} // namespace
