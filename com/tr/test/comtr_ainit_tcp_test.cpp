// The routed task's attach on a real TCP/IP conversation of region A's application server, with a
// scripted terminal-owning partner that sends the relay's first message as routing writes it and ships the
// terminal's definition when asked: the surrogate installed, taken and signed on, the first input in its
// TIOA; the task's end, which frees it and ends the conversation; and the next routed transaction, which
// reuses it.
#include "com/dl/comdl.h"
#include "com/ip/comip_conv.h"
#include "com/su/comsu_bet.h"
#include "com/tr/comtr.h"
#include "com/tr/test/comtr_tcp.h"
#include "reg/co/regco.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "ter/bm/terbm.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

namespace {

using comiptest::message;
using kovatest::Bytes;
using kovatest::TcpPartner;

struct AttachBoard {
    uint32_t R[12];
    char TermId[8];
    char Trmid[8];
    char NetName[12];
    char User[12]; // after the first attach, and (from 6) the second
    uint8_t Input[8];
};

} // namespace

// Attaches as the routed task of transaction RTR1 over the conversation, notes what the surrogate and the
// task hold, then ends the task.
KOVATEST_CHILD(comtr_ainit) {
    auto *b = storetest::fromArg<AttachBoard>(args.at(0));
    KOVATEST_CHILD_CHECK(comiptest::joinAsServer());
    KOVATEST_CHILD_CHECK(StoTA_Initialise() == QMV_OK);
    ComDL_Handle_t h = 0;
    KOVATEST_CHILD_CHECK(comiptest::allocateToPartner("RTR1", &h) == 0);
    void *eib = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(EIB), nullptr, 28, &eib) == QMV_OK);
    TCA_Task &task = TasTA_MyTCA()->Task;
    task.EIBPtr = static_cast<EIB *>(std::memset(eib, 0, sizeof(EIB)));
    std::strcpy(task.TranId, "RTR1");
    std::strcpy(task.UserId, "USERA");
    RegDC_UseControl_t *tran = nullptr;
    KOVATEST_CHILD_CHECK(RegTR_UseRun("RTR1", &tran) == QMV_OK);
    task.TranUse = tran;
    ComSU_BET &bet = task.TCA_ComSUBET;
    std::strcpy(bet.SysId, "RGB");
    bet.BackEnd = 1;
    bet.Kind = 1;

    char termId[5] = {};
    b->R[0] = ComTR_APPCInit(h, termId);
    std::memcpy(b->TermId, termId, sizeof termId);
    std::memcpy(b->Trmid, task.EIBPtr->EIBTRMID, 4);
    b->R[1] = bet.Routing.RoutingConv == h;
    RegTE_IEntry e{};
    b->R[2] = RegTE_GetRun(termId, &e);
    b->R[3] = e.RoutedInUse;
    std::memcpy(b->NetName, e.RemoteNetName, sizeof e.RemoteNetName);
    std::memcpy(b->User, e.SignedOnUser, sizeof e.SignedOnUser);
    void *data = nullptr;
    uint16_t length = 0;
    b->R[4] = TerBM_Read(bet.Routing.SurrogateUse.get(), &data, &length, TERBM_STATE_INPUT);
    b->R[5] = length;
    if (data != nullptr) std::memcpy(b->Input, data, length < sizeof b->Input ? length : sizeof b->Input);

    ComTR_APPCTerm(0, 0);
    e = RegTE_IEntry{};
    (void)RegTE_GetRun(termId, &e);
    b->R[6] = e.RoutedInUse + (e.SignedOnUser[0] != '\0' ? 10 : 0) + (bet.Routing.RoutingConv != 0 ? 100 : 0);

    // The terminal's next routed transaction reuses the surrogate: nothing is asked of the partner.
    ComDL_Handle_t h2 = 0;
    KOVATEST_CHILD_CHECK(comiptest::allocateToPartner("RTR1", &h2) == 0);
    bet.Routing = ComTR_TaskArea{};
    bet.BackEnd = 1;
    bet.Kind = 1;
    std::strcpy(task.UserId, "USERB");
    termId[0] = '\0';
    b->R[8] = ComTR_APPCInit(h2, termId);
    e = RegTE_IEntry{};
    b->R[9] = RegTE_GetRun("T001", &e) == QMV_OK && e.RoutedInUse == 1 && std::strcmp(termId, "T001") == 0;
    std::memcpy(b->User + 6, e.SignedOnUser, 6);
    ComTR_APPCTerm(0, 0);
    b->R[7] = RegTR_EndUseRun(tran);
    bet = ComSU_BET{};
    task.TranUse = nullptr;
    task.EIBPtr = nullptr;
    StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    storetest::leaveTask();
    return 0;
}

