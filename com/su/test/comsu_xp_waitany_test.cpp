// Listener threads asleep on their wait-any chain, between this process, the listener L, and a child S that
// opens sessions towards it: a notice for each of three sessions wakes three sleeping threads, each taking
// another session, and a notice queued while nobody sleeps is taken by the next wait without a sleep.
#include "comsu_xp_test.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace xptest;

namespace {

enum : uint32_t { S_OPENED = 1, S_SENT, S_ALONE };
constexpr uint32_t SLEEPERS = 3;

ComSU_XPListenerAnchor_t *ownAnchor() {
    const auto *x = static_cast<const ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
    for (ComSU_XPListenerAnchor_t *a = x->Anchors.get(); a != nullptr; a = a->Next)
        if (a->Pid == uint32_t(getpid())) return a;
    return nullptr;
}

} // namespace

// S. args: the board, L's pid. Opens a session for each sleeper and one more, sends the last buffer of
// each of the first at step 2 and of the other at step 3.
KOVATEST_CHILD(xp_waitany) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(2));
    ComSU_XPHandle_t h[SLEEPERS + 1] = {};
    for (uint32_t i = 0; i <= SLEEPERS; ++i)
        KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 41, i + 1, COMSU_XP_UNIQUE, &h[i]) == QMV_OK);
    ack(b, S_OPENED);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    for (uint32_t i = 0; i < SLEEPERS; ++i)
        b->Rc[i] = sendBytes(h[i], COMSU_XP_LAST, 4, char('a' + i));
    ack(b, S_SENT);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    b->Rc[SLEEPERS] = sendBytes(h[SLEEPERS], COMSU_XP_LAST, 4, 'z');
    ack(b, S_ALONE);
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, ListenerThreadsAsleepOnTheChainAreWokenOneANoticeAndNoneIsLost) {
    ComSU_XPInitListener(1);
    ComSU_XPListenerAnchor_t *a = ownAnchor();
    ASSERT_NE(a, nullptr);
    const pid_t s = spawn("xp_waitany", {std::to_string(getpid())});
    ASSERT_TRUE(acked(S_OPENED));

    // Each thread takes the session it was told of and drains it; its last buffer closes it. What they
    // record outlives a thread left asleep by a lost notice.
    struct Taken {
        ComSU_XPHandle_t Got[SLEEPERS];
        uint32_t Drained[SLEEPERS];
        uint32_t Woken;
    };
    auto *t = new Taken{};
    std::vector<std::thread> threads;
    for (uint32_t i = 0; i < SLEEPERS; ++i)
        threads.emplace_back([t, i] {
            if (ComSU_XPWaitAny(COMSU_XP_LOCK, &t->Got[i]) == QMV_OK) {
                void *buffers[4] = {};
                uint32_t lengths[4] = {}, n = 0;
                t->Drained[i] =
                    ComSU_XPRecvAll(t->Got[i], buffers, lengths, 4, &n) == COMSU_XP_LASTBUF ? n : 0;
                ComSU_XPRlsBufs(buffers, n);
            }
            __atomic_add_fetch(&t->Woken, 1, __ATOMIC_ACQ_REL);
        });
    EXPECT_TRUE(storetest::awaitWord(&a->WaitAnySleepers, SLEEPERS)) << "the threads never slept";
    step(2);
    ASSERT_TRUE(acked(S_SENT));
    if (!storetest::awaitWord(&t->Woken, SLEEPERS)) {
        for (std::thread &thread : threads)
            thread.detach();
        FAIL() << __atomic_load_n(&t->Woken, __ATOMIC_ACQUIRE) << " of " << SLEEPERS << " threads woken";
    }
    for (std::thread &thread : threads)
        thread.join();
    std::set<const void *> sessions;
    for (uint32_t i = 0; i < SLEEPERS; ++i) {
        EXPECT_EQ(board_->Rc[i], QMV_OK);
        EXPECT_EQ(t->Drained[i], 1u) << "thread " << i;
        sessions.insert(t->Got[i].ICB.get());
    }
    delete t;
    EXPECT_EQ(sessions.size(), size_t(SLEEPERS)) << "a session taken twice";
    EXPECT_EQ(__atomic_load_n(&a->WaitAnySleepers, __ATOMIC_ACQUIRE), 0u);

    // Nobody asleep: the notice waits on the chain for the next wait.
    const uint32_t posts = __atomic_load_n(&a->WaitAnyPosts, __ATOMIC_ACQUIRE);
    step(3);
    ASSERT_TRUE(acked(S_ALONE));
    EXPECT_EQ(board_->Rc[SLEEPERS], QMV_OK);
    EXPECT_EQ(__atomic_load_n(&a->WaitAnyPosts, __ATOMIC_ACQUIRE), posts) << "a sleeper told that was none";
    ComSU_XPHandle_t h{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK);
    EXPECT_EQ(h.ICB->Key.SessionId, SLEEPERS + 1);
    EXPECT_EQ(drain(h), 1);
    EXPECT_EQ(finish(s), 0);
    expectAllBack();
}
