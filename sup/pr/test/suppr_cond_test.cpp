// Region condition variables between real processes: a waiter in one process woken from another, a
// broadcast over waiters of three processes, waiters whose process has gone or whose responder has stopped,
// a time-out with the caller's mutex held again, a wake-up in flight when the time-out comes, cancels, the
// handler's checks and bad input. Waiter elements live inside "another record" (Static set): region storage
// is the storage manager's and is not set up in this region.
#include "sup/pr/suppr_cond.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/src/suppr_spin.h"
#include "sto/re/test/store_region.h"
#include "tas/ta/test/tca_region.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

using namespace tcatest;
using namespace std::chrono_literals;

namespace {

constexpr int32_t WAITER_TYPE = 5; // process type of the waiter processes
constexpr int NOTIFIED = 0;        // word: set by the parent just before it delivers a wake-up in flight

enum : uint32_t { RETURNED_OK = 1, RETURNED_TIMEDOUT = 2, RETURNED_OTHER = 3 };

std::string str(long v) {
    return std::to_string(v);
}

class SupPRCond : public TaskRegionTest {
  protected:
    void SetUp() override {
        TaskRegionTest::SetUp();
        makeCond(0);
    }
    void TearDown() override {
        children_.killAll();
        TaskRegionTest::TearDown();
    }
    // Starts a waiter process as task id in area slot, waiting on condition 0 with element e for timeout
    // seconds; it reports in words result (how the wait returned) and result + 1 (NOTIFIED as it saw it on
    // return). Returns once its element is on the chain and it waits.
    pid_t startWaiter(int slot, int32_t id, int e, int32_t timeout, int result, bool responder = true,
                      int waits = 1, bool singleWord = false) {
        const pid_t p =
            children_.spawn("cond_waiter", {str(slot), str(id), str(e), str(timeout), str(result),
                                            responder ? "1" : "0", str(waits), singleWord ? "1" : "0"});
        waitsAgain(id);
        return p;
    }
    // Returns once task id's element is on the chain and it waits.
    void waitsAgain(int32_t id) {
        EXPECT_TRUE(eventually([&] {
            std::vector<int32_t> ids = taskIds(cond(0)->Chain);
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        })) << "waiter "
            << id << " never queued its element";
        // It lets the guard go right after queuing: a test may kill it from here on.
        EXPECT_TRUE(eventually([] { return guard(0)->OwnerProcess == 0; }));
    }
    int finish(pid_t p) { return children_.finish(p); }
    storetest::Children children_;
};

bool cleared(const SupPR_EventElement *e) {
    return e->EventNumber == 0 && e->TaskId == 0 && e->Data2 == 0 && !e->Next && e->Static == 1;
}

bool heldByThisThread(const SupPR_Mutex *m) {
    return m->OwnerThread == static_cast<uint32_t>(gettid());
}

} // namespace

// args: area slot, task id, element, time-out, result word, 1 to start an event responder, how many times
// it waits on condition 0 (each wait that returns is followed by the next).
KOVATEST_CHILD(cond_waiter) {
    const int slot = std::stoi(args.at(0)), e = std::stoi(args.at(2)), result = std::stoi(args.at(4));
    const int32_t id = std::stoi(args.at(1)), timeout = std::stoi(args.at(3));
    const int waits = std::stoi(args.at(6));
    if (args.size() > 7 && args.at(7) == "1") dce_shared_wait_single_word(1); // as a kernel without waitv
    if (!joinAsTask(slot, id, WAITER_TYPE, args.at(5) == "1")) return 120;
    uint32_t rc = 0;
    bool held = true;
    for (int i = 0; i < waits; ++i) {
        SupPR_MutexLockFP(guard(0));
        rc = SupPR_DoCondTimedWait(cond(0), guard(0), timeout, staticElement(e), 0);
        held = held && heldByThisThread(guard(0));
        word(result + 1).store(word(NOTIFIED).load());
        SupPR_MutexUnlockFP(guard(0));
    }
    TasTA_TheTCA->TCAReady = 0;
    unchain(TasTA_TheTCA);
    word(result).store(rc == 0                     ? RETURNED_OK
                       : rc == SUPPR_COND_TIMEDOUT ? RETURNED_TIMEDOUT
                                                   : RETURNED_OTHER);
    return held ? 0 : 4;
}

