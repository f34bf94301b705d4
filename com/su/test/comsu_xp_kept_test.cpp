// A session the listener L (this process) opened for an attach, kept open after its server's last buffer of
// a normal end, carries the next conversation; an error's end, the next server's death, and the bound on
// what one listener keeps close it as before.
#include "comsu_xp_test.h"

#include <string>

using namespace xptest;

namespace {

constexpr int32_t CONN = 21;

// The session (L, CONN, id) once L opened it.
ComSU_XPHandle_t sessionOf(uint32_t l, uint32_t id) {
    ComSU_XPHandle_t h{};
    return ComSU_XPGetHandle(l, CONN, id, &h) == QMV_OK ? h : ComSU_XPHandle_t{};
}

// L's drain of the session a server just wrote to, as a send thread takes it: RecvAll's code.
uint32_t takeAll(ComSU_XPHandle_t *taken) {
    void *buffers[16] = {};
    uint32_t lengths[16] = {}, n = 0;
    if (ComSU_XPWaitAny(COMSU_XP_LOCK, taken) != QMV_OK) return 0xFFFFFFFFu;
    const uint32_t rc = ComSU_XPRecvAll(*taken, buffers, lengths, 16, &n);
    ComSU_XPRlsBufs(buffers, n);
    return rc;
}

} // namespace

// A server of session id 1: takes the session over, reads its attach, answers with its last buffer with
// the flags args[3] names and acks 1; then, when args[4] is "hold", stays until it is killed. args: the
// board, L's pid, the session id, the last buffer's flags, "hold" or "end".
KOVATEST_CHILD(xp_kept_server) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(int32_t(2 + std::stoul(args.at(2)))));
    const ComSU_XPHandle_t h = sessionOf(l, uint32_t(std::stoul(args.at(2))));
    KOVATEST_CHILD_CHECK(ComSU_XPTakeSession(h) == 1);
    void *in = nullptr;
    uint32_t n = 0;
    b->Rc[0] = ComSU_XPRecv(h, 0, &in, &n);
    ComSU_XPRlsBuf(in);
    if (args.at(4) == "hold") {
        ack(b, 1);
        KOVATEST_CHILD_CHECK(awaitStep(b, 99));
    }
    b->Rc[1] = sendBytes(h, uint16_t(std::stoul(args.at(3))), 20);
    ack(b, 1);
    storetest::leaveTask();
    return 0;
}

// Many servers' normal ends in a row on sessions 1 to args[2], as a partner that never comes back to them.
KOVATEST_CHILD(xp_kept_many) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(2));
    for (uint32_t id = 1, last = uint32_t(std::stoul(args.at(2))); id <= last; ++id) {
        const ComSU_XPHandle_t h = sessionOf(l, id);
        KOVATEST_CHILD_CHECK(ComSU_XPTakeSession(h) == 1);
        KOVATEST_CHILD_CHECK(sendBytes(h, COMSU_XP_LAST | COMSU_XP_KEEP, 8) == QMV_OK);
    }
    ack(b, 1);
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, ASessionKeptAfterANormalEndCarriesTheNextConversationAndOtherEndsCloseIt) {
    ComSU_XPInitListener(1);
    const uint32_t l = uint32_t(getpid());
    const std::string self = std::to_string(l);
    const std::string keepLast = std::to_string(COMSU_XP_LAST | COMSU_XP_KEEP);
    ComSU_XPHandle_t h{}, taken{};
    ASSERT_EQ(ComSU_XPOpen(l, CONN, 1, 0, &h), QMV_OK);
    EXPECT_EQ(ComSU_XPReuse(h), COMSU_XP_EINVALID) << "a live conversation's session takes no second attach";

    // The first conversation ends normally: its last buffer leaves the session open and idle.
    ASSERT_EQ(sendBytes(h, COMSU_XP_TURN, 10), QMV_OK);
    pid_t server = spawn("xp_kept_server", {self, "1", keepLast, "end"});
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(takeAll(&taken), COMSU_XP_LASTBUF);
    EXPECT_EQ(finish(server), 0);
    EXPECT_EQ(board_->Rc[1], QMV_OK);
    EXPECT_EQ(sessionOf(l, 1).Serial, h.Serial) << "kept open";
    EXPECT_EQ(h.ICB->AdoptingServer, 0u) << "no longer the last server's";
    EXPECT_EQ(sendBytes(h, 0, 10), COMSU_XP_ENOSESSION) << "nothing goes on it until an attach readies it";
    ComSU_XPCleanUpProcess(uint32_t(server));
    EXPECT_EQ(sessionOf(l, 1).Serial, h.Serial) << "the last server's reaping leaves it";

    // The next attach readies it once; its server is killed within the conversation: the reaping closes it.
    EXPECT_EQ(ComSU_XPReuse(h), QMV_OK);
    EXPECT_EQ(ComSU_XPReuse(h), COMSU_XP_EINVALID) << "a second attach on it while the first is live";
    ASSERT_EQ(sendBytes(h, COMSU_XP_TURN, 10), QMV_OK);
    storetest::setWord(&board_->Ack, 0);
    server = spawn("xp_kept_server", {self, "1", keepLast, "hold"});
    ASSERT_TRUE(acked(1));
    killChild(server);
    ComSU_XPCleanUpProcess(uint32_t(server));
    EXPECT_EQ(sessionOf(l, 1).Serial, 0u) << "closed with its server";

    // An end without the keep (an error's) closes the session with its last buffer, as before.
    ASSERT_EQ(ComSU_XPOpen(l, CONN, 2, 0, &h), QMV_OK);
    ASSERT_EQ(sendBytes(h, COMSU_XP_TURN, 10), QMV_OK);
    storetest::setWord(&board_->Ack, 0);
    server = spawn("xp_kept_server", {self, "2", std::to_string(COMSU_XP_LAST), "end"});
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(takeAll(&taken), COMSU_XP_LASTBUF);
    EXPECT_EQ(finish(server), 0);
    EXPECT_EQ(sessionOf(l, 2).Serial, 0u);
    EXPECT_EQ(ComSU_XPReuse(h), COMSU_XP_EINVALID);
    expectAllBack();
}

