// The transport between three processes of a test region: this process is the listener L, S1 and S2 are
// children that open sessions towards it. Nine buffers fill a direction and slots come back only when the
// reader drained them all; a send lock keeps L asleep until the unlock; the last buffer closes the session;
// a close while a reader waits frees the cell only once the reader has left; a handle kept across a close and
// a new open of the same cell is refused; a buffer sent while L holds the receive lock is noticed at the
// unlock.
#include "comsu_xp_test.h"

#include "com/su/comsu_xpbuffer.h"

#include <atomic>
#include <thread>

using namespace xptest;

namespace {

enum : uint32_t {
    S1_OPENED = 1, // Rc[0] open, Rc[1] sends that worked, Rc[2] the tenth send
    S1_ELEVENTH,   // Rc[3] the send after L drained five
    S1_AGAIN,      // Rc[4] the send after L drained all nine
    S1_LOCKED,     // two buffers queued under the send lock; Stamp[0]
    S1_UNLOCKED,   // Stamp[1] just before the unlock
    S1_LAST,       // H[2]: a buffer sent with the last flag
};

} // namespace

// S1. args: the board, L's pid.
KOVATEST_CHILD(xp_s1) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(2));
    ComSU_XPHandle_t h{};
    b->Rc[0] = ComSU_XPOpen(l, 5, 1, COMSU_XP_UNIQUE, &h);
    b->H[0] = h;
    uint32_t ok = 0, rc = 0;
    for (int i = 0; i < 10; ++i)
        if ((rc = sendBytes(h, 0, 200)) == QMV_OK) ++ok;
    b->Rc[1] = ok;
    b->Rc[2] = rc;
    ack(b, S1_OPENED);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    b->Rc[3] = sendBytes(h, 0, 200);
    ack(b, S1_ELEVENTH);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    b->Rc[4] = sendBytes(h, 0, 200);
    ack(b, S1_AGAIN);

    ComSU_XPHandle_t locked{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 5, 2, 0, &locked) == QMV_OK);
    b->H[1] = locked;
    KOVATEST_CHILD_CHECK(ComSU_XPSendLock(locked) == QMV_OK);
    KOVATEST_CHILD_CHECK(sendBytes(locked, 0, 100) == QMV_OK);
    KOVATEST_CHILD_CHECK(sendBytes(locked, 0, 100) == QMV_OK);
    b->Stamp[0] = storetest::nowMs();
    ack(b, S1_LOCKED);
    KOVATEST_CHILD_CHECK(awaitStep(b, 4));
    b->Stamp[1] = storetest::nowMs();
    KOVATEST_CHILD_CHECK(ComSU_XPSendUnlock(locked) == QMV_OK);
    ack(b, S1_UNLOCKED);

    KOVATEST_CHILD_CHECK(awaitStep(b, 5));
    ComSU_XPHandle_t last{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 5, 3, 0, &last) == QMV_OK);
    b->H[2] = last;
    KOVATEST_CHILD_CHECK(sendBytes(last, COMSU_XP_LAST, 50) == QMV_OK);
    ack(b, S1_LAST);
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, NineBuffersFillADirectionAndItsSlotsComeBackOnlyOnceTheReaderDrainedThemAll) {
    ComSU_XPInitListener(1);
    const pid_t s1 = spawn("xp_s1", {std::to_string(getpid())});
    ComSU_XPHandle_t h{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK) << "the first send tells the listener";
    ASSERT_TRUE(acked(S1_OPENED));
    EXPECT_EQ(board_->Rc[0], QMV_OK);
    EXPECT_EQ(h.ICB.get(), board_->H[0].ICB.get());
    EXPECT_EQ(h.ListenerPid, uint32_t(getpid()));
    EXPECT_EQ(board_->Rc[1], 9u);
    EXPECT_EQ(board_->Rc[2], COMSU_XP_ENOSPACE) << "the tenth send";
    EXPECT_EQ(drain(h, 5), 5);
    step(2);
    ASSERT_TRUE(acked(S1_ELEVENTH));
    EXPECT_EQ(board_->Rc[3], COMSU_XP_ENOSPACE) << "five taken of nine free no slot";
    EXPECT_EQ(drain(h), 4);
    step(3);
    ASSERT_TRUE(acked(S1_AGAIN));
    EXPECT_EQ(board_->Rc[4], QMV_OK) << "a drained queue starts again at slot 0";
    EXPECT_EQ(h.ICB->A.Put, 1u);
    EXPECT_EQ(drain(h), 1) << "queued while L held the receive lock: no new notice";
    ASSERT_EQ(ComSU_XPRecvUnlock(h), QMV_OK);

    // The send lock: queued, but L is told only at the unlock.
    std::atomic<uint32_t> woke{0};
    ComSU_XPHandle_t second{};
    std::thread waiter([&] {
        ComSU_XPWaitAny(COMSU_XP_LOCK, &second);
        woke = storetest::nowMs();
    });
    ASSERT_TRUE(acked(S1_LOCKED));
    EXPECT_EQ(woke.load(), 0u) << "woken under the send lock";
    step(4);
    waiter.join();
    ASSERT_TRUE(acked(S1_UNLOCKED));
    EXPECT_GE(woke.load(), board_->Stamp[1]) << "woken before the unlock";
    EXPECT_EQ(second.ICB.get(), board_->H[1].ICB.get());
    EXPECT_EQ(drain(second), 2);
    ASSERT_EQ(ComSU_XPRecvUnlock(second), QMV_OK);

    // The last buffer is delivered with its report, and the session is gone after it.
    step(5);
    ComSU_XPHandle_t last{};
    ASSERT_EQ(ComSU_XPWaitAny(0, &last), QMV_OK);
    ASSERT_TRUE(acked(S1_LAST));
    void *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ComSU_XPRecv(last, 0, &buffer, &length), COMSU_XP_LASTBUF);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 50u);
    ComSU_XPRlsBuf(buffer);
    EXPECT_EQ(ComSU_XPRecv(last, COMSU_XP_NOWAIT, &buffer, &length), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPSend(last, 0, nullptr, 0), COMSU_XP_EINVALID);
    EXPECT_EQ(finish(s1), 0);
    ASSERT_EQ(ComSU_XPClose(h), QMV_OK);
    ASSERT_EQ(ComSU_XPClose(second), QMV_OK);
    expectAllBack();
}