TEST_F(SupPRCond, WaiterInAnotherProcessIsWoken) {
    const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10);
    SupPR_MutexLockFP(guard(0));
    SupPR_DoCondWakeup(cond(0), 0, 0);
    SupPR_MutexUnlockFP(guard(0));
    EXPECT_EQ(finish(w), 0);
    EXPECT_EQ(word(10).load(), uint32_t(RETURNED_OK));
    EXPECT_FALSE(cond(0)->Chain.First);
    EXPECT_FALSE(cond(0)->Chain.Last);
    EXPECT_TRUE(cleared(element(0))); // the receiver cleared it
    EXPECT_FALSE(tca(1)->Perm.EventQueue.First);
}

TEST_F(SupPRCond, WaiterIsHandedItsElementStraightWithoutAnEventResponder) {
    // Through an event this wake-up would wait for a mailbox that never comes, and log that it failed.
    const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10, false);
    EXPECT_NE(element(0)->Data2 & 0x80000000u, 0u) << "the token says the waiter sleeps on its element";
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    SupPR_DoCondWakeup(cond(0), 0, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(finish(w), 0);
    EXPECT_EQ(word(10).load(), uint32_t(RETURNED_OK));
    EXPECT_FALSE(cond(0)->Chain.First);
    EXPECT_TRUE(cleared(element(0))); // the waiter cleared its own element
    EXPECT_FALSE(tca(1)->Perm.EventQueue.First);
}

TEST_F(SupPRCond, AWaiterAsleepOnItsRecordsElementMarksItSoThatAHandOverWakesIt) {
    // A waker skips the system call for a waiter that is still looking at the word: one asleep must show.
    const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10, false);
    EXPECT_TRUE(eventually([] { return __atomic_load_n(&element(0)->Static, __ATOMIC_ACQUIRE) == 3; }))
        << "the asleep waiter never marked its element";
    SupPR_DoCondWakeup(cond(0), 0, 0);
    EXPECT_EQ(finish(w), 0);
    EXPECT_EQ(word(10).load(), uint32_t(RETURNED_OK));
    EXPECT_TRUE(cleared(element(0))); // the mark went with the wait
}

TEST_F(SupPRCond, AWaiterWhoseWakeUpsAlwaysComeLateGoesOnBeingHandedThemOnceItStopsLooking) {
    // Every wake-up comes once the waiter sleeps: it stops looking before sleeping, then looks once in a
    // while. Each of those waits must still end with its hand-over and leave the element clean.
    // The same on a kernel without the wait on two words: the waiter sleeps on its element's word alone.
    constexpr int waits = int(suppr::SpinHistory::MISSES_TO_REST + 2 * suppr::SpinHistory::PROBE_EVERY);
    for (const bool singleWord : {false, true}) {
        SCOPED_TRACE(singleWord ? "on the element's word alone" : "on both words");
        word(10).store(0);
        // A task area of its own each: an area's process is not joined twice.
        const int slot = singleWord ? 2 : 1;
        const int32_t id = 10 + slot;
        const pid_t w = startWaiter(slot, id, 0, SUPPR_COND_NO_LIMIT, 10, false, waits, singleWord);
        for (int i = 0; i < waits; ++i) {
            if (i > 0) waitsAgain(id);
            ASSERT_TRUE(eventually([] {
                return __atomic_load_n(&element(0)->Static, __ATOMIC_ACQUIRE) == 3;
            })) << "wait "
                << i << " never slept";
            SupPR_DoCondWakeup(cond(0), 0, 0);
        }
        EXPECT_EQ(finish(w), 0);
        EXPECT_EQ(word(10).load(), uint32_t(RETURNED_OK));
        EXPECT_FALSE(cond(0)->Chain.First);
        EXPECT_TRUE(cleared(element(0)));
    }
}

