// Share locks: holders of one class together, the hand-over to the waiting class, the upcall at each change
// of class, time-outs, cancelled waiters and the caller's cancel state, bad arguments, and the memory
// upcall over region control.
#include "sup/pr/suppr_sharelock.h"

#include "platform/dce/dce.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/test/thread_actor.h"
#include "sup/tm/suptm.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace actortest;
using namespace std::chrono_literals;

namespace {

// Region control cannot attach region memory in a process that is not a region process.
constexpr uint32_t kNotARegionProcess = 0x5200006;

// The upcalls a lock made, in order: operation and calling thread.
struct UpcallLog {
    // Upcalls run on whichever thread makes the class change while the test thread reads the list,
    // so both sides go through this mutex.
    std::mutex m;
    std::vector<std::pair<int32_t, drav_Thread>> calls;

    // Has the upcall's signature, so the lock calls it directly; argument is the UpcallLog that
    // take hands over. The thread is noted here, inside the call, which lets a test tell who made
    // the upcall.
    static void record(int32_t operation, void *argument) {
        auto *log = static_cast<UpcallLog *>(argument);
        std::lock_guard<std::mutex> g(log->m);
        log->calls.emplace_back(operation, drav_ThreadSelf());
    }
    std::vector<int32_t> operations() {
        std::lock_guard<std::mutex> g(m);
        std::vector<int32_t> ops;
        for (const auto &c : calls)
            ops.push_back(c.first);
        return ops;
    }
    std::vector<std::pair<int32_t, drav_Thread>> all() {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
};

// The lock's fields as one consistent copy.
struct Counts {
    uint32_t holders, pending;
    // Class numbers, with -1 for none: 0 is a real class, so a zero here means class 0 and not
    // empty.
    int32_t cls, head, tail;
    uint32_t waiting[2];
    // Whether each class stands in the queue. This is apart from its count of waiters: after a
    // time-out a class can be queued with nobody waiting.
    int32_t queued[2];
};

// Reads under the lock's own mutex, so the fields belong to one moment; the caller must not hold
// that mutex. The values are matched to Counts by position, so a change of order there has to be
// made here too.
Counts counts(SupPR_ShareLock *l) {
    drav_MutexLock(&l->Mutex);
    Counts c{l->Holders,
             l->UpcallPending,
             l->Class,
             l->QueueHead,
             l->QueueTail,
             {l->Block[0].Waiting, l->Block[1].Waiting},
             {l->Block[0].Queued, l->Block[1].Queued}};
    drav_MutexUnlock(&l->Mutex);
    return c;
}

// Free means no holder, no class, an empty queue and nobody waiting. No holders alone is not
// enough: after a hand-over to a class whose waiter has gone, holders is 0 but cls is 0, and this
// returns false. UpcallPending is left out, so tests that care about it look at it themselves.
bool isFree(SupPR_ShareLock *l) {
    const Counts c = counts(l);
    return c.holders == 0 && c.cls == -1 && c.head == -1 && c.tail == -1 && c.waiting[0] == 0 &&
           c.waiting[1] == 0 && c.queued[0] == 0 && c.queued[1] == 0;
}

// The calling thread's cancel state, left as it was.
int32_t cancelState() {
    int32_t state = -1;
    // The old state comes back only from a change of state, so cancellation is switched off to
    // read it and then put back. The starting -1 is neither state and would show that nothing was
    // written.
    drav_SetCancel(0, &state);
    drav_SetCancel(state, nullptr);
    return state;
}

// Gives each test a newly set up lock and an empty log. The helpers act for the thread that calls
// them, so a test that needs several holders runs them inside Actor steps.
class ShareLock : public ::testing::Test {
  protected:
    void SetUp() override { SupPR_ShareLockInit(&lock); }
    void TearDown() override { SupPR_ShareLockTerminate(&lock); }