namespace {

enum : uint32_t { S2_OPENED = 1, S2_WAITING, S2_RETURNED };

// Stops process p while its reader sleeps on icb's condition B, holding neither the session's mutex nor the
// condition's (a reader that wakes for its slice takes them for a moment).
bool stopWhileAsleep(pid_t p, const ComSU_XPICB_t *icb) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        kill(p, SIGSTOP);
        int status = 0;
        if (waitpid(p, &status, WUNTRACED) != p || !WIFSTOPPED(status)) return false;
        if (icb->CondB.Chain.First && icb->Mutex.OwnerProcess == 0 && icb->CondB.Mutex.OwnerProcess == 0)
            return true;
        kill(p, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

// S2: opens a session towards L and, when the test asks, waits in a receive on it; Rc[0] the receive's
// code, Rc[1] 1 when it brought a buffer. args: the board, L's pid.
KOVATEST_CHILD(xp_s2) {
    Board *b = boardOf(args);
    KOVATEST_CHILD_CHECK(joinAs(3));
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(uint32_t(std::stoul(args.at(1))), 6, 1, 0, &h) == QMV_OK);
    b->H[0] = h;
    ack(b, S2_OPENED);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    if (args.size() > 2) { // it closes the session while L waits on it
        KOVATEST_CHILD_CHECK(ComSU_XPClose(h) == QMV_OK);
        ack(b, S2_RETURNED);
    } else {
        ack(b, S2_WAITING);
        void *buffer = nullptr;
        uint32_t length = 0;
        b->Rc[0] = ComSU_XPRecv(h, 0, &buffer, &length);
        b->Rc[1] = buffer != nullptr;
        ack(b, S2_RETURNED);
    }
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, AReaderWokenByTheCloseOfItsSessionReturnsWithoutABuffer) {
    ComSU_XPInitListener(1);
    const pid_t s2 = spawn("xp_s2", {std::to_string(getpid()), "close"});
    ASSERT_TRUE(acked(S2_OPENED));
    const ComSU_XPHandle_t h = board_->H[0];
    std::atomic<int> returned{-1};
    std::atomic<bool> gotBuffer{true};
    std::thread reader([&] {
        void *buffer = nullptr;
        uint32_t length = 0;
        returned = int(ComSU_XPRecv(h, 0, &buffer, &length));
        gotBuffer = buffer != nullptr;
    });
    ASSERT_TRUE(storetest::awaitWord(&h.ICB->A.Waiters, 1)) << "L never waited";
    step(2);
    reader.join();
    EXPECT_EQ(returned.load(), 0);
    EXPECT_FALSE(gotBuffer.load());
    EXPECT_EQ(finish(s2), 0);
    expectAllBack();
}

TEST_F(XPRegion, AClosedSessionsCellGoesBackToThePoolOnlyOnceItsWaitingReaderHasLeft) {
    ComSU_XPInitListener(1);
    const pid_t s2 = spawn("xp_s2", {std::to_string(getpid())});
    ASSERT_TRUE(acked(S2_OPENED));
    const ComSU_XPHandle_t h = board_->H[0];
    step(2);
    ASSERT_TRUE(acked(S2_WAITING));
    ASSERT_TRUE(storetest::awaitWord(&h.ICB->B.Waiters, 1)) << "S2 never waited";
    ASSERT_TRUE(stopWhileAsleep(s2, h.ICB.get())) << "the reader cannot leave its wait until it goes on";
    const uint32_t before = freeCells();
    EXPECT_EQ(ComSU_XPClose(h), QMV_OK);
    EXPECT_EQ(h.ICB->ClosePending, 1u);
    EXPECT_EQ(freeCells(), before) << "the cell went back under a waiting reader";
    kill(s2, SIGCONT);
    ASSERT_TRUE(acked(S2_RETURNED));
    EXPECT_EQ(board_->Rc[0], QMV_OK);
    EXPECT_EQ(board_->Rc[1], 0u);
    EXPECT_EQ(finish(s2), 0);
    EXPECT_EQ(freeCells(), before + 1) << "the reader that left last freed it";
    expectAllBack();
}

TEST_F(XPRegion, AHandleKeptAcrossACloseAndANewOpenOfTheSameCellIsRefused) {
    ComSU_XPHandle_t old{}, fresh{};
    ASSERT_EQ(ComSU_XPOpen(uint32_t(getpid()), 0, 7, 0, &old), QMV_OK);
    ASSERT_EQ(ComSU_XPClose(old), QMV_OK);
    EXPECT_EQ(ComSU_XPClose(old), COMSU_XP_EINVALID) << "closed twice";
    ASSERT_EQ(ComSU_XPOpen(uint32_t(getpid()), 0, 7, 0, &fresh), QMV_OK);
    ASSERT_EQ(fresh.ICB.get(), old.ICB.get()) << "the same cell again";
    EXPECT_NE(fresh.Serial, old.Serial);
    void *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(ComSU_XPSend(old, 0, nullptr, 0), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPRecv(old, COMSU_XP_NOWAIT, &buffer, &length), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPSendLock(old), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPRecvUnlock(old), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPClose(old), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPClose(fresh), QMV_OK);
    expectAllBack();
}

TEST_F(XPRegion, OpenFindAndBufferEdges) {
    const uint32_t me = uint32_t(getpid());
    ComSU_XPHandle_t h{}, twin{}, none{};
    EXPECT_EQ(ComSU_XPOpen(me, -1, 1, 0, &h), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPOpen(me, 1, -1, 0, &h), COMSU_XP_EINVALID);
    ASSERT_EQ(ComSU_XPOpen(me, 2, 3, COMSU_XP_UNIQUE, &h), QMV_OK);
    auto *anchor = static_cast<ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get())->Anchors.get();
    const uint32_t cells = freeCells();
    EXPECT_EQ(ComSU_XPOpen(me, 2, 3, COMSU_XP_UNIQUE, &twin), COMSU_XP_EDUPLICATE);
    EXPECT_EQ(freeCells(), cells) << "a refused open takes no cell";
    anchor->Serial = 0xFFFFFFFFu;
    ASSERT_EQ(ComSU_XPOpen(me, 2, 3, 0, &twin), QMV_OK) << "without the unique flag";
    EXPECT_EQ(h.Serial, 1u);
    EXPECT_EQ(twin.Serial, 2u)
        << "the serial wraps to 1, never 0; that key is open, so the second attempt has 2";
    EXPECT_EQ(ComSU_XPGetHandle(me, 2, 0xFFFFFFFFu, &none), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPGetHandle(me, -1, 3, &none), COMSU_XP_EINVALID);
    EXPECT_EQ(ComSU_XPGetHandle(me, 2, 4, &none), COMSU_XP_ENOSESSION);
    ASSERT_EQ(ComSU_XPGetHandle(me, 2, 3, &none), QMV_OK);
    EXPECT_TRUE(none.ICB.get() == h.ICB.get() || none.ICB.get() == twin.ICB.get());

