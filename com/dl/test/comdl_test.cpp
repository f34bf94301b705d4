// The conversation layer in a region of its own, as an application server has it: the common codes of both
// mappers row by row, the state query and its refinement, the verbs each provider offers, the handle pool and
// a process's handles, the default SNA mode, the dump with the principal's password hidden, and the check.
#include "com/dl/comdl.h"
#include "com/dl/test/comdl_region.h"

#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "platform/wexa/wexa.h"
#include "reg/co/regco.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "reg/dc/test/regdc_region.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"
#include "test/support/kovatest.h"
#include "inf/du/test/dumpfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Has to equal the MaxServer=3 that ConversationRegion::SetUp starts the region with; the pool
// sizes expected below are worked out from it.
constexpr uint16_t MAX_SERVER = 3;

class Conversations : public comdltest::ConversationRegion {
  protected:
    void SetUp() override {
        ConversationRegion::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this test the
        // lines below would go through hcb() with no handle made.
        ASSERT_FALSE(HasFatalFailure());
        std::strcpy(hcb().RemoteSysId, "RGB");
        std::strcpy(hcb().TransId, "CPMI");
    }
    static std::string abend() {
        // The text is built in a local buffer; returning a std::string copies it out before the
        // buffer goes.
        char code[6];
        return SupER_AbToStr(code, TasTA_MyTCA()->Perm.AbendInfo.LatestAbend);
    }
    // Finds the pool through the region control area itself, as ComDL_Section is declared in the
    // layer's internal header, which this test does not include.
    static StoRE_QCPool *pool() {
        return static_cast<StoRE_QCPool *>(
            reinterpret_cast<ComDL_RCA_t *>(ConCO_RCAptr->ComDL_RCA)->HandlePool.get());
    }
};

// One line of a mapper's table. The mappers take the provider's code in a word and leave the sub
// code in the same word, so in and sub are that word before and after the call, and primary is the
// returned value.
struct MapRow {
    uint32_t in, primary, sub;
    const char *message; // a word the console shows, or null for none
};

} // namespace