    // Returns 1 once the lock is held and 0 when the time-out, in seconds, runs out first; with 0
    // the wait has no limit. The upcall is logged only if this call is the one that makes it.
    int32_t take(int32_t k, int32_t timeout = 0) {
        return SupPR_ShareLockLockU(&lock, k, UpcallLog::record, &log, timeout);
    }
    void leave() { SupPR_ShareLockUnlock(&lock); }
    // Class k's waiters, as the lock counts them.
    bool waitingIn(int32_t k, uint32_t n) {
        // A step handed to an Actor may not have reached the lock yet, so tests poll here before
        // they let the holder go. Without that, the taker could find the lock free and never wait.
        // k indexes the class blocks and must be 0 or 1.
        return eventually([&] { return counts(&lock).waiting[k] == n; });
    }

    SupPR_ShareLock lock;
    UpcallLog log;
};

TEST_F(ShareLock, SetUpFreeAndTheMemoryLockIsFreeBeforeAnySetUp) {
    SupPR_ShareLock scribbled;
    // A pattern that is neither 0 nor -1 shows up any checked field that the set-up fails to
    // write.
    std::memset(&scribbled, 0xA5, sizeof scribbled);
    SupPR_ShareLockInit(&scribbled);
    for (SupPR_ShareLock *l : {&scribbled, &SupPR_MemoryShareLock}) {
        EXPECT_TRUE(isFree(l));
        for (const SupPR_ShareLockClass &b : l->Block)
            EXPECT_EQ(-1, b.NextClass);
    }
    EXPECT_EQ(0u, scribbled.UpcallPending);
    // The memory lock works as it was loaded: its statics make a free lock, not a zero-filled one.
    SupPR_ShareLockLock(&SupPR_MemoryShareLock, 1);
    // Zero-filled statics would name class 0 as the current class and the queue's head; the -1
    // values checked above and this take of class 1 show that they do not.
    EXPECT_EQ(1, counts(&SupPR_MemoryShareLock).cls);
    SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    EXPECT_TRUE(isFree(&SupPR_MemoryShareLock));
    SupPR_ShareLockTerminate(&scribbled);
}

TEST_F(ShareLock, ManyHoldersOfOneClassHoldItAtOnceWithOneUpcall) {
    constexpr int kThreads = 8;
    // Counts up only, and each thread leaves after it has seen 8. If the threads took turns, the
    // first would poll at 1 until its limit and sawAll would fall short of 8.
    std::atomic<int> holding{0};
    std::vector<std::thread> threads;
    std::atomic<int> sawAll{0};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            take(1);
            holding++;
            // Only threads that hold the lock together can all get here.
            if (eventually([&] { return holding.load() == kThreads; })) sawAll++;
            leave();
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(kThreads, sawAll.load());
    // The first taker moves the lock from no class to class 1 and makes the upcall; the other
    // seven join a class already in force.
    EXPECT_EQ(std::vector<int32_t>{1}, log.operations());
    EXPECT_TRUE(isFree(&lock));
}

TEST_F(ShareLock, OtherClassWaitsForTheLastHolderAndMakesTheOneUpcall) {
    Actor a, b, c;
    a.run([&] { return take(1); }).get();
    b.run([&] { return take(1); }).get();
    auto cTakes = c.run([&] { return take(0); });
    ASSERT_TRUE(waitingIn(0, 1));
    // Class 0 is the only class queued, so it is head and tail at once.
    Counts q = counts(&lock);
    EXPECT_EQ(0, q.head);
    EXPECT_EQ(0, q.tail);
    EXPECT_EQ(1, q.queued[0]);

    // Two hold class 1, so this leave takes the holders from 2 to 1 and must not hand the lock
    // over.
    a.run([&] { leave(); }).get();
    EXPECT_TRUE(stillWaiting(cTakes));
    EXPECT_EQ(1u, counts(&lock).holders);

    auto bLeaves = b.run([&] { leave(); });
    ASSERT_TRUE(finishes(cTakes));
    EXPECT_EQ(1, cTakes.get());
    q = counts(&lock);
    EXPECT_EQ(0, q.cls);
    EXPECT_EQ(1u, q.holders);
    EXPECT_EQ(-1, q.head);
    EXPECT_EQ(0, q.queued[0]);
    // The upcall for class 0 carries c's thread, not b's: the waiter that is let in makes it, not
    // the holder whose leave let it in.
    const std::vector<std::pair<int32_t, drav_Thread>> want = {{1, a.tid()}, {0, c.tid()}};
    EXPECT_EQ(want, log.all());
    ASSERT_TRUE(finishes(bLeaves));
    c.run([&] { leave(); }).get();
    EXPECT_TRUE(isFree(&lock));
}

TEST_F(ShareLock, WaitingClassIsLetInTogetherAndHandsBackWhenItsLastLeaves) {
    Actor h, w1, w2, w3;
    h.run([&] { return take(1); }).get();
    std::vector<std::future<int32_t>> waiters;
    for (Actor *w : {&w1, &w2, &w3})
        waiters.push_back(w->run([&] { return take(0); }));
    // All three must be counted before h leaves. One that came later would simply join class 0,
    // and the test would not show waiters let in as a group.
    ASSERT_TRUE(waitingIn(0, 3));

    auto hLeaves = h.run([&] { leave(); });
    // None of the three leaves inside this loop, so three finished takes mean three holders at the
    // same time.
    for (auto &f : waiters) {
        ASSERT_TRUE(finishes(f));
        EXPECT_EQ(1, f.get());
    }
    EXPECT_EQ(3u, counts(&lock).holders);
    EXPECT_EQ(0u, counts(&lock).waiting[0]);
    ASSERT_TRUE(finishes(hLeaves));

    // The leaving holder wants region code again: class 1 waits for all three.
    auto hBack = h.run([&] { return take(1); });
    ASSERT_TRUE(waitingIn(1, 1));
    // Holders go 3, 2, 1 here and class 1 still waits; only w3's leave brings them to 0 and hands
    // the lock back.
    w1.run([&] { leave(); }).get();
    w2.run([&] { leave(); }).get();
    EXPECT_TRUE(stillWaiting(hBack));
    w3.run([&] { leave(); }).get();
    ASSERT_TRUE(finishes(hBack));
    // Three waiters of class 0 add a single 0: one upcall for each change of class, not for each
    // taker.
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1}), log.operations());
    h.run([&] { leave(); }).get();
    EXPECT_TRUE(isFree(&lock));
}