    // A full direction refuses the tenth buffer but still takes its flags.
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(sendBytes(h, 0, 10), QMV_OK);
    EXPECT_EQ(sendBytes(h, COMSU_XP_TURN, 10), COMSU_XP_ENOSPACE);
    EXPECT_EQ(h.ICB->TurnState, 16u);
    EXPECT_EQ(h.ICB->OnChain, 0u) << "the listener's own sends never go on its chain";
    // A buffer's owner frees it once, at its end, unless a send took it: a refused send leaves it owned.
    const uint32_t live = ComSU_XPBufferCount();
    {
        ComSU_XPBuffer refused, taken;
        ASSERT_EQ(refused.get(10), QMV_OK);
        ASSERT_EQ(taken.get(10), QMV_OK);
        EXPECT_EQ(refused.send(h, 0, 10), COMSU_XP_ENOSPACE);
        EXPECT_TRUE(refused);
        EXPECT_EQ(taken.send(twin, 0, 10), QMV_OK);
        EXPECT_FALSE(taken);
        EXPECT_EQ(ComSU_XPBufferCount(), live + 2);
    }
    EXPECT_EQ(ComSU_XPBufferCount(), live + 1) << "the refused one freed, the sent one queued";

    void *b = nullptr;
    EXPECT_EQ(ComSU_XPGetBuf(COMSU_XP_MAX_BUFFER + 1, &b), COMSU_XP_ETOOBIG);
    ASSERT_EQ(ComSU_XPGetBuf(COMSU_XP_MAX_BUFFER, &b), QMV_OK);
    EXPECT_EQ(ComSU_XPRlsBuf(b), QMV_OK);
    EXPECT_EQ(ComSU_XPRlsBuf(nullptr), QMV_OK);
    uint32_t length = 1;
    EXPECT_EQ(ComSU_XPRecv(twin, COMSU_XP_NOWAIT, &b, &length), QMV_OK);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(ComSU_XPCloseAllSessions(me, 7), QMV_OK) << "a connection without sessions";
    EXPECT_EQ(ComSU_XPCloseAllSessions(me, 2), QMV_OK);
    EXPECT_EQ(ComSU_XPGetHandle(me, 2, 3, &none), COMSU_XP_ENOSESSION);
    EXPECT_EQ(ComSU_XPClose(h), COMSU_XP_EINVALID);
    expectAllBack();
}

