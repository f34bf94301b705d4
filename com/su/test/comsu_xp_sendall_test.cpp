// A message's buffers queued in one hold of their session (ComSU_XPSendAll) between this process, the
// listener L, and a child S that opens sessions towards it: they arrive whole and in order, a full queue
// takes what fits and leaves the rest the sender's, a last buffer closes the session, a closed session takes
// nothing, and a reader already waiting on the other direction is woken by them.
#include "comsu_xp_test.h"

#include <cstring>
#include <string>
#include <vector>

using namespace xptest;

namespace {

enum : uint32_t { S_THREE = 1, S_TEN, S_LAST, S_OPENED, S_ANSWERED };

// Buffers of the lengths given, buffer i filled with 'a' + i, sent in one ComSU_XPSendAll with first's
// flags on the first and last's on the last; those it did not take go back. Its code, and *queued.
uint32_t sendAll(ComSU_XPHandle_t h, const std::vector<uint32_t> &lengths, uint16_t first, uint16_t last,
                 uint32_t *queued) {
    std::vector<ComSU_XPSendItem> items;
    for (uint32_t i = 0; i < lengths.size(); ++i) {
        void *b = nullptr;
        if (ComSU_XPGetBuf(lengths[i], &b) != QMV_OK) return 0xFFFFFFFFu;
        std::memset(b, 'a' + int(i), lengths[i]);
        items.push_back({0, b, lengths[i]});
    }
    items.front().Flags |= first;
    items.back().Flags |= last;
    const uint32_t rc = ComSU_XPSendAll(h, items.data(), uint32_t(items.size()), queued);
    for (uint32_t i = *queued; i < items.size(); ++i)
        ComSU_XPRlsBuf(items[i].Buffer);
    return rc;
}

} // namespace

// S. args: the board, L's pid.
KOVATEST_CHILD(xp_sendall) {
    Board *b = boardOf(args);
    const uint32_t l = uint32_t(std::stoul(args.at(1)));
    KOVATEST_CHILD_CHECK(joinAs(2));
    ComSU_XPHandle_t h{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 21, 1, COMSU_XP_UNIQUE, &h) == QMV_OK);
    b->Rc[0] = sendAll(h, {10, 20, 30}, COMSU_XP_TURN, 0, &b->Rc[1]);
    ack(b, S_THREE);
    KOVATEST_CHILD_CHECK(awaitStep(b, 2));
    b->Rc[2] = sendAll(h, std::vector<uint32_t>(10, 8), 0, 0, &b->Rc[3]);
    ack(b, S_TEN);
    KOVATEST_CHILD_CHECK(awaitStep(b, 3));
    b->Rc[4] = sendAll(h, {5, 6}, 0, COMSU_XP_LAST, &b->Rc[9]);
    KOVATEST_CHILD_CHECK(awaitStep(b, 4));
    b->Rc[5] = sendAll(h, {7}, 0, 0, &b->Rc[6]);
    ack(b, S_LAST);

    ComSU_XPHandle_t reply{};
    KOVATEST_CHILD_CHECK(ComSU_XPOpen(l, 21, 2, COMSU_XP_UNIQUE, &reply) == QMV_OK);
    ack(b, S_OPENED);
    void *buffer = nullptr;
    uint32_t length = 0;
    b->Rc[7] = ComSU_XPRecv(reply, 0, &buffer, &length);
    b->Rc[8] = length;
    ComSU_XPRlsBuf(buffer);
    buffer = nullptr;
    ComSU_XPRecv(reply, COMSU_XP_NOWAIT, &buffer, &length);
    b->Rc[10] = buffer != nullptr ? length : 0;
    ComSU_XPRlsBuf(buffer);
    ack(b, S_ANSWERED);
    storetest::leaveTask();
    return 0;
}

TEST_F(XPRegion, AMessagesBuffersQueuedInOneHoldArriveWholeAndInOrder) {
    ComSU_XPInitListener(1);
    const pid_t s = spawn("xp_sendall", {std::to_string(getpid())});
    void *buffers[16] = {};
    uint32_t lengths[16] = {}, n = 0;
    std::vector<void *> taken;
    auto keep = [&] { taken.insert(taken.end(), buffers, buffers + n); };
    auto firstBytes = [&] {
        std::string bytes;
        for (uint32_t i = 0; i < n; ++i)
            bytes += static_cast<const char *>(buffers[i])[0];
        return bytes;
    };

    ASSERT_TRUE(acked(S_THREE));
    EXPECT_EQ(board_->Rc[0], QMV_OK);
    EXPECT_EQ(board_->Rc[1], 3u);
    ComSU_XPHandle_t h{};
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK) << "told once the three were queued";
    EXPECT_EQ(h.ICB->TurnState, 16u) << "the first buffer's flag";
    EXPECT_EQ(ComSU_XPRecvAll(h, buffers, lengths, 16, &n), QMV_OK);
    keep();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(lengths[0], 10u);
    EXPECT_EQ(lengths[1], 20u);
    EXPECT_EQ(lengths[2], 30u);
    EXPECT_EQ(firstBytes(), "abc");

    // Ten for a queue of nine: nine taken, the tenth left to the sender.
    step(2);
    ASSERT_TRUE(acked(S_TEN));
    EXPECT_EQ(board_->Rc[2], COMSU_XP_ENOSPACE);
    EXPECT_EQ(board_->Rc[3], 9u);
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK);
    EXPECT_EQ(ComSU_XPRecvAll(h, buffers, lengths, 16, &n), QMV_OK);
    keep();
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(firstBytes(), "abcdefghi");

    // The last flag on the second of two closes the session once taken; a send on it then takes nothing.
    step(3);
    ASSERT_EQ(ComSU_XPWaitAny(COMSU_XP_LOCK, &h), QMV_OK);
    EXPECT_EQ(ComSU_XPRecvAll(h, buffers, lengths, 16, &n), COMSU_XP_LASTBUF);
    keep();
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(lengths[1], 6u);
    step(4);
    ASSERT_TRUE(acked(S_LAST));
    EXPECT_EQ(board_->Rc[4], QMV_OK);
    EXPECT_EQ(board_->Rc[9], 2u);
    EXPECT_EQ(board_->Rc[5], COMSU_XP_EINVALID);
    EXPECT_EQ(board_->Rc[6], 0u);

    // The other way: S already waits in its receive when the listener's two buffers come.
    ASSERT_TRUE(acked(S_OPENED));
    ComSU_XPHandle_t reply{};
    ASSERT_EQ(ComSU_XPGetHandle(uint32_t(getpid()), 21, 2, &reply), QMV_OK);
    ASSERT_TRUE(storetest::awaitWord(&reply.ICB->B.Waiters, 1)) << "S never waited";
    uint32_t queued = 0;
    EXPECT_EQ(sendAll(reply, {11, 12}, 0, 0, &queued), QMV_OK);
    EXPECT_EQ(queued, 2u);
    ASSERT_TRUE(acked(S_ANSWERED));
    EXPECT_EQ(board_->Rc[7], QMV_OK);
    EXPECT_EQ(board_->Rc[8], 11u);
    EXPECT_EQ(board_->Rc[10], 12u);
    EXPECT_EQ(finish(s), 0);

    taken.push_back(nullptr);
    EXPECT_EQ(ComSU_XPRlsBufs(taken.data(), uint32_t(taken.size())), QMV_OK);
    ASSERT_EQ(ComSU_XPClose(reply), QMV_OK);
    expectAllBack();
}