TEST_F(ShareLock, FreedLockTakenAgainBySameClassCallsTheUpcallAgain) {
    // Each leave frees the lock and clears its class, so the second take of class 1 is a change
    // from none to 1 and calls the upcall again.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1, take(1));
        leave();
    }
    EXPECT_EQ((std::vector<int32_t>{1, 1}), log.operations());
    // A plain lock calls no upcall, yet takes the pending upcall with it.
    SupPR_ShareLockLock(&lock, 1);
    EXPECT_EQ(0u, counts(&lock).pending);
    // The same thread takes the lock a second time while it holds it. It joins its own class, so
    // nothing is logged, and each take needs its own leave below.
    EXPECT_EQ(1, take(1));
    EXPECT_EQ((std::vector<int32_t>{1, 1}), log.operations());
    leave();
    leave();
}

TEST_F(ShareLock, PlainLockLetInByHandOverClearsThePendingUpcall) {
    Actor h, w, late;
    h.run([&] { return take(1); }).get();
    auto wTakes = w.run([&] { SupPR_ShareLockLock(&lock, 0); });
    ASSERT_TRUE(waitingIn(0, 1));
    auto hLeaves = h.run([&] { leave(); });
    ASSERT_TRUE(finishes(wTakes));
    // A later taker of the same class joins; the class did not change for it.
    EXPECT_EQ(1, late.run([&] { return take(0); }).get());
    EXPECT_EQ(std::vector<int32_t>{1}, log.operations());
    ASSERT_TRUE(finishes(hLeaves));
    w.run([&] { leave(); }).get();
    late.run([&] { leave(); }).get();
    EXPECT_TRUE(isFree(&lock));
}