TEST(SupPRCondLook, AThreadWhoseLooksFindNothingRestsAndOneCatchBringsItBack) {
    using suppr::SpinHistory;
    constexpr uint32_t rest = SpinHistory::MISSES_TO_REST, every = SpinHistory::PROBE_EVERY,
                       most = SpinHistory::PROBE_EVERY_MOST;
    // The waits of the first n probes of a rest whose probes all miss: the gaps 16, 32, ... up to most.
    constexpr auto probesIn = [](uint32_t n) {
        uint32_t waits = 0;
        for (uint32_t gap = every, i = 0; i < n; ++i, gap = gap < most ? 2 * gap : gap)
            waits += gap;
        return waits;
    };
    // Each case: how every look ends (1 caught, 0 missed) over this many waits; the looks made.
    struct Case {
        const char *name;
        uint32_t waits;
        bool (*catches)(uint32_t look); // by the look's number, from 0
        uint32_t looks;
    };
    const Case cases[] = {
        {"looks that catch go on at every wait", 100, [](uint32_t) { return true; }, 100},
        {"misses short of the rest go on looking", rest - 1, [](uint32_t) { return false; }, rest - 1},
        {"misses in a row rest, with a probe every few waits", rest + every, [](uint32_t) { return false; },
         rest + 1},
        {"probes that miss come ever further apart", rest + probesIn(3), [](uint32_t) { return false; },
         rest + 3},
        {"one wait short of the third probe", rest + probesIn(3) - 1, [](uint32_t) { return false; },
         rest + 2},
        {"the gap grows no wider than its most", rest + probesIn(9), [](uint32_t) { return false; },
         rest + 9},
        // A catch ends the widened rest: the misses after it rest from the first gap again.
        {"a catch after a long rest starts the gaps again", rest + probesIn(4) + rest + every,
         [](uint32_t n) { return n == rest + 3; }, rest + 4 + rest + 1},
        {"a catch between misses starts the count again", 2 * (rest - 1) + 1,
         [](uint32_t n) { return n == rest - 1; }, 2 * (rest - 1) + 1},
        // The first probe catches, and so does every look after it: every wait looks again.
        {"a probe that catches ends the rest", rest + every + 10, [](uint32_t n) { return n >= rest; },
         rest + 1 + 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpinHistory history;
        uint32_t looks = 0;
        for (uint32_t i = 0; i < c.waits; ++i) {
            if (!history.look()) continue;
            if (c.catches(looks++))
                history.caught();
            else
                history.missed();
        }
        EXPECT_EQ(looks, c.looks);
    }
}

TEST_F(SupPRCond, ElementOfAKilledWaiterWhoseAreaStillTakesEventsIsNotHandedToNobody) {
    // Before the clean-up: the area is chained and ready, but its process has gone. The element goes to the
    // area's queue, which the clean-up empties, instead of to a thread that can never free it.
    const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10);
    kill(w, SIGKILL);
    finish(w);
    ::testing::internal::CaptureStderr();
    SupPR_DoCondWakeup(cond(0), 0, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV056001E"), std::string::npos) << log;
    EXPECT_FALSE(cond(0)->Chain.First);
    EXPECT_EQ(tca(1)->Perm.EventQueue.First.get(), element(0));
    EXPECT_EQ(element(0)->EventNumber, uint32_t(SUPPR_EVENT_COND_WAKEUP));
    SupPR_TerminateEventQueue(tca(1));
    EXPECT_TRUE(cleared(element(0)));
}

TEST_F(SupPRCond, AKilledWaitersCleanUpTakesItsWaitOffSoTheWakeUpReachesTheLiveWaiter) {
    // The live waiter is another task queued behind the dead one, or the dead one's successor under its id,
    // started once the clean-up is over (as a recovery server's successor is).
    for (bool successor : {false, true}) {
        SCOPED_TRACE(successor ? "a successor under the dead waiter's id" : "another task behind it");
        const int32_t liveId = successor ? 11 : 12;
        const pid_t dead = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10);
        pid_t live = successor ? 0 : startWaiter(2, liveId, 1, 30, 12);
        kill(dead, SIGKILL);
        finish(dead);
        SupPR_MutexCleanUp(11); // the reaper's clean-up after the process
        unchain(tca(1));
        EXPECT_EQ(taskIds(cond(0)->Chain), successor ? std::vector<int32_t>{} : std::vector<int32_t>{12});
        EXPECT_TRUE(cleared(element(0))) << "the dead wait's element was not disposed of";
        if (successor) {
            live = children_.spawn("cond_waiter", {"2", str(liveId), "1", "30", "12", "1", "1"});
            ASSERT_TRUE(eventually([] { return cond(0)->Chain.Last.get() == element(1); }));
        }
        SupPR_DoCondWakeup(cond(0), 0, 0);
        EXPECT_TRUE(eventually([] { return word(12).load() != 0; }, 30s)) << "the live waiter still waits";
        EXPECT_EQ(word(12).load(), uint32_t(RETURNED_OK)) << "the wake-up went to the dead waiter";
        EXPECT_EQ(finish(live), 0);
        EXPECT_FALSE(cond(0)->Chain.First);
        SupPR_CondTerminate(cond(0)); // halts the region with a waiter left behind
        clean();
        makeCond(0);
    }
}