// A listener keeps at most 256 ended sessions: a partner's normal ends past that close theirs, and a close
// of the kept ones (of those alone, as at an installed client's next call, or the connection's loss) makes
// room again.
TEST_F(XPRegion, AListenerKeepsABoundedNumberOfEndedSessions) {
    ComSU_XPInitListener(1);
    const uint32_t l = uint32_t(getpid());
    constexpr uint32_t MANY = 258;
    for (uint32_t id = 1; id <= MANY; ++id) {
        ComSU_XPHandle_t h{};
        ASSERT_EQ(ComSU_XPOpen(l, CONN, int32_t(id), 0, &h), QMV_OK) << id;
    }
    const pid_t many = spawn("xp_kept_many", {std::to_string(l), std::to_string(MANY)});
    uint32_t lasts = 0;
    for (uint32_t i = 0; i < MANY; ++i) {
        ComSU_XPHandle_t taken{};
        if (takeAll(&taken) == COMSU_XP_LASTBUF) ++lasts;
    }
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(finish(many), 0);
    EXPECT_EQ(lasts, MANY);
    uint32_t open = 0;
    for (uint32_t id = 1; id <= MANY; ++id)
        if (sessionOf(l, id).Serial != 0) ++open;
    EXPECT_EQ(open, 256u);

    // The close of what the connection keeps leaves a session within its conversation.
    ComSU_XPHandle_t live{};
    ASSERT_EQ(ComSU_XPOpen(l, CONN, int32_t(MANY + 1), 0, &live), QMV_OK);
    ComSU_XPCloseKeptSessions(l, CONN);
    open = 0;
    for (uint32_t id = 1; id <= MANY; ++id)
        if (sessionOf(l, id).Serial != 0) ++open;
    EXPECT_EQ(open, 0u) << "the kept ones closed";
    EXPECT_EQ(sessionOf(l, MANY + 1).Serial, live.Serial) << "the live one stays";

    EXPECT_EQ(ComSU_XPCloseAllSessions(l, CONN), QMV_OK);
    EXPECT_EQ(sessionOf(l, MANY + 1).Serial, 0u);
    ComSU_XPHandle_t h{}, taken{};
    ASSERT_EQ(ComSU_XPOpen(l, CONN, 1, 0, &h), QMV_OK);
    storetest::setWord(&board_->Ack, 0);
    const pid_t one = spawn("xp_kept_many", {std::to_string(l), "1"});
    EXPECT_EQ(takeAll(&taken), COMSU_XP_LASTBUF);
    ASSERT_TRUE(acked(1));
    EXPECT_EQ(finish(one), 0);
    EXPECT_EQ(sessionOf(l, 1).Serial, h.Serial) << "kept again once the others went";
    EXPECT_EQ(ComSU_XPClose(h), QMV_OK);
    // The pool grew for the many and gives its grown cells back its own way: the buffers are what count.
    EXPECT_EQ(ComSU_XPBufferCount(), buffers_);
}