// The parameter is the class of the thread that comes after the time-out: 0 is the class the lock
// was handed to, 1 the other one.
class ShareLockTimeout : public ShareLock, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ShareLockTimeout, GivesUpAfterItsSecondsAndTheEmptyHandOverLeavesTheLockFree) {
    const int32_t next = GetParam();
    Actor h, w, n;
    h.run([&] { return take(1); }).get();
    auto wTakes = w.run([&] {
        // Timed on the waiting thread itself, so delays in starting the step or collecting its
        // result do not count towards the 3 seconds.
        const auto start = std::chrono::steady_clock::now();
        const int32_t taken = take(0, 3);
        return std::make_pair(taken, std::chrono::steady_clock::now() - start);
    });
    ASSERT_TRUE(finishes(wTakes));
    const auto [taken, waited] = wTakes.get();
    EXPECT_EQ(0, taken);
    EXPECT_GE(waited, 3s);
    Counts q = counts(&lock);
    EXPECT_EQ(0u, q.waiting[0]);
    EXPECT_EQ(1, q.queued[0]); // the class stays queued
    EXPECT_EQ(0, q.head);

    // The queue still names class 0, so the last leave hands over to it although its only waiter
    // has given up.
    h.run([&] { leave(); }).get();
    q = counts(&lock);
    EXPECT_EQ(0u, q.holders);
    EXPECT_EQ(0, q.cls); // handed to class 0 with nobody in it
    EXPECT_EQ(-1, q.head);
    EXPECT_EQ(0, q.queued[0]);

    auto nTakes = n.run([&] { return take(next); });
    // The take sets no time-out of its own, so a lock stuck in the empty class would block it; the
    // limit turns that into a failure.
    ASSERT_TRUE(finishes(nTakes, 5s)) << "the lock was not free for class " << next;
    EXPECT_EQ(1, nTakes.get());
    // With next 0 the class does not change at this take, yet the upcall is expected: the
    // hand-over woke nobody who could make it, so it was still due.
    EXPECT_EQ((std::vector<int32_t>{1, next}), log.operations());
    n.run([&] { leave(); }).get();
    EXPECT_TRUE(isFree(&lock));
}

INSTANTIATE_TEST_SUITE_P(ShareLock, ShareLockTimeout, ::testing::Values(0, 1),
                         [](const auto &info) { return "NextTakerClass" + std::to_string(info.param); });

TEST_F(ShareLock, TimedWaiterLetInBeforeItsTimeOutTakesTheLock) {
    Actor h, w;
    h.run([&] { return take(1); }).get();
    // The 60 seconds are longer than the 20 that finishes allows, so the take can only pass by
    // being let in, not by its time running out.
    auto wTakes = w.run([&] { return take(0, 60); });
    ASSERT_TRUE(waitingIn(0, 1));
    h.run([&] { leave(); }).get();
    ASSERT_TRUE(finishes(wTakes));
    EXPECT_EQ(1, wTakes.get());
    EXPECT_EQ((std::vector<int32_t>{1, 0}), log.operations());
    w.run([&] { leave(); }).get();
}

TEST_F(ShareLock, CancelledWaiterKeepsItsPlaceAndTheCancelActsOnceItHolds) {
    Actor h, w;
    h.run([&] { return take(1); }).get();
    struct Outcome {
        bool cancelled = false;
        Counts afterCancel{};
    };
    auto wTakes = w.run([&] {
        Outcome o;
        // When the cancel is raised out of take, its return value is lost. The lock is held on
        // both paths, so the counts and the leave come after ENDTRY and run either way.
        TRY {
            take(0);
        }
        CATCH(pthread_cancel_e) {
            o.cancelled = true;
        }
        ENDTRY
        o.afterCancel = counts(&lock);
        leave();
        return o;
    });
    // The cancel must reach a thread that is already waiting; sent earlier, it would test a cancel
    // pending at entry, which is the next test's case.
    ASSERT_TRUE(waitingIn(0, 1));
    ASSERT_EQ(DRAV_OK, drav_ThreadCancel(w.tid()));
    EXPECT_TRUE(stillWaiting(wTakes));
    EXPECT_EQ(1u, counts(&lock).waiting[0]);

    h.run([&] { leave(); }).get();
    ASSERT_TRUE(finishes(wTakes));
    const Outcome o = wTakes.get();
    EXPECT_TRUE(o.cancelled);
    // The cancel came out after the take: the lock was the waiter's, once, in its class.
    EXPECT_EQ(0, o.afterCancel.cls);
    EXPECT_EQ(1u, o.afterCancel.holders);
    EXPECT_EQ(0u, o.afterCancel.waiting[0]);
    // The 0 shows that the waiter made its upcall before the cancel came out of the take.
    EXPECT_EQ((std::vector<int32_t>{1, 0}), log.operations());
    EXPECT_TRUE(isFree(&lock));
}

