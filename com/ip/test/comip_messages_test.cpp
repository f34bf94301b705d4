// Whole messages on a real TCP/IP conversation of region A's application server, from a scripted partner:
// the syncpoint control words with and without the turn, the ten-byte replies, a record in three segments
// across two messages, and the waits for a change of state.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/ip/src/comip_dotted.h"
#include "com/ip/test/comip_regiona.h"
#include "com/su/comsu_bet.h"
#include "sto/ta/stota.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using comiptest::message;
using kovatest::Bytes;
using kovatest::TcpPartner;

constexpr uint32_t RECORD = 10000;

TEST(DottedQuad, AnAddressReadsAsTheCLibraryWritesIt) {
    for (const char *text : {"0.0.0.0", "127.0.0.1", "10.0.9.99", "100.10.1.0", "192.168.255.254",
                             "255.255.255.255", "1.20.200.9"}) {
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
        char written[comip::DOTTED_QUAD_SIZE];
        std::memset(written, 'x', sizeof written);
        comip::dottedQuad(a.s_addr, written);
        EXPECT_STREQ(written, text);
    }
}

struct MessageBoard {
    uint32_t R[48];
    uint8_t Data[16];
};

uint8_t pattern(uint32_t i) {
    return uint8_t(i * 7);
}

} // namespace

// Receives the partner's messages one by one and notes, per message, the result, the status, the length
// and whether a buffer came.
KOVATEST_CHILD(comip_messages) {
    auto *b = storetest::fromArg<MessageBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(comiptest::joinAsServer());
    KOVATEST_CHILD_CHECK(StoTA_Initialise() == QMV_OK); // the messages are gathered in task storage
    ComDL_Handle_t h = 0;
    b->R[0] = comiptest::allocateToPartner("MSGS", &h);
    const uint32_t c = ComDL_HCB(h)->ConvId;
    uint32_t flags = COMSU_RCV_SEND;
    b->R[1] = ComSU_GetChangeState(h, &flags); // still sending
    b->R[2] = flags;
    uint32_t &longForm = TasTA_MyTCA()->Task.TCA_ComSUBET.Flags;
    longForm = 0;
    auto get = [&](uint32_t at) {
        void *m = nullptr;
        uint32_t length = 0, status = 0;
        b->R[at] = ComSU_GetFMHMessage(h, &m, &length, &status);
        b->R[at + 1] = status;
        b->R[at + 2] = length;
        b->R[at + 3] = m != nullptr ? 1 : 0;
        if (m == nullptr) return;
        std::memcpy(b->Data, m, std::min<uint32_t>(length, sizeof b->Data));
        if (length == RECORD) {
            bool whole = true;
            for (uint32_t i = 0; i < RECORD; ++i)
                whole = whole && static_cast<uint8_t *>(m)[i] == pattern(i);
            b->R[47] = whole ? 1 : 0;
        }
        StoTA_Deallocate(m);
    };
    get(4);  // SYNC with the turn
    get(8);  // SYNC, the turn in the next flow
    get(12); // SYNC, then data with the turn
    get(16); // the data
    get(20); // ROLLEDBACK
    b->R[24] = longForm & COMSU_BET_SYNC_TEN_BYTES;
    get(25); // COMMITTED
    b->R[29] = std::memcmp(b->Data, "\xC3\xD6\xD4\xD4\xC9\xE3\xE3\xC5\xC4\x40", 10) == 0 ? 1 : 0;
    get(30); // the record in three segments
    ComIP_PrepareToReceive(c, 0);
    flags = COMSU_RCV_SEND;
    b->R[35] = ComSU_GetChangeState(h, &flags); // the turn alone
    b->R[36] = flags;
    ComIP_PrepareToReceive(c, 0);
    flags = COMSU_RCV_SEND;
    b->R[37] = ComSU_GetChangeState(h, &flags); // the partner's end
    b->R[38] = flags;
    ComDL_DestroyHandle(h);
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    storetest::leaveTask();
    return 0;
}

namespace {

class Messages : public comiptest::RegionA {
  protected:
    MessageBoard *board() {
        void *block = nullptr;
        EXPECT_EQ(StoRE_RegionAllocate(sizeof(MessageBoard), nullptr, 44, &block), QMV_OK);
        std::memset(block, 0, sizeof(MessageBoard));
        return static_cast<MessageBoard *>(block);
    }
};

// A GDS record of application data.
Bytes record(const Bytes &data) {
    Bytes r(data.size() + 4);
    r[0] = uint8_t(r.size() >> 8);
    r[1] = uint8_t(r.size());
    r[2] = 0x12;
    r[3] = 0xFF;
    std::copy(data.begin(), data.end(), r.begin() + 4);
    return r;
}

const Bytes SYNC = {0xE2, 0xE8, 0xD5, 0xC3};
const Bytes ROLLEDBACK = {0xD9, 0xD6, 0xD3, 0xD3, 0xC5, 0xC4, 0xC2, 0xC1, 0xC3, 0xD2};
const Bytes COMMITTED = {0xC3, 0xD6, 0xD4, 0xD4, 0xC9, 0xE3, 0xE3, 0xC5, 0xC4, 0x40};

} // namespace