// S3: sends twice on one session, the second waiting for L to take the first notice; Rc[0] that send's code.
// Then a second session with one buffer. args: the board, L's pid.
KOVATEST_CHILD(xp_s3) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(5));
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 8, 1, 0, &h) == QMV_OK);
    b->H[0] = h;
    KOVATEST_CHILD_CHECK(sendBytes(h, 0, 10) == QMV_OK);
    ack(b, 1);
    b->Rc[0] = sendBytes(h, 0, 10); // waits for the taker; the test closes the session meanwhile
    ack(b, 2);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    ComSU_XPHandle_t next{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 8, 2, 0, &next) == QMV_OK);
    b->H[1] = next;
    KOVATEST_CHILD_CHECK(sendBytes(next, 0, 10) == QMV_OK);
    ack(b, 3);
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, ASessionClosedWhileOnTheChainStaysThereUntilTheTakerFreesIt) {
    ComSU_XPInitListener(1);
    const pid_t s3 = spawn("xp_s3", {std::to_string(getpid())});
    ASSERT_TRUE(acked(1));
    const ComSU_XPHandle_t h = board_->H[0];
    ASSERT_TRUE(storetest::awaitWord(&h.ICB->ChainWaiters, 1)) << "the second send never waited";
    const uint32_t before = freeCells();
    ASSERT_EQ(ComSU_XPClose(h), QMV_OK);
    ASSERT_TRUE(acked(2));
    EXPECT_EQ(board_->Rc[0], COMSU_XP_EINVALID) << "the waiting send saw the close";
    EXPECT_EQ(h.ICB->OnChain, 1u);
    EXPECT_EQ(h.ICB->ClosePending, 1u);
    EXPECT_EQ(freeCells(), before) << "freed while still on the chain";
    step(3);
    ComSU_XPHandle_t next{};
    ASSERT_EQ(ComSU_XPWaitAny(0, &next), QMV_OK) << "the taker frees the closed one and goes on";
    ASSERT_TRUE(acked(3));
    EXPECT_EQ(next.ICB.get(), board_->H[1].ICB.get());
    EXPECT_EQ(finish(s3), 0);
    EXPECT_EQ(drain(next), 1);
    ASSERT_EQ(ComSU_XPClose(next), QMV_OK);
    expectAllBack();
}