TEST_F(ShareLock, CallersCancelStateComesBackAsItWas) {
    for (int32_t state : {0, 1}) {
        // A new thread for each state, so that no cancel or state is left over from the round
        // before.
        Actor t;
        struct Outcome {
            bool raisedInLock = false, raisedLater = false;
            int32_t stateAfter = -1;
            uint32_t holdersAfter = 0;
        };
        const Outcome o = t.run([&] {
                               Outcome r;
                               // The state is set before the cancel is sent: with 0 the cancel
                               // then stays pending through the whole take.
                               drav_SetCancel(state, nullptr);
                               drav_ThreadCancel(drav_ThreadSelf()); // pending from the start
                               TRY {
                                   take(1);
                               }
                               CATCH(pthread_cancel_e) {
                                   r.raisedInLock = true;
                               }
                               ENDTRY
                               r.holdersAfter = counts(&lock).holders;
                               leave();
                               r.stateAfter = cancelState();
                               // Switches cancellation on and asks for a pending cancel. From
                               // state 0 it is raised here; from state 1 it was used up in the
                               // take, so nothing is left to raise.
                               TRY {
                                   drav_SetCancel(1, nullptr);
                                   drav_TestCancel();
                               }
                               CATCH(pthread_cancel_e) {
                                   r.raisedLater = true;
                               }
                               ENDTRY
                               return r;
                           }).get();
        EXPECT_EQ(state, o.stateAfter) << state;
        EXPECT_EQ(state == 1, o.raisedInLock) << state;
        // With cancellation off before the call, the cancel waits for the caller to switch it on.
        EXPECT_EQ(state == 0, o.raisedLater) << state;
        // Holds for both states: even where the cancel came out of the take, the thread holds the
        // lock once and has to leave it.
        EXPECT_EQ(1u, o.holdersAfter) << state;
        EXPECT_TRUE(isFree(&lock)) << state;
    }
}

TEST_F(ShareLock, BadArgumentsAbendTheTaskAndLeaveTheLockUsable) {
    SupPR_ShareLock zeroed;
    // Stands for a lock whose set-up was never called; the last two cases expect its use to be
    // refused.
    std::memset(&zeroed, 0, sizeof zeroed);
    const struct Case {
        const char *what;
        std::function<void()> call;
    } cases[] = {
        {"null lock", [] { SupPR_ShareLockLock(nullptr, 1); }},
        {"null lock with upcall", [] { SupPR_ShareLockLockU(nullptr, 0, nullptr, nullptr, 0); }},
        {"class 2", [&] { take(2); }},
        {"class -1", [&] { take(-1); }},
        {"negative time-out", [&] { take(1, -1); }},
        {"unlock of a free lock", [&] { leave(); }},
        {"null unlock", [] { SupPR_ShareLockUnlock(nullptr); }},
        {"null set-up", [] { SupPR_ShareLockInit(nullptr); }},
        {"null terminate", [] { SupPR_ShareLockTerminate(nullptr); }},
        {"null permanent-attach argument", [] { SupPR_ShareLockLockUPermAtt(nullptr); }},
        {"null upcall parameter", [] { SupPR_MemAttachUpcall(1, nullptr); }},
        {"lock never set up", [&] { SupPR_ShareLockLock(&zeroed, 1); }},
        {"unlock of a lock never set up", [&] { SupPR_ShareLockUnlock(&zeroed); }},
    };
    for (const Case &c : cases) {
        // Volatile, so that the value set in the CATCH is read from memory after ENDTRY, however
        // the raise gets back here.
        volatile bool abended = false;
        testing::internal::CaptureStderr();
        TRY {
            c.call();
        }
        CATCH(suppr_e_process_error) {
            abended = true;
        }
        ENDTRY
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(abended) << c.what << "\n" << err;
        // The test thread runs with cancellation on, so 1 here means the failed call did not leave
        // it switched off.
        EXPECT_EQ(1, cancelState()) << c.what;
        EXPECT_TRUE(isFree(&lock)) << c.what;
        EXPECT_EQ(DRAV_OK, drav_MutexTryLock(&lock.Mutex)) << c.what;
        drav_MutexUnlock(&lock.Mutex);
    }
    EXPECT_EQ(1, take(1));
    leave();
}