namespace {

Bytes gds(const Bytes &data) {
    Bytes r = {uint8_t((data.size() + 4) >> 8), uint8_t(data.size() + 4), 0x12, 0xFF};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

class RoutedAttachTcp : public comtrtest::RoutingTcp {
  protected:
    void SetUp() override {
        RoutingTcp::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        RegTR_IEntry tran{};
        ASSERT_EQ(RegTR_GetRun("SGON", &tran), QMV_OK);
        tran.Dynamic = 0;
        ASSERT_EQ(RegTR_InsertRun("RTR1", &tran), QMV_OK);
        ASSERT_EQ(StoTA_Initialise(), QMV_OK);
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        RoutingTcp::TearDown();
    }
    // What the terminal-owning side writes with routing's writer: the relay's first message for terminal
    // T001 (net name KOVAT001) with input, and that terminal's shipped definition.
    static void partnerMessages(Bytes *first, Bytes *definition) {
        comtrtest::HeldTerminal *held = comtrtest::holdTerminal();
        ASSERT_NE(held, nullptr);
        RegTE_IEntry &t = held->Entry;
        std::strcpy(t.Key, "T001");
        std::strcpy(t.NetName, "KOVAT001");
        t.IsShippable = 1;
        t.NumLines = 24, t.NumColumns = 80;
        t.CanStartATIs = REGTE_CANSTARTATIS_NO, t.CanStartTTIs = REGTE_CANSTARTTTIS_NO;
        TCA_Task &task = TasTA_TheTCA->Task;
        task.PrinFacility = &held->Use;
        void *eib = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(EIB), nullptr, 28, &eib), QMV_OK);
        task.EIBPtr = static_cast<EIB *>(std::memset(eib, 0, sizeof(EIB)));
        std::memcpy(task.EIBPtr->EIBTRMID, "T001", 4);
        RegDC_UseControl_t *relay = nullptr;
        ASSERT_EQ(RegCO_UseRun("RGB", &relay), QMV_OK);
        task.TCA_ComSUBET.Routing.RelayUse = relay;
        ASSERT_EQ(ComTR_XformInitIConv("RGB", COMTR_XFORM_1), 0u);
        const uint8_t input[] = {0x7D, 0x40, 0x40, 0xC1, 0xC2};
        uint8_t *m = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(ComTR_Xform13TermIOData(input, sizeof input, "RTR1", 0, COMTR_XFORM_1, 0, "RGB", 0, &m, &n),
                  0u);
        *first = Bytes(m, m + n);
        EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
        ASSERT_EQ(ComTR_Xform1BPS("RGB", "T001", &t, &m, &n), 0u);
        *definition = Bytes(m, m + n);
        EXPECT_EQ(StoTA_Deallocate(m), QMV_OK);
        task.TCA_ComSUBET.Routing.RelayUse = nullptr;
        task.PrinFacility = nullptr;
        task.EIBPtr = nullptr;
        StoRE_RegionDeallocate(eib, 0);
        EXPECT_EQ(RegCO_EndUseRun(relay), QMV_OK);
        StoRE_RegionDeallocate(held, 0);
    }
};