TEST_F(SupPRCond, AWaiterProcessSeenAliveAWhileAgoIsLookedAtAgainBeforeAHandOver) {
    // The first wake-up finds the process there; it waits again and is killed. A later wake-up looks
    // again rather than trusting the earlier look, and the element goes to the area's queue.
    const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10, true, 2);
    SupPR_DoCondWakeup(cond(0), 0, 0);
    waitsAgain(11);
    kill(w, SIGKILL);
    finish(w);
    std::this_thread::sleep_for(20ms);
    ::testing::internal::CaptureStderr();
    SupPR_DoCondWakeup(cond(0), 0, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV056001E"), std::string::npos) << log;
    EXPECT_EQ(tca(1)->Perm.EventQueue.First.get(), element(0));
    SupPR_TerminateEventQueue(tca(1));
    EXPECT_TRUE(cleared(element(0)));
}

TEST_F(SupPRCond, BroadcastWakesWaitersOfThreeProcessesQueuedInWaitOrder) {
    std::vector<pid_t> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.push_back(startWaiter(1 + i, 11 + i, i, SUPPR_COND_NO_LIMIT, 10 + 2 * i));
    EXPECT_EQ(taskIds(cond(0)->Chain), (std::vector<int32_t>{11, 12, 13}));
    SupPR_DoCondWakeup(cond(0), 1, 0);
    EXPECT_FALSE(cond(0)->Chain.First);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(finish(waiters[i]), 0) << i;
        EXPECT_EQ(word(10 + 2 * i).load(), uint32_t(RETURNED_OK)) << i;
    }
}

TEST_F(SupPRCond, WakeUpsArePostedInWaitOrder) {
    // Three waiters of one task: their wake-ups meet on that task's queue in the order they are posted.
    TCA *target = buildTCA(0, 21, WAITER_TYPE, getpid());
    ASSERT_EQ(SupOS_ThreadMsgCreate(nullptr), 0u);
    target->ERTThreadId = static_cast<uint32_t>(gettid());
    target->TCAReady = 1;
    for (int i = 0; i < 3; ++i) {
        SupPR_EventElement *e = staticElement(i);
        e->EventNumber = SUPPR_EVENT_COND_WAKEUP;
        e->TaskId = 21;
        SupPR_AddToCondQueue(cond(0), e);
    }
    SupPR_DoCondWakeup(cond(0), 1, 0);
    std::vector<SupPR_EventElement *> queued;
    for (SupPR_EventElement *e = target->Perm.EventQueue.First; e != nullptr; e = e->Next)
        queued.push_back(e);
    EXPECT_EQ(queued, (std::vector<SupPR_EventElement *>{element(0), element(1), element(2)}));
    EXPECT_FALSE(cond(0)->Chain.First);
    SupPR_TerminateEventQueue(target);
}

TEST_F(SupPRCond, WakeUpOfNobodyDoesNothing) {
    ::testing::internal::CaptureStderr();
    SupPR_DoCondWakeup(cond(0), 0, 0);
    SupPR_DoCondWakeup(cond(0), 1, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(cond(0)->Chain.First);
}

TEST_F(SupPRCond, WaiterWhoseProcessEndedIsDisposedOf) {
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        const pid_t w = startWaiter(1, 11, 0, SUPPR_COND_NO_LIMIT, 10);
        kill(w, SIGKILL);
        finish(w);
        unchain(tca(1)); // the clean-up after the process
        ::testing::internal::CaptureStderr();
        SupPR_DoCondWakeup(cond(0), 0, quiet);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("QMV056001E") != std::string::npos, quiet == 0) << log;
        EXPECT_FALSE(cond(0)->Chain.First);
        EXPECT_TRUE(cleared(element(0))); // zeroed, Static kept
        SupPR_MutexTerminate(&tca(1)->TCAMutex);
    }
}

