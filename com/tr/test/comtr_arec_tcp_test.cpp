// The routed task's receive of its terminal's answers on a real TCP/IP conversation of region A's
// application server, from a scripted terminal-owning partner: data with the turn, data whose turn comes
// in the next flow, and data longer than the caller's room.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "com/tr/test/comtr_tcp.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <cstring>
#include <gtest/gtest.h>
#include <new>

namespace {

using comiptest::message;
using kovatest::Bytes;
using kovatest::TcpPartner;

struct ReceiveBoard {
    uint32_t R[12];
    uint8_t Data[2][8];
};

} // namespace

// Receives the partner's three answers as a routed task of terminal T001 and notes each result and length.
KOVATEST_CHILD(comtr_arec) {
    auto *b = storetest::fromArg<ReceiveBoard>(args.at(0));
    comtrtest::HeldTerminal *held = nullptr;
    const ComDL_Handle_t h = comtrtest::routedChildTask(&held);
    KOVATEST_CHILD_CHECK(h != 0);
    TCA_Task &task = TasTA_MyTCA()->Task;

    uint16_t length = 3; // exactly the data's length
    b->R[0] = ComTR_APPCReceive(b->Data[0], &length);
    b->R[1] = length;
    length = 8;
    b->R[2] = ComTR_APPCReceive(b->Data[1], &length);
    b->R[3] = length;
    length = 2;
    b->R[4] = ComTR_APPCReceive(b->Data[1], &length);
    b->R[5] = length;
    char code[6] = {};
    std::memcpy(&b->R[6], SupER_AbToStr(code, TasTA_TheTCA->Perm.AbendInfo.LatestAbend), 4);
    b->R[7] = TasTA_TheTCA->Perm.StoTA.Chain.get() != nullptr ? TasTA_TheTCA->Perm.StoTA.ChainCount : 0;

    task.PrinFacility = nullptr;
    task.TCA_ComSUBET = ComSU_BET{};
    ComDL_DestroyHandle(h);
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    storetest::leaveTask();
    return 0;
}

namespace {

class RoutedReceiveTcp : public comtrtest::RoutingTcp {};

TEST_F(RoutedReceiveTcp, TerminalDataComeToTheCallerAndTheTurnBack) {
    TcpPartner partner;
    auto *b = board<ReceiveBoard>();
    ASSERT_NE(b, nullptr);
    pid_t child = 0;
    const Bytes attach = startChild(partner, "comtr_arec", &child);
    ASSERT_FALSE(attach.empty());
    EXPECT_EQ(attach[11] & 0x20, 0x20) << "the turn goes with the attach";
    const uint16_t s = sessionOf(attach);
    auto turn = [&] {
        const Bytes m = partner.readMessage();
        ASSERT_EQ(m.size(), 12u);
        EXPECT_EQ(m[11], 0x20);
    };
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, comtrtest::terminalDataRecord({0x7D, 0x40, 0x40}))));
    turn();
    ASSERT_TRUE(
        partner.send(message(s, 0x03, 0x00, comtrtest::terminalDataRecord({0x7D, 0x5B, 0x6C, 0x11}))));
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, {}))); // the turn in the next flow
    turn();
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, comtrtest::terminalDataRecord({1, 2, 3}))));
    ASSERT_EQ(kovatest::waitChild(child), 0);

    EXPECT_EQ(b->R[0], QMV_OK) << "data as long as the room";
    EXPECT_EQ(b->R[1], 3u);
    EXPECT_EQ(Bytes(b->Data[0], b->Data[0] + 3), (Bytes{0x7D, 0x40, 0x40}));
    EXPECT_EQ(b->R[2], QMV_OK) << "the turn awaited";
    EXPECT_EQ(b->R[3], 4u);
    EXPECT_EQ(Bytes(b->Data[1], b->Data[1] + 4), (Bytes{0x7D, 0x5B, 0x6C, 0x11}));
    EXPECT_EQ(b->R[4], QMV_ABEND) << "one byte more than the room";
    EXPECT_EQ(b->R[5], 2u) << "the caller's length is left";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b->R[6]), 4), "A28D");
    EXPECT_EQ(b->R[7], 0u) << "every message and its data released";
}

} // namespace