TEST_F(RoutedAttachTcp, TheSurrogateIsInstalledTakenGivenTheFirstInputAndReused) {
    Bytes first, definition;
    partnerMessages(&first, &definition);
    ASSERT_FALSE(HasFatalFailure());
    TcpPartner partner;
    auto *b = board<AttachBoard>();
    ASSERT_NE(b, nullptr);
    pid_t child = 0;
    const Bytes attach = startChild(partner, "comtr_ainit", &child);
    ASSERT_FALSE(attach.empty());
    const uint16_t s = sessionOf(attach);
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, gds(first))));
    // The surrogate's install asks for the terminal's definition.
    const Bytes inquiry = partner.readMessage();
    const Bytes request = {0x06, 0x43, 0x80, 0x01, 0x00, 0x00};
    EXPECT_NE(std::search(inquiry.begin(), inquiry.end(), request.begin(), request.end()), inquiry.end())
        << comtrtest::hex(inquiry);
    ASSERT_TRUE(partner.send(message(s, 0x03, 0x20, gds(definition))));
    // The flows that come until test holds for what came (at most 6): what came.
    auto until = [&](auto test) {
        std::vector<Bytes> flows;
        for (int i = 0; i < 6 && !test(flows); ++i) {
            flows.push_back(partner.readMessage());
            if (flows.back().size() < 12) break;
        }
        return flows;
    };
    auto ends = [](const Bytes &m, uint16_t session) {
        return m.size() >= 12 && sessionOf(m) == session && (m[11] & 0x01) != 0;
    };
    // The task's end deallocates the first conversation in send state; the second routed transaction comes on
    // a conversation of its own (the sessions' flows in either order).
    std::vector<Bytes> flows = until([&](const std::vector<Bytes> &f) {
        return std::any_of(f.begin(), f.end(), [&](const Bytes &m) { return ends(m, s); }) &&
               std::any_of(f.begin(), f.end(),
                           [&](const Bytes &m) { return m.size() >= 12 && sessionOf(m) != s; });
    });
    const auto other = std::find_if(flows.begin(), flows.end(),
                                    [&](const Bytes &m) { return m.size() >= 12 && sessionOf(m) != s; });
    ASSERT_NE(other, flows.end()) << "the second conversation";
    ASSERT_TRUE(std::any_of(flows.begin(), flows.end(), [&](const Bytes &m) { return ends(m, s); }))
        << "the first conversation's end";
    const uint16_t s2 = sessionOf(*other);
    ASSERT_TRUE(partner.send(message(s2, 0x03, 0x20, gds(first))));
    flows = until([&](const std::vector<Bytes> &f) { return !f.empty() && ends(f.back(), s2); });
    ASSERT_TRUE(!flows.empty() && ends(flows.back(), s2)) << "the second conversation's end";
    for (const Bytes &m : flows)
        EXPECT_EQ(std::search(m.begin(), m.end(), request.begin(), request.end()), m.end())
            << "no definition asked for: " << comtrtest::hex(m);
    ASSERT_EQ(kovatest::waitChild(child), 0);

    EXPECT_EQ(b->R[0], QMV_OK);
    EXPECT_STREQ(b->TermId, "T001");
    EXPECT_EQ(std::string(b->Trmid, 4), "T001");
    EXPECT_EQ(b->R[1], 1u) << "the task's routing conversation";
    ASSERT_EQ(b->R[2], QMV_OK) << "the surrogate is installed";
    EXPECT_EQ(b->R[3], 1u) << "and taken";
    EXPECT_STRNE(b->NetName, "") << "the relay's LU name";
    EXPECT_STREQ(b->User, "USERA") << "the task's user signed on";
    EXPECT_EQ(b->R[4], QMV_OK);
    EXPECT_GE(b->R[5], 3u) << "the first input in the TIOA";
    EXPECT_EQ(b->R[6], 0u) << "at its end the surrogate is free and signed off, the conversation gone";
    EXPECT_EQ(b->R[7], QMV_OK);
    EXPECT_EQ(b->R[8], QMV_OK) << "the second attach";
    EXPECT_EQ(b->R[9], 1u) << "took the same surrogate";
    EXPECT_STREQ(b->User + 6, "USERB") << "and signed its own user on";
}

} // namespace