TEST_F(SupPRCond, WaiterWhoseResponderStoppedStopsWaitingForItsWakeUp) {
    // The waker's notification is refused (nothing queued) and the waker takes the element back; the
    // waiter, timing out with its element gone, does not wait for a delivery that cannot come.
    const pid_t w = startWaiter(1, 11, 0, 2, 10);
    tca(1)->TCAReady = 0; // as when its process begins to end
    ::testing::internal::CaptureStderr();
    SupPR_DoCondWakeup(cond(0), 0, 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("QMV056001E"), std::string::npos) << log;
    EXPECT_TRUE(cleared(element(0)));
    EXPECT_FALSE(tca(1)->Perm.EventQueue.First);
    EXPECT_TRUE(eventually([] { return word(10).load() != 0; }, 10s)) << "the waiter still waits";
    EXPECT_EQ(word(10).load(), uint32_t(RETURNED_TIMEDOUT));
    EXPECT_EQ(finish(w), 0);
}

TEST_F(SupPRCond, WaiterThatTimesOutWithItsWakeUpInFlightReturnsOnlyOnceItArrives) {
    const pid_t w = startWaiter(1, 11, 0, 1, 10);
    SupPR_EventElement *taken = SupPR_TakeFromCondQueue(cond(0), 0); // a waker has it
    ASSERT_EQ(taken, element(0));
    std::this_thread::sleep_for(2s); // the waiter's time-out passes meanwhile
    EXPECT_EQ(word(10).load(), 0u);
    word(NOTIFIED).store(1);
    EXPECT_EQ(TasTA_NotifyEvent(tca(1), taken), 0u);
    EXPECT_EQ(finish(w), 0);
    EXPECT_EQ(word(10).load(), uint32_t(RETURNED_TIMEDOUT));
    EXPECT_EQ(word(11).load(), 1u) << "the waiter returned before its wake-up was delivered";
    EXPECT_TRUE(cleared(element(0)));
}

TEST_F(SupPRCond, TimedWaitExpiresWithTheCallersMutexHeldAgain) {
    SupPR_MutexLockFP(guard(0));
    const auto start = std::chrono::steady_clock::now();
    const uint32_t rc = SupPR_DoCondTimedWait(cond(0), guard(0), 1, staticElement(0), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, SUPPR_COND_TIMEDOUT);
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(heldByThisThread(guard(0)));
    EXPECT_FALSE(mutextest::takeableByAnotherThread(guard(0)));
    EXPECT_FALSE(cond(0)->Chain.First);
    EXPECT_TRUE(cleared(element(0)));
    SupPR_MutexUnlockFP(guard(0));
}

TEST_F(SupPRCond, TimedOutWaiterTakesBackItsOwnElementNotThatOfAnotherThreadOfItsTask) {
    // Both threads wait as the same task (one id): the one that times out must leave the other's element.
    std::atomic<int> first{-1};
    std::thread unlimited([&] {
        SupPR_MutexLockFP(guard(0));
        first = int(SupPR_DoCondTimedWait(cond(0), guard(0), SUPPR_COND_NO_LIMIT, staticElement(0), 0));
        SupPR_MutexUnlockFP(guard(0));
    });
    ASSERT_TRUE(eventually([] { return bool(cond(0)->Chain.First); }));
    SupPR_MutexLockFP(guard(0));
    EXPECT_EQ(SupPR_DoCondTimedWait(cond(0), guard(0), 1, staticElement(1), 0), SUPPR_COND_TIMEDOUT);
    SupPR_MutexUnlockFP(guard(0));
    EXPECT_EQ(cond(0)->Chain.First.get(), element(0));
    EXPECT_EQ(cond(0)->Chain.Last.get(), element(0));
    // Deliver the other's wake-up by hand, as this process's responder would.
    SupPR_EventElement *e = SupPR_TakeFromCondQueue(cond(0), 0);
    ASSERT_EQ(e, element(0));
    SupPR_CondHandler(e->Data2, static_cast<uint32_t>(TasTA_MyTCA()->ProcessType));
    unlimited.join();
    EXPECT_EQ(first.load(), 0);
}

