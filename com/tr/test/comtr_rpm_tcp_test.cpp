// The relay's handling of the routed task's messages on the terminal-owning side, on a real TCP/IP
// conversation of region A's application server with a scripted application-owning partner: the terminal's
// definition shipped when asked and counted, refused for a terminal that may not be shipped, a state change
// without data, and a message of no kind routing knows.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "com/tr/test/comtr_tcp.h"
#include "kon/co/conco.h"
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

// The child's results, written in the order of its steps and read by the parent after the child
// has ended.
struct RelayBoard {
    uint32_t R[10];
};

// The next message of the partner into the relay's handling: its result.
uint32_t processNext(ComDL_Handle_t h, uint32_t *pending) {
    void *m = nullptr;
    uint32_t length = 0, flags = 0;
    // A failed receive gives ~0u, which keeps it apart from the results the test expects of the
    // relay's handling.
    if (ComSU_GetFMHMessage(h, &m, &length, &flags) != QMV_OK) return ~0u;
    char next[COMTR_NEXT_TRAN_MAX + 1] = {};
    uint8_t immediate = 0;
    const uint32_t rc = ComTR_RelayProcessMessage(h, static_cast<const uint8_t *>(m), length, flags, "RGB", 0,
                                                  "RTR1", next, &immediate, pending);
    // The message is freed here and not by the relay's handling; the block count the child takes
    // at its end depends on it.
    if (m != nullptr) StoTA_Deallocate(m);
    return rc;
}

} // namespace

// The relay task of terminal T001: the partner's two requests for its definition (the second when it may
// no longer be shipped), then messages without a conversation's data.
KOVATEST_CHILD(comtr_rpm) {
    auto *b = storetest::fromArg<RelayBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(comiptest::joinAsServer());
    KOVATEST_CHILD_CHECK(StoTA_Initialise() == QMV_OK);
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 28, &eib) == QMV_OK);
    TCA_Task &task = TasTA_MyTCA()->Task;
    // The relay works from the task's EIB, so one is made in region storage and zeroed. Its
    // terminal and transaction ids are copied as four bytes without a terminator, unlike TranId
    // and SysId, which are strings.
    task.EIBPtr = static_cast<EIB *>(std::memset(eib, 0, sizeof(EIB)));
    std::memcpy(task.EIBPtr->EIBTRMID, "T001", 4);
    std::memcpy(task.EIBPtr->EIBTRNID, "RTR1", 4);
    std::strcpy(task.TranId, "RTR1");
    std::strcpy(task.TCA_ComSUBET.SysId, "RGB");
    RegDC_UseControl_t *use = nullptr;
    KOVATEST_CHILD_CHECK(RegTE_UseRun("T001", &use) == QMV_OK);
    task.PrinFacility = use;
    // A reference to the entry behind the use control, not a copy: the child sees the shipped mark
    // the relay sets there, and the relay sees the change to IsShippable below.
    RegTE_IEntry &t = *reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
    ComDL_Handle_t h = 0;
    KOVATEST_CHILD_CHECK(comiptest::allocateToPartner("RTR1", &h) == 0);

    // Starts at 9 so that the 0 expected later must have been written by the call.
    uint32_t pending = 9;
    b->R[0] = processNext(h, &pending);
    b->R[1] = pending;
    b->R[2] = t.RemoteShipped;
    // Cleared after the first request has been answered and before the second is read, so the
    // timing of the partner's second send does not matter.
    t.IsShippable = 0;
    b->R[3] = processNext(h, &pending);
    char next[COMTR_NEXT_TRAN_MAX + 1] = {};
    uint8_t immediate = 0;
    const uint8_t garbage[] = {1, 2, 3};
    // Without data the flags alone decide: a deallocated conversation ends the relay, while a bare
    // change of turn in the next call is no error.
    b->R[4] = ComTR_RelayProcessMessage(h, nullptr, 0, COMSU_RCV_DEALLOCATED, "RGB", 0, "RTR1", next,
                                        &immediate, &pending);
    b->R[5] = ComTR_RelayProcessMessage(h, nullptr, 0, COMSU_RCV_SEND, "RGB", 0, "RTR1", next, &immediate,
                                        &pending);
    b->R[6] = ComTR_RelayProcessMessage(h, garbage, sizeof garbage, COMSU_RCV_DATA | COMSU_RCV_SEND, "RGB", 0,
                                        "RTR1", next, &immediate, &pending);
    // Counted before the clean-up below, since StoTA_Terminate would end the task's storage and
    // hide a message left behind.
    b->R[7] = TasTA_TheTCA->Perm.StoTA.Chain.get() != nullptr ? TasTA_TheTCA->Perm.StoTA.ChainCount : 0;

    ComDL_DestroyHandle(h);
    // The task lets go of its terminal before the use is ended, so that it does not keep pointing
    // at a use it no longer holds.
    task.PrinFacility = nullptr;
    RegTE_EndUseRun(use);
    task.EIBPtr = nullptr;
    task.TCA_ComSUBET = ComSU_BET{};
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    storetest::leaveTask();
    return 0;
}