// S4: one buffer on a session, a second once L has drained the first (still under L's receive lock), and a
// third only when the test asks (step 3), to free a listener that missed the second. args: the board, L's
// pid.
KOVATEST_CHILD(xp_s4) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(6));
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 9, 1, 0, &h) == QMV_OK);
    b->H[0] = h;
    KOVATEST_CHILD_CHECK(sendBytes(h, 0, 10) == QMV_OK);
    ack(b, 1);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    KOVATEST_CHILD_CHECK(sendBytes(h, 0, 10) == QMV_OK);
    ack(b, 2);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    if (__atomic_load_n(&b->Step, __ATOMIC_ACQUIRE) == 3) KOVATEST_CHILD_CHECK(sendBytes(h, 0, 10) == QMV_OK);
    storetest::leaveTask();
    return 0;
}

// A send thread drains its session and only then lets the receive lock go; a buffer queued in between must
// put the session back on the chain, or it waits there until the next send.
TEST_F(XPRegion, ABufferSentWhileTheListenerHeldTheReceiveLockIsNoticedAtItsUnlock) {
    ComSU_XPInitListener(1);
    const pid_t s4 = spawn("xp_s4", {std::to_string(getpid())});
    ComSU_XPHandle_t h{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK);
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(drain(h), 1);
    step(2);
    ASSERT_TRUE(acked(2));
    EXPECT_EQ(h.ICB->OnChain, 0u) << "noticed under the receive lock";
    uint32_t woke = 0;
    ComSU_XPHandle_t again{};
    std::thread waiter([&] {
        ComSU_XPWaitAny(COMSU_XP_LOCK, &again);
        __atomic_store_n(&woke, 1u, __ATOMIC_RELEASE);
    });
    EXPECT_EQ(ComSU_XPRecvUnlock(h), QMV_OK);
    const bool noticed = storetest::awaitWord(&woke, 1, std::chrono::seconds(10));
    step(noticed ? 4 : 3); // else the third buffer frees the waiter
    waiter.join();
    EXPECT_TRUE(noticed) << "the buffer queued before the unlock was never noticed";
    EXPECT_EQ(again.ICB.get(), h.ICB.get());
    EXPECT_EQ(finish(s4), 0);
    EXPECT_EQ(drain(again), noticed ? 1 : 2);
    ASSERT_EQ(ComSU_XPRecvUnlock(again), QMV_OK);
    ASSERT_EQ(ComSU_XPClose(h), QMV_OK);
    expectAllBack();
}