TEST_F(SupPRCond, CancelLeavesTheWaitWithNothingBehindAndTheMutexFree) {
    for (bool pendingBefore : {false, true}) {
        SCOPED_TRACE(pendingBefore ? "cancel pending before the wait" : "cancel during the wait");
        struct Shared {
            bool pendingBefore;
            std::atomic<int> state{0}; // 1 caught the cancel, 2 returned without it
            std::atomic<bool> heldAfter{true};
        } shared;
        shared.pendingBefore = pendingBefore;
        drav_Thread thread = 0;
        auto body = [](void *arg) {
            Shared *s = static_cast<Shared *>(arg);
            SupPR_MutexLockFP(guard(0));
            if (s->pendingBefore) {
                drav_SetCancel(0, nullptr);
                drav_ThreadCancel(drav_ThreadSelf());
            }
            volatile int caught = 0;
            // clang-format off
            TRY
                SupPR_DoCondTimedWaitCancellable(cond(0), guard(0), SUPPR_COND_NO_LIMIT, staticElement(0), 0);
            CATCH(pthread_cancel_e)
                caught = 1;
            ENDTRY
            // clang-format on
            s->heldAfter = heldByThisThread(guard(0));
            if (s->heldAfter) SupPR_MutexUnlockFP(guard(0));
            s->state = caught ? 1 : 2;
        };
        ASSERT_EQ(drav_ThreadCreate(body, &shared, 0, 0, &thread), DRAV_OK);
        if (!pendingBefore) {
            ASSERT_TRUE(eventually([] { return bool(cond(0)->Chain.First); }));
            drav_ThreadCancel(thread);
        }
        ASSERT_TRUE(eventually([&] { return shared.state != 0; }));
        EXPECT_EQ(shared.state.load(), 1);
        EXPECT_FALSE(shared.heldAfter.load());
        EXPECT_TRUE(mutextest::takeableByAnotherThread(guard(0)));
        EXPECT_FALSE(cond(0)->Chain.First);
        EXPECT_TRUE(cleared(element(0)));
    }
}

// A cancel out of a scope's wait ends the hold without an unlock: the mutex, which another thread of the
// process has taken by the time the hold ends, stays that thread's, with no request to hand it back.
TEST_F(SupPRCond, ACancelOutOfAHoldsWaitLeavesTheMutexToItsNextHolder) {
    struct Shared {
        std::atomic<bool> unwinding{false}, otherHolds{false};
        std::atomic<int> state{0}; // 1 caught the cancel, 2 returned without it
    } shared;
    drav_Thread thread = 0;
    auto body = [](void *arg) {
        Shared *s = static_cast<Shared *>(arg);
        volatile int caught = 0;
        // clang-format off
        TRY
            SupPR_MutexHold hold(guard(0));
            // Ends before the hold: the unwinding waits here until the other thread holds the mutex.
            struct Pause {
                Shared *s;
                ~Pause() {
                    s->unwinding = true;
                    eventually([&] { return s->otherHolds.load(); });
                }
            } pause{s};
            SupPR_CondWaitHeld(hold, [](SupPR_Mutex *mutex) {
                return SupPR_DoCondTimedWaitCancellable(cond(0), mutex, SUPPR_COND_NO_LIMIT, staticElement(0), 0);
            });
        CATCH(pthread_cancel_e)
            caught = 1;
        ENDTRY
        // clang-format on
        s->state = caught ? 1 : 2;
    };
    ASSERT_EQ(drav_ThreadCreate(body, &shared, 0, 0, &thread), DRAV_OK);
    ASSERT_TRUE(eventually([] { return bool(cond(0)->Chain.First); }));
    drav_ThreadCancel(thread);
    ASSERT_TRUE(eventually([&] { return shared.unwinding.load(); }));
    SupPR_MutexLockFP(guard(0));
    shared.otherHolds = true;
    ASSERT_TRUE(eventually([&] { return shared.state != 0; }));
    EXPECT_EQ(shared.state.load(), 1);
    EXPECT_TRUE(heldByThisThread(guard(0)));
    EXPECT_EQ(guard(0)->Type & SUPPR_MUTEX_HANDOVER, 0u) << "the ended hold asked for the mutex back";
    SupPR_MutexUnlockFP(guard(0));
    EXPECT_TRUE(mutextest::takeableByAnotherThread(guard(0)));
    EXPECT_FALSE(cond(0)->Chain.First);
    EXPECT_TRUE(cleared(element(0)));
}

TEST_F(SupPRCond, HandlerWakesOnlyALiveWaitOfThisProcessType) {
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        SupPR_MutexLockFP(guard(0));
        result = int(SupPR_DoCondTimedWait(cond(0), guard(0), 5, staticElement(0), 0));
        SupPR_MutexUnlockFP(guard(0));
    });
    ASSERT_TRUE(eventually([] { return bool(cond(0)->Chain.First); }));
    SupPR_EventElement *e = SupPR_TakeFromCondQueue(cond(0), 0); // as a waker would
    const uint32_t token = e->Data2;
    const uint32_t ownType = static_cast<uint32_t>(TasTA_MyTCA()->ProcessType);
    SupPR_CondHandler(token, ownType + 1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(result.load(), -1) << "woken by a wake-up for another process type";
    SupPR_CondHandler(token, ownType);
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }, 3s));
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // The wait is over: its token, and tokens never given, name nothing.
    for (uint32_t stale : {token, 0u, 0xFFFFFFFFu, token + 1})
        SupPR_CondHandler(stale, ownType);
    *e = SupPR_EventElement{};
}