namespace {

class RelayMessagesTcp : public comtrtest::RoutingTcp {
  protected:
    void SetUp() override {
        RoutingTcp::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // checked here before the region is used.
        ASSERT_FALSE(HasFatalFailure());
        RegTE_IEntry t{};
        std::strcpy(t.NetName, "KOVAT001");
        // The first request needs a shippable terminal. The entry is inserted before the child
        // starts, because the child takes its use of T001 at once.
        t.IsShippable = 1;
        t.NumLines = 24, t.NumColumns = 80;
        t.CanStartATIs = REGTE_CANSTARTATIS_NO, t.CanStartTTIs = REGTE_CANSTARTTTIS_NO;
        ASSERT_EQ(RegTE_InsertRun("T001", &t), QMV_OK);
    }
};

TEST_F(RelayMessagesTcp, TheDefinitionIsShippedWhenAskedAndCounted) {
    TcpPartner partner;
    auto *b = board<RelayBoard>();
    ASSERT_NE(b, nullptr);
    const StoRE_StatsItem *region = ConCO_RCAptr->ComSU_RCA.Stats;
    // Both counters are read before the child runs and must rise by exactly one, although two
    // requests are sent: the refused one is not counted. An item that is missing reads ~0, and ~0
    // + 1 is 0, so the comparison fails then too.
    const uint32_t shipped = comtrtest::statValue(cd_->Stats, REGCO_NUM_STAT_ITEMS, 0x30023u);
    const uint32_t regionShipped = comtrtest::statValue(region, COMSU_STAT_ITEMS, 0x30023u);
    testing::internal::CaptureStderr();
    pid_t child = 0;
    const Bytes attach = startChild(partner, "comtr_rpm", &child);
    ASSERT_FALSE(attach.empty());
    const uint16_t s = sessionOf(attach);
    // A GDS record of 10 bytes: two of length, the id 12 FF, and a six-byte routing header whose
    // type 1 asks for the definition.
    const Bytes request = {0, 10, 0x12, 0xFF, 0x06, 0x43, 0x80, 0x01, 0x00, 0x00};
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, request)));
    const Bytes definition = partner.readMessage();
    ASSERT_GE(definition.size(), 12u);
    EXPECT_EQ(definition[11] & 0x20, 0x20) << "with the turn";
    // What follows the first 16 bytes is the routed message itself, which is what the classifier
    // expects to see.
    const Bytes body(std::min(definition.end(), definition.begin() + 16), definition.end());
    EXPECT_EQ(body.size(), COMTR_BPS_LENGTH) << comtrtest::hex(definition);
    EXPECT_EQ(ComTR_Xform24Classify(body.data(), uint32_t(body.size())), COMTR_KIND_TERMDEF);
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, request)));
    // The child must have ended before its board, the counters and the captured messages are read.
    ASSERT_EQ(kovatest::waitChild(child), 0);
    const std::string lines = testing::internal::GetCapturedStderr();

    EXPECT_EQ(b->R[0], 0u) << lines;
    EXPECT_EQ(b->R[1], 0u) << "the partner keeps the turn";
    EXPECT_EQ(b->R[2], 1u) << "the terminal is marked shipped";
    EXPECT_EQ(comtrtest::statValue(cd_->Stats, REGCO_NUM_STAT_ITEMS, 0x30023u), shipped + 1);
    EXPECT_EQ(comtrtest::statValue(region, COMSU_STAT_ITEMS, 0x30023u), regionShipped + 1);
    EXPECT_EQ(b->R[3], uint32_t(COMTR_RC_NOT_SHIPPABLE)) << "a terminal that may not be shipped";
    EXPECT_NE(lines.find("QMV028013E"), std::string::npos) << lines;
    EXPECT_EQ(b->R[4], uint32_t(COMTR_RC_ENDED)) << "the partner ended without data";
    EXPECT_EQ(b->R[5], 0u) << "a turn without data";
    EXPECT_EQ(b->R[6], uint32_t(COMTR_RC_NOT_READ)) << "no kind routing knows";
    EXPECT_NE(lines.find("QMV028015E"), std::string::npos) << lines;
    EXPECT_EQ(b->R[7], 0u) << "every message released";
}

} // namespace