// S5: buffers of 10, 20 and 30 bytes on a session of connection 11; at step 2 10 and a last of 20 on a
// second one; at step 3 one of 5 on the first. A send waits while its session's notice is on the chain, so
// each step's sends end once L has taken the session. args: the board, L's pid.
KOVATEST_CHILD(xp_s5) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(7));
    ComSU_XPHandle_t first{}, second{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 11, 1, 0, &first) == QMV_OK);
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 11, 2, 0, &second) == QMV_OK);
    for (const uint32_t n : {10u, 20u, 30u})
        KOVATEST_CHILD_CHECK(sendBytes(first, 0, n) == QMV_OK);
    ack(b, 1);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    KOVATEST_CHILD_CHECK(sendBytes(second, 0, 10) == QMV_OK);
    KOVATEST_CHILD_CHECK(sendBytes(second, COMSU_XP_LAST, 20) == QMV_OK);
    ack(b, 2);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    KOVATEST_CHILD_CHECK(sendBytes(first, 0, 5) == QMV_OK);
    ack(b, 3);
    storetest::leaveTask();
    return 0;
}

// A send thread takes everything its session holds in one hold of it: as many as it has room for (the lock
// kept while more wait), the rest and the lock let go, so that a later buffer puts the session back on the
// chain; a sender's last closes the session; an ended session gives nothing.
TEST_F(XPRegion, AllOfASessionsBuffersAreTakenAtOnceAndItsReceiveLockLetGoOnlyWhenDrained) {
    ComSU_XPInitListener(1);
    const pid_t s5 = spawn("xp_s5", {std::to_string(getpid())});
    void *buffers[16] = {};
    uint32_t lengths[16] = {}, n = 0;
    std::vector<void *> taken;
    auto keep = [&] { taken.insert(taken.end(), buffers, buffers + n); };

    ComSU_XPHandle_t first{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &first), QMV_OK);
    ASSERT_TRUE(acked(1));
    ASSERT_EQ(first.ICB->Key.SessionId, 1u);
    EXPECT_EQ(ComSU_XPRecvAll(first, buffers, lengths, 2, &n), COMSU_XP_ENOSPACE);
    keep();
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(lengths[0], 10u);
    EXPECT_EQ(lengths[1], 20u);
    EXPECT_EQ(first.ICB->A.RecvLock, 1u) << "kept while a buffer waits";
    EXPECT_EQ(ComSU_XPRecvAll(first, buffers, lengths, 16, &n), QMV_OK);
    keep();
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(lengths[0], 30u);
    EXPECT_EQ(first.ICB->A.RecvLock, 0u) << "let go once drained";

    step(2);
    ComSU_XPHandle_t second{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &second), QMV_OK);
    ASSERT_TRUE(acked(2));
    ASSERT_EQ(second.ICB->Key.SessionId, 2u);
    EXPECT_EQ(ComSU_XPRecvAll(second, buffers, lengths, 16, &n), COMSU_XP_LASTBUF);
    keep();
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(lengths[1], 20u);
    ComSU_XPHandle_t none{};
    EXPECT_EQ(ComSU_XPGetHandle(uint32_t(getpid()), 11, 2, &none), COMSU_XP_ENOSESSION)
        << "closed by its last";
    EXPECT_EQ(ComSU_XPRecvAll(second, buffers, lengths, 16, &n), COMSU_XP_EINVALID);
    EXPECT_EQ(n, 0u);

    step(3);
    ComSU_XPHandle_t again{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &again), QMV_OK) << "back on the chain after the lock went";
    ASSERT_TRUE(acked(3));
    EXPECT_EQ(again.ICB.get(), first.ICB.get());
    EXPECT_EQ(ComSU_XPRecvAll(again, buffers, lengths, 16, &n), QMV_OK);
    keep();
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(lengths[0], 5u);
    EXPECT_EQ(finish(s5), 0);

    taken.push_back(nullptr);
    EXPECT_EQ(ComSU_XPRlsBufs(taken.data(), uint32_t(taken.size())), QMV_OK);
    ASSERT_EQ(ComSU_XPClose(first), QMV_OK);
    expectAllBack();
}