TEST(ShareLockPermAtt, TakesNothingAndLeavesAttachedAsItWas) {
    for (int32_t attached : {0, 1}) {
        // AttachResult starts non-zero so that the 0 expected below shows it was written.
        SupPR_MemUpcallParm p{attached, kNotARegionProcess};
        EXPECT_EQ(1, SupPR_ShareLockLockUPermAtt(&p));
        EXPECT_EQ(attached, p.Attached);
        EXPECT_EQ(0u, p.AttachResult);
    }
}

TEST(ShareLockMemUpcall, AttachesAndDetachesAsTheParameterSays) {
    // Operation 1 attaches, 0 detaches and other values change nothing. Attached decides whether
    // there is anything to do, so the attach is tried only from 0 and the detach only from 1.
    const struct Case {
        int32_t operation;
        SupPR_MemUpcallParm before, after;
    } cases[] = {
        // A failed attach is recorded but holds nothing, so the next class change tries again.
        {1, {0, 0}, {0, kNotARegionProcess}},
        {1, {0, kNotARegionProcess}, {0, kNotARegionProcess}},
        {1, {1, 0}, {1, 0}}, // attached already: nothing changes
        {0, {1, 0}, {0, 0}},
        {0, {0, kNotARegionProcess}, {0, kNotARegionProcess}}, // no attach to give back
        {2, {1, 0}, {1, 0}},
        {-1, {0, 0}, {0, 0}},
    };
    for (const Case &c : cases) {
        SupPR_MemUpcallParm p = c.before;
        testing::internal::CaptureStderr();
        SupPR_MemAttachUpcall(c.operation, &p);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.after.Attached, p.Attached) << c.operation << " from " << c.before.Attached;
        EXPECT_EQ(c.after.AttachResult, p.AttachResult) << c.operation << " from " << c.before.Attached;
    }
}

TEST(ShareLockMemUpcall, MemoryShareLockRecordsTheAttachResultForItsCallers) {
    // The parameter is shared by the whole process, so it is kept here and put back at the end.
    const SupPR_MemUpcallParm saved = SupPR_MemUpcallParameter;
    SupPR_MemUpcallParameter = {0, 0};
    testing::internal::CaptureStderr();
    // The attach fails, yet the take returns 1: the lock is held all the same, and callers learn
    // of the failure from AttachResult.
    EXPECT_EQ(1, SupPR_ShareLockLockU(&SupPR_MemoryShareLock, 1, SupPR_MemAttachUpcall,
                                      &SupPR_MemUpcallParameter, 0));
    const SupPR_MemUpcallParm inRegionCode = SupPR_MemUpcallParameter;
    SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    EXPECT_EQ(1, SupPR_ShareLockLockU(&SupPR_MemoryShareLock, 0, SupPR_MemAttachUpcall,
                                      &SupPR_MemUpcallParameter, 0));
    const SupPR_MemUpcallParm inApplicationCode = SupPR_MemUpcallParameter;
    SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kNotARegionProcess, inRegionCode.AttachResult);
    EXPECT_EQ(0, inRegionCode.Attached);
    // Nothing was attached, so the change to class 0 has nothing to detach and the earlier result
    // stays.
    EXPECT_EQ(kNotARegionProcess, inApplicationCode.AttachResult);
    EXPECT_EQ(0, inApplicationCode.Attached);
    EXPECT_TRUE(isFree(&SupPR_MemoryShareLock));
    SupPR_MemUpcallParameter = saved;
}

} // namespace
