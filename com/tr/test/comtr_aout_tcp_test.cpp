// The routed task's terminal output and its end on a real TCP/IP conversation of region A's application
// server, with a scripted terminal-owning partner: a send whose answer is awaited, a converse that returns
// the terminal's input, the last message sent while this side has the turn, and the conversation's end.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "com/tr/test/comtr_tcp.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using comiptest::message;
using kovatest::Bytes;
using kovatest::TcpPartner;

struct OutputBoard {
    uint32_t R[12];
    uint8_t Reply[8];
};

const uint8_t ERASE_SCREEN[] = {0x35, 0xC3, 0x11, 0x40, 0x40, 0xE6};
const uint8_t PLAIN_SCREEN[] = {0x31, 0xC3, 0xE7};

} // namespace

// As the routed task of terminal T001: a send, a converse, then the task's final syncpoint and end, each
// result noted.
KOVATEST_CHILD(comtr_aout) {
    auto *b = storetest::fromArg<OutputBoard>(args.at(0));
    comtrtest::HeldTerminal *held = nullptr;
    const ComDL_Handle_t h = comtrtest::routedChildTask(&held);
    KOVATEST_CHILD_CHECK(h != 0);
    std::strcpy(held->Entry.RemoteNetName, "REGIONA");
    TCA_Task &task = TasTA_MyTCA()->Task;
    ComSU_BET &bet = task.TCA_ComSUBET;

    b->R[0] = ComTR_APPCSend(ERASE_SCREEN, sizeof ERASE_SCREEN);
    uint32_t length = sizeof b->Reply;
    b->R[1] = ComTR_APPCConverse(PLAIN_SCREEN, sizeof PLAIN_SCREEN, b->Reply, &length);
    b->R[2] = length;
    b->R[3] = held->Entry.OutputMessages;
    b->R[4] = held->Entry.InputMessages;
    b->R[5] = ComTR_RoutingHandle() == h;
    // The final syncpoint: the last message (nothing pending) goes while this side has the turn.
    bet.Routing.SurrogateUse = &held->Use;
    ComTR_APPCSendLast();
    b->R[6] = held->Entry.OutputMessages;
    // Task end without the surrogate (its release is shown apart): the conversation ends in send state and
    // its handle goes.
    bet.Routing.SurrogateUse = nullptr;
    task.PrinFacility = nullptr;
    ComTR_APPCTerm(0, 0);
    b->R[7] = bet.Routing.RoutingConv;
    b->R[8] = TasTA_TheTCA->Perm.StoTA.Chain.get() != nullptr ? TasTA_TheTCA->Perm.StoTA.ChainCount : 0;

    bet = ComSU_BET{};
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    storetest::leaveTask();
    return 0;
}

namespace {

class RoutedOutputTcp : public comtrtest::RoutingTcp {};

TEST_F(RoutedOutputTcp, ScreensGoToTheTerminalsRegionAndTheEndClosesTheConversation) {
    TcpPartner partner;
    auto *b = board<OutputBoard>();
    ASSERT_NE(b, nullptr);
    const uint32_t before = comtrtest::statValue(cd_->Stats, REGCO_NUM_STAT_ITEMS);
    const StoRE_StatsItem *region = ConCO_RCAptr->ComSU_RCA.Stats;
    const uint32_t regionBefore = comtrtest::statValue(region, COMSU_STAT_ITEMS);
    // A routed output message in a flow of the routed task (the first behind the attach): type 2, then its
    // status record's control byte.
    auto output = [&](const Bytes &m, uint8_t control, const char *what) {
        ASSERT_GE(m.size(), 12u) << what;
        EXPECT_EQ(m[11] & 0x20, 0x20) << what << ": the turn goes with the output";
        const Bytes head = {0x06, 0x43, 0x80, 0x00};
        const auto at = std::search(m.begin(), m.end(), head.begin(), head.end());
        ASSERT_LE(at + 11, m.end()) << what << ": " << comtrtest::hex(m);
        EXPECT_EQ(at[10], control) << what << ": " << comtrtest::hex(m);
    };
    pid_t child = 0;
    const Bytes attach = startChild(partner, "comtr_aout", &child);
    ASSERT_FALSE(attach.empty());
    const uint16_t s = sessionOf(attach);
    output(attach, 0x85, "a send with erase");
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, comtrtest::terminalDataRecord({}))));
    output(partner.readMessage(), 0x17, "a converse");
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, comtrtest::terminalDataRecord({0x7D, 0x40, 0x40}))));
    // The last message and the end of the conversation in one flow.
    const Bytes last = partner.readMessage();
    ASSERT_GE(last.size(), 28u);
    EXPECT_EQ(Bytes(last.begin() + 16, last.begin() + 20), Bytes({0x06, 0x43, 0x80, 0x00}));
    EXPECT_EQ(last[11] & 0x01, 0x01) << "the conversation ends with it: " << comtrtest::hex(last);
    ASSERT_EQ(kovatest::waitChild(child), 0);

    EXPECT_EQ(b->R[0], QMV_OK) << "the send's answer came";
    EXPECT_EQ(b->R[1], QMV_OK);
    EXPECT_EQ(b->R[2], 3u);
    EXPECT_EQ(Bytes(b->Reply, b->Reply + 3), (Bytes{0x7D, 0x40, 0x40}));
    EXPECT_EQ(b->R[3], 2u) << "two outputs";
    EXPECT_EQ(b->R[4], 1u) << "one input";
    EXPECT_EQ(b->R[5], 1u) << "the task's routing conversation";
    EXPECT_EQ(b->R[6], 3u) << "the last message counted";
    EXPECT_EQ(b->R[7], 0u) << "the handle went";
    EXPECT_EQ(b->R[8], 0u) << "every message released";
    EXPECT_EQ(comtrtest::statValue(cd_->Stats, REGCO_NUM_STAT_ITEMS), before + 1)
        << "counted on the connection";
    EXPECT_EQ(comtrtest::statValue(region, COMSU_STAT_ITEMS), regionBefore + 1) << "and in the region";
}

} // namespace