TEST_F(Messages, ControlWordsTenByteRepliesAndARecordAcrossMessagesComeWhole) {
    TcpPartner partner;
    ASSERT_TRUE(listen(partner));
    MessageBoard *b = board();
    const pid_t child = kovatest::spawnChild("comip_messages", {storetest::addressArg(b)});
    ASSERT_TRUE(partner.acceptOne(20000));
    const Bytes installRequest = partner.readMessage();
    ASSERT_EQ(installRequest.size(), comiptest::INSTALL_REQUEST_SIZE);
    ASSERT_TRUE(comiptest::answerInstall(partner, installRequest));
    // The attach with the turn; then each time the server wants to receive again, the turn comes back.
    const Bytes attach = partner.readMessage();
    ASSERT_GE(attach.size(), 12u);
    EXPECT_EQ(attach[11] & 0x20, 0x20);
    const uint16_t s = uint16_t(attach[6] << 8 | attach[7]);
    auto turn = [&] {
        const Bytes m = partner.readMessage();
        ASSERT_EQ(m.size(), 12u);
        EXPECT_EQ(m[11], 0x20);
    };
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, record(SYNC))));
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x02, 0x00, record(SYNC))));
    ASSERT_TRUE(partner.send(message(s, 0x01, 0x20, {})));
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x02, 0x00, record(SYNC))));
    ASSERT_TRUE(partner.send(message(s, 0x01, 0x20, record({'D', 'A', 'T', 'A'}))));
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, record(ROLLEDBACK))));
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, record(COMMITTED))));
    turn();
    // 10,000 bytes: 4,000 and 3,000 in the first message, the last 3,000 in the second.
    Bytes first = {uint8_t(0x80 | (4004 >> 8)), uint8_t(4004 & 0xFF), 0x12, 0xFF};
    for (uint32_t i = 0; i < 4000; ++i)
        first.push_back(pattern(i));
    first.insert(first.end(), {uint8_t(0x80 | (3002 >> 8)), uint8_t(3002 & 0xFF)});
    for (uint32_t i = 4000; i < 7000; ++i)
        first.push_back(pattern(i));
    Bytes last = {uint8_t(3002 >> 8), uint8_t(3002 & 0xFF)};
    for (uint32_t i = 7000; i < RECORD; ++i)
        last.push_back(pattern(i));
    ASSERT_TRUE(partner.send(message(s, 0x02, 0x00, first)));
    ASSERT_TRUE(partner.send(message(s, 0x01, 0x20, last)));
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, {}))); // the turn alone
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x01, {}))); // the end of the conversation
    ASSERT_EQ(kovatest::waitChild(child), 0);

    EXPECT_EQ(b->R[0], 0u);
    EXPECT_EQ(b->R[1], COMSU_NOT_RECEIVING);
    EXPECT_EQ(b->R[2], COMSU_RCV_SEND) << "the flags are left";
    struct Expected {
        uint32_t at, status, length, buffer;
    };
    const Expected expected[] = {
        {4, 0x31, 0, 0},       // syncpoint, complete, send: no further receive
        {8, 0x31, 0, 0},       // the turn taken from the next flow
        {12, 0x11, 0, 0},      // the next flow had data: not taken
        {16, 0x70, 4, 1},      // which the next message brings
        {20, 0x32, 0, 0},      // ROLLEDBACK is ROLL
        {25, 0x70, 10, 1},     // COMMITTED is a message
        {30, 0x70, RECORD, 1}, // the record whole
    };
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.at);
        EXPECT_EQ(b->R[e.at], 0u) << std::hex << b->R[e.at];
        EXPECT_EQ(b->R[e.at + 1], e.status) << std::hex << b->R[e.at + 1];
        EXPECT_EQ(b->R[e.at + 2], e.length);
        EXPECT_EQ(b->R[e.at + 3], e.buffer);
    }
    EXPECT_EQ(b->R[24], COMSU_BET_SYNC_TEN_BYTES) << "the long form noted";
    EXPECT_EQ(b->R[29], 1u);
    EXPECT_EQ(b->R[47], 1u) << "the record's bytes in order";
    EXPECT_EQ(b->R[35], 0u);
    EXPECT_EQ(b->R[36], COMSU_RCV_SEND);
    EXPECT_EQ(b->R[37], 0u);
    EXPECT_EQ(b->R[38], 0u) << "a normal end was not awaited";
}