TEST_F(Conversations, InRegionProviderResultsMapToTheirPrimaryCodes) {
    const MapRow rows[] = {
        {COMDL_UNSUCCESSFUL, QMV_OK, COMDL_UNSUCCESSFUL, nullptr},
        {COMDL_WARNING, QMV_OK, 0, "QMV043001"},
        {COMDL_NO_SESSION, COMDL_ALLOCATE_FAILURE, COMDL_NO_SESSION, nullptr},
        {COMDL_ALLOCATE_FAILED, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED, nullptr},
        {COMDL_UNUSABLE, COMDL_CONV_UNUSABLE, COMDL_UNUSABLE, "QMV043002E"},
        {COMDL_INVALID_CONVID, COMDL_PARAMETER_ERROR, COMDL_INVALID_CONVID, nullptr},
        {COMDL_INVALID_MODE, COMDL_PARAMETER_ERROR, COMDL_INVALID_MODE, nullptr},
        {COMDL_INVALID_PARAMETER, COMDL_PARAMETER_ERROR, COMDL_INVALID_PARAMETER, nullptr},
        {COMDL_SYNCLEVEL_NOT_SUPPORTED, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_NOT_SUPPORTED, nullptr},
        {COMDL_SYNCLEVEL_REJECTED, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_REJECTED, nullptr},
        {COMDL_STATE_CHECK, COMDL_STATE_ERROR, COMDL_STATE_CHECK, nullptr},
        {COMDL_PURGED, COMDL_LOCAL_FAILURE, COMDL_PURGED, nullptr},
        {COMDL_NOT_INITIALISED, COMDL_LOCAL_FAILURE, COMDL_NOT_INITIALISED, nullptr},
        {COMDL_PROVIDER_FAILED, COMDL_CONV_FAILURE, COMDL_CONNECTION_FAILED, nullptr},
        {0x10086021u, COMDL_CONV_FAILURE, 0x10086021u, nullptr},
        {0x084B6031u, COMDL_CONV_FAILURE, 0x084B6031u, nullptr},
        {0x084C0000u, COMDL_CONV_FAILURE, 0x084C0000u, nullptr},
        {0x080F6051u, COMDL_CONV_FAILURE, 0x080F6051u, nullptr},
        {0x08640000u, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x08640001u, COMDL_CONV_FAILURE, 0x08640001u, nullptr},
        {0x08640002u, COMDL_CONV_FAILURE, 0x08640002u, nullptr},
        {0x10086031u, COMDL_CONV_FAILURE, 0x10086031u, nullptr},
        {0x10086032u, COMDL_CONV_FAILURE, 0x10086032u, nullptr},
        {0x10086034u, COMDL_CONV_FAILURE, 0x10086034u, nullptr},
        {0x10086041u, COMDL_CONV_FAILURE, 0x10086041u, nullptr},
        {COMDL_CONNECTION_FAILED, COMDL_CONV_FAILURE, COMDL_CONNECTION_FAILED, nullptr},
        {COMDL_DEALLOCATED_NORMAL, COMDL_DEALLOCATED, COMDL_DEALLOCATED_NORMAL, nullptr},
        {0x08240000u, COMDL_BACKED_OUT, 0x08240000u, nullptr},
        {0x08890000u, COMDL_PROGRAM_ERROR, 0x08890000u, nullptr},
    };
    for (const MapRow &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in);
        // sub goes in as the provider's code and is overwritten by the mapper. Most rows get their
        // own code back; COMDL_WARNING comes back as 0 and COMDL_PROVIDER_FAILED as
        // COMDL_CONNECTION_FAILED.
        uint32_t sub = r.in, primary = 1;
        const std::string text = said([&] { primary = ComDL_IntProtToDL(handle_, &sub); });
        EXPECT_EQ(primary, r.primary);
        EXPECT_EQ(sub, r.sub);
        // A message has to name the remote system too, the RGB that SetUp put in the handle. Rows
        // without a message must leave the console empty, so a new log line in the mapper fails
        // here.
        if (r.message != nullptr) {
            EXPECT_NE(text.find(r.message), std::string::npos) << text;
            EXPECT_NE(text.find("RGB"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
    // Codes the mapper has no primary code for end the task with A43B instead of returning. The
    // abend is caught inside said(), so the message written on the way can still be read
    // afterwards.
    for (uint32_t unknown : {uint32_t(COMDL_VERB_NOT_SUPPORTED), uint32_t(COMDL_TRAN_STATE_CHECK),
                             uint32_t(COMDL_PROTOCOL_ERROR), 0x12345u}) {
        SCOPED_TRACE(testing::Message() << std::hex << unknown);
        uint32_t sub = unknown;
        const std::string text =
            said([&] { EXPECT_TRUE(kovatest::abends([&] { ComDL_IntProtToDL(handle_, &sub); })); });
        EXPECT_EQ(abend(), "A43B");
        EXPECT_NE(text.find("QMV043004E"), std::string::npos) << text;
    }
}

TEST_F(Conversations, ExecutiveStatusesMapToTheirPrimaryCodesAndSubCodes) {
    // Several statuses share one result: 0x7601A012, 0x7601A013, 0x7601A04B, 0x7601A04C and
    // 0x7601A04F all become COMDL_CONV_FAILURE with 0x08640000. Unlike the table for the other
    // mapper, no status comes back as its own sub code, apart from zero.
    const MapRow rows[] = {
        {0, QMV_OK, 0, nullptr},
        {0x7601A001u, COMDL_ALLOCATE_FAILURE, COMDL_NO_SESSION, nullptr},
        {0x7601A003u, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED, nullptr},
        {0x7601A004u, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED, nullptr},
        {0x7601A007u, COMDL_ALLOCATE_FAILURE, COMDL_ALLOCATE_FAILED, nullptr},
        {0x7601A002u, COMDL_CONV_FAILURE, 0x10086034u, nullptr},
        {0x7601A005u, COMDL_CONV_FAILURE, 0x10086031u, nullptr},
        {0x7601A006u, COMDL_CONV_FAILURE, 0x10086032u, nullptr},
        {0x7601A008u, COMDL_CONV_FAILURE, 0x080F6051u, nullptr},
        {0x7601A00Au, COMDL_CONV_FAILURE, 0x10086041u, nullptr},
        {0x7601A00Bu, COMDL_CONV_FAILURE, 0x084C0000u, nullptr},
        {0x7601A00Cu, COMDL_CONV_FAILURE, 0x084B6031u, nullptr},
        {0x7601A00Du, COMDL_CONV_FAILURE, 0x10086021u, nullptr},
        {0x7601A027u, COMDL_CONV_FAILURE, 0x10086021u, nullptr},
        {0x7601A010u, COMDL_CONV_FAILURE, 0xA0000100u, nullptr},
        {0x7601A011u, COMDL_CONV_FAILURE, 0xA0000100u, nullptr},
        {0x7601A049u, COMDL_CONV_FAILURE, 0xA0000100u, nullptr},
        {0x7601A04Au, COMDL_CONV_FAILURE, 0xA0000100u, nullptr},
        {0x7601A012u, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x7601A013u, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x7601A04Bu, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x7601A04Cu, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x7601A04Fu, COMDL_CONV_FAILURE, 0x08640000u, nullptr},
        {0x7601A014u, COMDL_CONV_FAILURE, 0x08640001u, nullptr},
        {0x7601A04Du, COMDL_CONV_FAILURE, 0x08640001u, nullptr},
        {0x7601A015u, COMDL_CONV_FAILURE, 0x08640002u, nullptr},
        {0x7601A04Eu, COMDL_CONV_FAILURE, 0x08640002u, nullptr},
        {0x7601A00Fu, COMDL_BACKED_OUT, 0x08240000u, nullptr},
        {0x7601A045u, COMDL_BACKED_OUT, 0x08240000u, nullptr},
        {0x7601A016u, COMDL_DEALLOCATED, COMDL_DEALLOCATED_NORMAL, nullptr},
        {0x7601A02Fu, COMDL_PROGRAM_ERROR, 0x08890000u, nullptr},
        {0x7601A030u, COMDL_PROGRAM_ERROR, 0x08890000u, nullptr},
        {0x7601A009u, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_NOT_SUPPORTED, nullptr},
        {0x7601A01Cu, COMDL_PARAMETER_ERROR, COMDL_INVALID_CONVID, nullptr},
        {0x7601A021u, COMDL_PARAMETER_ERROR, COMDL_INVALID_MODE, nullptr},
        {0x7601A020u, COMDL_PARAMETER_ERROR, COMDL_INVALID_PARAMETER, nullptr},
        {0x7601A062u, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_REJECTED, nullptr},
        {0x7601A063u, COMDL_PARAMETER_ERROR, COMDL_SYNCLEVEL_REJECTED, nullptr},
        {0x7601A023u, COMDL_STATE_ERROR, COMDL_STATE_CHECK, nullptr},
        {0x7601A032u, COMDL_STATE_ERROR, COMDL_STATE_CHECK, nullptr}, // no conversation: state reset
        {0x7601A048u, COMDL_CONV_UNUSABLE, COMDL_UNUSABLE, "QMV043002E"},
        {0x7601A024u, QMV_OK, 0, "QMV043001"},
        {0x7601A052u, QMV_OK, COMDL_UNSUCCESSFUL, nullptr},
    };
    // A new handle is all zero, so the protocol is set by hand. It is the one for which
    // ComDL_SendData picks this mapper over ComDL_IntProtToDL.
    hcb().Protocol = COMDL_PROTOCOL_WEXA;
    // Shared by the table and by the list of logged statuses after it, which differ only in the
    // status and so need no rows of their own.
    auto check = [&](const MapRow &r) {
        SCOPED_TRACE(testing::Message() << std::hex << r.in);
        uint32_t code = r.in, primary = 1;
        const std::string text = said([&] { primary = ComDL_IntWexatoDL(handle_, &code); });
        EXPECT_EQ(primary, r.primary);
        EXPECT_EQ(code, r.sub);
        if (r.message != nullptr) {
            EXPECT_NE(text.find(r.message), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    };
    for (const MapRow &r : rows)
        check(r);
    // These give the same two codes as 0x7601A020 in the table, but that one is silent and these
    // must write QMV043003E. Moving a status between the two groups changes what the console
    // shows, not what the caller gets.
    for (uint32_t logged : {0x7601A01Au, 0x7601A01Bu, 0x7601A01Du, 0x7601A01Eu, 0x7601A01Fu, 0x7601A022u,
                            0x7601A025u, 0x7601A026u, 0x7601A028u, 0x7601A029u, 0x7601A02Bu})
        check({logged, COMDL_PARAMETER_ERROR, COMDL_INVALID_PARAMETER, "QMV043003E"});
    struct Abend {
        uint32_t status;
        const char *code;
    };
    // Statuses that end the task rather than map. They fall in two groups by abend code, A43B and
    // A43D, and each group has its own message.
    for (const Abend &a : {Abend{0x7601A00Eu, "A43B"}, Abend{0x7601A064u, "A43B"}, Abend{0x7601A000u, "A43B"},
                           Abend{0x7601A017u, "A43B"}, Abend{0x7601A061u, "A43B"}, Abend{0x7601A038u, "A43D"},
                           Abend{0x7601A058u, "A43D"}}) {
        SCOPED_TRACE(testing::Message() << std::hex << a.status);
        uint32_t code = a.status;
        const std::string text =
            said([&] { EXPECT_TRUE(kovatest::abends([&] { ComDL_IntWexatoDL(handle_, &code); })); });
        EXPECT_EQ(abend(), a.code);
        // The fourth character of the abend code picks the message: for 0x7601A038 the code is
        // A43D, so QMV043007E is looked for; for 0x7601A00E it is A43B, so QMV043004E.
        EXPECT_NE(text.find(a.code[3] == 'D' ? "QMV043007E" : "QMV043004E"), std::string::npos) << text;
        // The mapper must not touch the caller's word before it abends, so the status that caused
        // the abend is still there to be seen.
        EXPECT_EQ(code, a.status) << "unchanged";
    }
}

TEST_F(Conversations, TheStateQueryAndTheRefinementOfAStateError) {
    // sub starts at 7 so that the zero expected below proves the query wrote it.
    uint32_t state = 0, sub = 7;
    EXPECT_EQ(ComDL_ExtractState(handle_, &state, &sub), QMV_OK) << "no conversation: nobody is asked";
    EXPECT_EQ(state, COMDL_STATE_RESET);
    EXPECT_EQ(sub, 0u);
    // The executive's conversations answer state 1; a sync-level-3 one on a thread with no transaction is
    // not asked at all.
    const std::string log = region_.dataPath() + "/wexa.log";
    kovatest::ScopedEnv env("KOVA_WEXA_LOG", log.c_str());
    wexa_Reset();
    hcb().Protocol = COMDL_PROTOCOL_WEXA;
    // From here ConvId is not zero, so the query can no longer answer reset by itself and has to
    // go to the provider the protocol names.
    ASSERT_EQ(wexa_CreateConvId(&hcb().ConvId), 0u);
    hcb().SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
    EXPECT_EQ(ComDL_ExtractState(handle_, &state, &sub), QMV_OK);
    EXPECT_EQ(state, 1u);
    hcb().SyncLevel = COMDL_SYNCLEVEL_SYNCPOINT;
    // The log's length is the proof: if it is the same after the query, the executive was not
    // called. endConversation in comdl_handles.cpp makes the same exception for a syncpoint
    // conversation on a thread without a transaction.
    const size_t asked = kovatest::readFile(log).size();
    EXPECT_EQ(ComDL_ExtractState(handle_, &state, &sub), QMV_OK);
    EXPECT_EQ(kovatest::readFile(log).size(), asked) << "not asked";
    EXPECT_EQ(said([&] { EXPECT_EQ(ComDL_SetStateError(handle_), COMDL_STATE_CHECK); }), "");
    // An id that names no TCP/IP conversation block: the query fails, and the refinement gives the plain
    // check.
    hcb().Protocol = COMDL_PROTOCOL_TCPIP;
    // The sync level goes back to confirm so that the syncpoint exception plays no part, while
    // ConvId keeps the executive's id, which is what makes it a wrong one for TCP/IP.
    hcb().SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
    EXPECT_EQ(ComDL_ExtractState(handle_, &state, &sub), COMDL_PARAMETER_ERROR);
    EXPECT_EQ(sub, COMDL_INVALID_CONVID);
    EXPECT_EQ(ComDL_SetStateError(handle_), COMDL_STATE_CHECK);
    hcb().Protocol = COMDL_PROTOCOL_SNA;
    EXPECT_EQ(ComDL_ExtractState(handle_, &state, &sub), COMDL_LOCAL_FAILURE) << "SNA is not set up";
    // The handle stops naming the conversation before the executive is reset, so nothing run later
    // can ask about an id that has gone.
    hcb().ConvId = 0;
    wexa_Reset();
}

// A PIP list no provider can read is refused before a provider sees it, with the message that names the
// item: one in another form (its reserved words not zero, as where an 8-byte item is read as this one), one
// without data, one more than an attach carries, one that makes the list too long; on either provider.
TEST_F(Conversations, APipListNoProviderCanReadIsRefusedBeforeAProviderSeesIt) {
    const std::string log = region_.dataPath() + "/wexa.log";
    kovatest::ScopedEnv env("KOVA_WEXA_LOG", log.c_str());
    wexa_Reset();
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    // Holds COMDL_PIP_BYTES_MAX bytes, more than the COMDL_PIP_BYTES_MAX - 15 that tooLong
    // declares, so that item has real data for its whole length and only the list's total is over.
    static const std::vector<uint8_t> big(COMDL_PIP_BYTES_MAX, 0);
    const ComDL_PipItem_t good = {4, {}, bytes};
    ComDL_PipItem_t otherForm = good;
    otherForm.Reserved[1] = 0x1234;
    // The head's 4 bytes, the first item's 8, this one's 4 and its data: one byte beyond the most.
    const ComDL_PipItem_t tooLong = {uint16_t(COMDL_PIP_BYTES_MAX - 15), {}, big.data()};
    struct Row {
        uint32_t type;
        std::vector<ComDL_PipItem_t> items;
        // The message counts items from 1, so the second item of a list is variable 2. The row
        // with COMDL_PIP_MAX + 1 good items expects the first one over the limit, variable 17, and
        // so holds for a limit of 16; the text has to change with the constant.
        const char *which; // the variable the message names
    };
    const Row rows[] = {
        {COMSU_CDTYPE_WEXATCP, {good, otherForm}, "variable 2"},
        {COMSU_CDTYPE_KOVATCP, {otherForm}, "variable 1"},
        {COMSU_CDTYPE_WEXATCP, {good, {3, {}, nullptr}}, "variable 2"},
        {COMSU_CDTYPE_WEXATCP, std::vector<ComDL_PipItem_t>(COMDL_PIP_MAX + 1, good), "variable 17"},
        {COMSU_CDTYPE_KOVATCP, {good, tooLong}, "variable 2"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.which);
        RegCO_IEntry cd{};
        std::strcpy(cd.Key, "WXB");
        cd.ConnectionType = r.type;
        ComDL_Attributes_t a{};
        std::strcpy(a.PartnerName, "WXB");
        std::strcpy(a.TransId, "CPMI");
        a.SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
        a.SecurityLevel = COMDL_SECURITYLEVEL_NONE;
        uint32_t sub = 0, rc = 0;
        const std::string text = said([&] {
            rc = ComDL_Allocate(&cd, handle_, &a, 1, uint32_t(r.items.size()), r.items.data(), &sub);
        });
        EXPECT_EQ(rc, COMDL_PARAMETER_ERROR);
        EXPECT_EQ(sub, COMDL_INVALID_PARAMETER);
        EXPECT_NE(text.find("QMV043037E"), std::string::npos) << text;
        EXPECT_NE(text.find("WXB"), std::string::npos) << text;
        EXPECT_NE(text.find(r.which), std::string::npos) << text;
        EXPECT_EQ(text.find("QMV030100E"), std::string::npos) << text;
        // The rows share one handle, so each must leave it without a conversation for the next one
        // to start from the same state.
        EXPECT_EQ(hcb().ConvId, 0u) << "no provider's conversation";
    }
    // Read once after the loop, so one search covers all the rows. It can only speak for the
    // executive; for the COMSU_CDTYPE_KOVATCP rows the zero ConvId above is the evidence.
    EXPECT_EQ(kovatest::readFile(log).find("wexa_Allocate"), std::string::npos)
        << "the executive never saw one";
    wexa_Reset();
}

TEST_F(Conversations, VerbsOnlySomeProvidersOffer) {
    struct Row {
        uint32_t protocol;
        ComDL_Verb verb;
        bool offered;
    };
    // The answer depends on the pair, not on the verb alone: preparing for a syncpoint is refused
    // for SNA and offered for the executive. The handle has no conversation here, so the protocol
    // has to be enough to decide.
    for (const Row &r :
         {Row{COMDL_PROTOCOL_TCPIP, COMDL_VERB_CONFIRM, false},
          Row{COMDL_PROTOCOL_RPC, COMDL_VERB_CONFIRM, false},
          Row{COMDL_PROTOCOL_RPC, COMDL_VERB_REQUEST_TO_SEND, false},
          Row{COMDL_PROTOCOL_SNA, COMDL_VERB_SEND_ERROR, true},
          Row{COMDL_PROTOCOL_WEXA, COMDL_VERB_CONFIRMED, true},
          Row{COMDL_PROTOCOL_SNA, COMDL_VERB_PREPARE_FOR_SYNCPOINT, false},
          Row{COMDL_PROTOCOL_WEXA, COMDL_VERB_PREPARE_FOR_SYNCPOINT, true},
          Row{COMDL_PROTOCOL_TCPIP, COMDL_VERB_SEND, true}, Row{COMDL_PROTOCOL_RPC, COMDL_VERB_FREE, true}}) {
        hcb().Protocol = r.protocol;
        uint32_t sub = 0;
        const uint32_t rc = ComDL_VerbOffered(handle_, r.verb, &sub);
        EXPECT_EQ(rc, r.offered ? QMV_OK : COMDL_NOT_SUPPORTED) << r.protocol << " " << r.verb;
        // A refusal is the same pair that ComDL_Confirmed gives for a protocol without the verb:
        // COMDL_NOT_SUPPORTED returned and COMDL_VERB_NOT_SUPPORTED as the sub code.
        EXPECT_EQ(sub, r.offered ? 0u : COMDL_VERB_NOT_SUPPORTED);
    }
}

TEST_F(Conversations, HandlesComeFromTheRegionsPoolAndGoBack) {
    StoRE_QCPool *p = pool();
    ASSERT_NE(p, nullptr);
    // The sizes ComDL_RegionInit asked for: 30 cells at first and 3 for each growth.
    EXPECT_EQ(p->Initial, 10u * MAX_SERVER);
    EXPECT_EQ(p->Growth, MAX_SERVER);
    const ComDL_RCA_t &s = *reinterpret_cast<const ComDL_RCA_t *>(ConCO_RCAptr->ComDL_RCA);
    EXPECT_EQ(std::string(s.Eyecatcher, 8), "QMV43RCA");
    EXPECT_EQ(s.Initialised, 1u);
    ComDL_THA *area = ComDL_MyArea();
    EXPECT_EQ(std::string(area->Eyecatcher, 8), "QMV43THA");
    // The fixture's handle is the only one so far, so it must be the head of the chain.
    EXPECT_EQ(area->Handles.get(), &hcb());

    // More handles than the first segment holds: the pool grows, and each is zeroed and chained newest first.
    std::vector<ComDL_Handle_t> more(10u * MAX_SERVER + 2);
    // These 32 and the fixture's own make 33 cells out at once against the 30 of the first
    // segment, so the pool has to grow before the loop ends.
    for (ComDL_Handle_t &h : more) {
        ASSERT_EQ(ComDL_CreateHandle(&h), QMV_OK);
        EXPECT_EQ(ComDL_HCB(h)->ConvId, 0u);
        EXPECT_EQ(ComDL_MyArea()->Handles.get(), ComDL_HCB(h));
    }
    EXPECT_GT(p->Segments, 1u);
    // A handle without a conversation stays chained; one with a conversation is ended and goes back.
    ComDL_DestroyHandle(more[0]);
    // ComDL_DestroyHandle returns early when ConvId is 0, before it reaches freeCell, so the cell
    // has to be found again by walking the chain.
    bool chained = false;
    for (ComDL_HCB_t *b = area->Handles.get(); b != nullptr; b = b->Next.get())
        chained |= b == ComDL_HCB(more[0]);
    EXPECT_TRUE(chained);
    wexa_Reset();
    ComDL_HCB(more[1])->Protocol = COMDL_PROTOCOL_WEXA;
    // At this level endConversation calls the executive without looking for a transaction; at
    // syncpoint level, on this thread, it would leave the conversation alone.
    ComDL_HCB(more[1])->SyncLevel = COMDL_SYNCLEVEL_CONFIRM;
    ASSERT_EQ(wexa_CreateConvId(&ComDL_HCB(more[1])->ConvId), 0u);
    ComDL_DestroyHandle(more[1]);
    // The cell belongs to the pool again, so it is only compared by address and its contents are
    // not read.
    chained = false;
    for (ComDL_HCB_t *b = area->Handles.get(); b != nullptr; b = b->Next.get())
        chained |= b == ComDL_HCB(more[1]);
    EXPECT_FALSE(chained);
    // The principal block: its conversation ended and it is zeroed, without the pool.
    area->BackEndPrincipal.Protocol = COMDL_PROTOCOL_WEXA;
    // The principal block is part of the handle area and not a pool cell. freeCell knows it by its
    // address and zeroes it in place; handing it to the pool would let a later handle be made
    // inside the area.
    area->BackEndPrincipal.SyncLevel = COMDL_SYNCLEVEL_NONE;
    ASSERT_EQ(wexa_CreateConvId(&area->BackEndPrincipal.ConvId), 0u);
    std::strcpy(area->BackEndAttributes.UserId, "USER1");
    ComDL_DestroyHandle(RegionWord(&area->BackEndPrincipal));
    EXPECT_EQ(area->BackEndPrincipal.ConvId, 0u);
    // The attributes are a separate block, wiped together with the principal so that one
    // conversation's user does not remain for the next.
    EXPECT_EQ(area->BackEndAttributes.UserId[0], '\0');
    // Every handle back: the pool's segments beyond the newest are released.
    ComDL_DestroyAllHandles();
    // This also takes the cells that ComDL_DestroyHandle leaves chained for want of a
    // conversation, such as more[0] and the fixture's handle.
    EXPECT_EQ(area->Handles.get(), nullptr);
    // The fixture's cell went back with the others, so hcb() must not be used until a new handle
    // is made.
    handle_ = 0;
    ASSERT_EQ(ComDL_CreateHandle(&handle_), QMV_OK) << "the pool still serves";
    wexa_Reset();
}

TEST_F(Conversations, TheDumpHidesThePrincipalsPasswordAndTheCheckFindsADamagedSection) {
    ComDL_THA *area = ComDL_MyArea();
    std::strcpy(area->BackEndAttributes.Password, "PW");
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(ComDL_Dump(1), 0u);
    EXPECT_EQ(ComDL_Dump(0), 0u);
    std::vector<uint16_t> ids;
    for (const dumptest::Record &r : dir.records()) {
        ids.push_back(r.Id);
        if (r.Id == 0x0BDC) {
            ASSERT_EQ(r.Data.size(), sizeof(ComDL_THA));
            ComDL_THA seen;
            // The record is plain bytes, so it is copied into a real ComDL_THA before its fields
            // are read. The copy in the dump must show ten question marks where the area holds PW.
            std::memcpy(static_cast<void *>(&seen), r.Data.data(), sizeof seen);
            EXPECT_EQ(std::string(seen.BackEndAttributes.Password), "??????????");
        }
        // These lengths are part of the dump's form: a change in the size of either record has to
        // be made here as well.
        if (r.Id == 0x0BDD || r.Id == 0x0BDA) {
            EXPECT_EQ(r.Data.size(), r.Id == 0x0BDD ? 92u : 28u);
        }
    }
    // Both calls write to the same dump, so the list is their records together, in order. A record
    // added, dropped or moved by ComDL_Dump shows up here.
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x0BDB, 0x0BDC, 0x0BDD, 0x0BDE, 0x0BD9, 0x0BDA, 0x0BDF}));
    EXPECT_STREQ(area->BackEndAttributes.Password, "PW") << "the area itself is not changed";

    EXPECT_EQ(said([] { EXPECT_EQ(ComDL_Introspect(0), 0u); }), "");
    auto *s = reinterpret_cast<ComDL_RCA_t *>(ConCO_RCAptr->ComDL_RCA);
    // One changed byte is enough, since ComDL_Introspect compares all eight characters of the
    // eyecatcher with QMV43RCA.
    s->Eyecatcher[0] = 'X';
    const std::string text = said([] { EXPECT_EQ(ComDL_Introspect(0), COMDL_ECHECK); });
    EXPECT_NE(text.find("QMV043005E"), std::string::npos) << text;
    s->Eyecatcher[0] = 'Q';
}

TEST_F(Conversations, TheDefaultModeIsTheFirstTenCharactersAndAServiceModeIsWarned) {
    // The handles go back first because ComDL_RegionCleanUp below ends the pool their cells come
    // from; a cell still chained would point into storage that has gone.
    ComDL_DestroyAllHandles();
    handle_ = 0;
    struct Row {
        const char *value, *mode;
        bool service;
    };
    // The first value has twelve characters and loses the last two; the second has eight, is kept
    // whole and is one of the two service names.
    for (const Row &r : {Row{"ABCDEFGHIJKL", "ABCDEFGHIJ", false}, Row{"SNASVCMG", "SNASVCMG", true}}) {
        SCOPED_TRACE(r.value);
        // ComDL_RegionInit is where the variable is read, so each row ends the region state, sets
        // the variable and builds the state again. The last row leaves it built for TearDown.
        ComDL_RegionCleanUp();
        kovatest::ScopedEnv env("KOVA_SNA_DEFAULT_MODE", r.value);
        const std::string text = said([] { ComDL_RegionInit(); });
        const auto *s = reinterpret_cast<const ComDL_RCA_t *>(ConCO_RCAptr->ComDL_RCA);
        EXPECT_STREQ(s->DefaultSNAMode, r.mode);
        EXPECT_NE(text.find("QMV043015"), std::string::npos) << text;
        // Comparing the search result with the flag checks both ways: the warning must be there
        // for SNASVCMG and must be absent for the ordinary mode.
        EXPECT_EQ(text.find("QMV043016") != std::string::npos, r.service) << text;
    }
}