TEST_F(SupPRCond, AHandlerLateForAThreadsEarlierWaitLeavesItsNextWaitAsleep) {
    // One thread waits twice on the block it keeps: the first wait's token, handled during the second,
    // must neither end it nor make it leave its element on the chain.
    std::atomic<uint32_t> second{0};
    std::atomic<bool> firstDone{false};
    std::thread waiter([&] {
        SupPR_MutexLockFP(guard(0));
        SupPR_DoCondTimedWait(cond(0), guard(0), 5, staticElement(0), 0);
        firstDone = true;
        second = SupPR_DoCondTimedWait(cond(0), guard(0), 1, staticElement(1), 0);
        SupPR_MutexUnlockFP(guard(0));
    });
    const uint32_t ownType = static_cast<uint32_t>(TasTA_MyTCA()->ProcessType);
    ASSERT_TRUE(eventually([] { return bool(cond(0)->Chain.First); }));
    SupPR_EventElement *e = SupPR_TakeFromCondQueue(cond(0), 0); // as a waker would
    ASSERT_EQ(e, element(0));
    const uint32_t stale = e->Data2;
    SupPR_CondHandler(stale, ownType);
    ASSERT_TRUE(eventually([&] { return firstDone.load() && bool(cond(0)->Chain.First); }, 3s));
    EXPECT_NE(element(1)->Data2, stale) << "the next wait kept the ended one's token";
    SupPR_CondHandler(stale, ownType);
    waiter.join();
    EXPECT_EQ(second.load(), SUPPR_COND_TIMEDOUT) << "the late handler ended the next wait";
    EXPECT_FALSE(cond(0)->Chain.First) << "the next wait left its element on the chain";
    EXPECT_TRUE(cleared(element(1)));
    *e = SupPR_EventElement{};
    e->Static = 1;
}

TEST_F(SupPRCond, BadWaitsAbendTheTaskAndLeaveEverythingAsItWas) {
    SupPR_MutexLockFP(guard(0));
    EXPECT_TRUE(mutextest::abends([] { SupPR_DoCondTimedWait(nullptr, guard(0), 1, staticElement(0), 0); }));
    EXPECT_TRUE(mutextest::abends([] { SupPR_DoCondTimedWait(cond(0), nullptr, 1, staticElement(0), 0); }));
    EXPECT_TRUE(mutextest::abends([] { SupPR_DoCondTimedWait(cond(0), guard(0), 1, nullptr, 0); }));
    EXPECT_TRUE(mutextest::abends([] { SupPR_CondTimedWait(nullptr, guard(0), 1); }));
    const int32_t id = TasTA_MyTCA()->AppSrvId;
    TasTA_MyTCA()->AppSrvId = 0; // id 0 would take anybody's element back
    EXPECT_TRUE(mutextest::abends([] { SupPR_DoCondTimedWait(cond(0), guard(0), 1, staticElement(0), 0); }));
    TasTA_MyTCA()->AppSrvId = id;
    EXPECT_TRUE(heldByThisThread(guard(0)));
    EXPECT_FALSE(cond(0)->Chain.First);
    SupPR_MutexUnlockFP(guard(0));
}

using SupPRCondDeathTest = SupPRCond;

TEST_F(SupPRCondDeathTest, TerminatingAConditionWithWaitersHaltsTheRegion) {
    SupPR_AddToCondQueue(cond(0), staticElement(0));
    // The region halts through the assertion chain (its message QMV057002E), exit code 999 in 8 bits.
    EXPECT_EXIT(SupPR_CondTerminate(cond(0)), ::testing::ExitedWithCode(666 & 0xFF), "QMV057002E");
    SupPR_TakeFromCondQueue(cond(0), 0);
    SupPR_CondTerminate(cond(0)); // empty: ends quietly
    EXPECT_EQ(cond(0)->Mutex.Type, 0u);
}
