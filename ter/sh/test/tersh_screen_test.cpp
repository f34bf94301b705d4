// Screens that converse with a real client: the region's own SEND MAP that waits for the reply, DISPLAY
// WINDOW's read into its windows, and the flush's counts in the task's monitoring area, the principal
// terminal's and another terminal's apart.
#include "ter/sh/test/tersh_clients.h"

#include "inf/ev/src/infev_int.h"
#include "ter/bm/terbm.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/terbm_window.h"
#include "ter/bm/test/terbm_orders.h"

using namespace tershtest;

namespace {

using terbmtest::address;
using terbmtest::sba;

class ClientScreens : public TerSHClients {
  protected:
    // DSP1 installed for a client answering replies, the task's principal facility, its buffer attached;
    // the task monitored.
    void start(const std::vector<std::string> &replies) {
        TermClientScript script;
        script.replies = replies;
        client_ = client("screen", script);
        ASSERT_EQ(install("KOVADSP1", client_->binding()), QMV_OK) << abend();
        ASSERT_TRUE(client_->waitCalls(1, std::chrono::seconds(30)));
        ASSERT_EQ(RegTE_UseRun("DSP1", &use_), QMV_OK);
        TCA *tca = TasTA_TheTCA;
        tca->TaskNumber = 7;
        tca->Task.StartKind = 1; // no first input held: every converse flush asks the client
        tca->Task.PrinFacility = use_;
        // The EIB in the frame a task's command level gives it.
        void *frame = nullptr;
        ASSERT_EQ(StoRE_RegionAllocate(108, nullptr, 14, &frame), QMV_OK);
        std::memset(frame, 0, 108);
        tca->Task.TCA_EIB = frame;
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(frame) + 8);
        ASSERT_EQ(TerBM_Attach(nullptr), QMV_OK);
        ASSERT_EQ(StoRE_RegionAllocate(sizeof(InfEV_TaskArea), nullptr, 50, &area_), QMV_OK);
        std::memset(area_, 0, sizeof(InfEV_TaskArea));
        static_cast<InfEV_TaskArea *>(area_)->State = 1;
        InfEV_TypeTimers(static_cast<InfEV_TaskArea *>(area_));
        tca->Task.MonitorArea = area_;
    }
    void TearDown() override {
        if (TCA *tca = TasTA_TheTCA) {
            tca->Task.MonitorArea = nullptr;
            if (set_ != nullptr) {
                EXPECT_EQ(TerBM_DeleteSet(set_, nullptr), QMV_OK);
            }
            if (use_ != nullptr) {
                TerBM_Detach(use_);
                tca->Task.PrinFacility = nullptr;
                RegTE_EndUseRun(use_);
            }
            if (area_ != nullptr) StoRE_RegionDeallocate(area_, 0);
        }
        TerSHClients::TearDown();
    }
    uint32_t field(uint32_t id) const {
        return *InfEV_FieldAt<uint32_t>(static_cast<InfEV_TaskArea *>(area_), id);
    }
    // The eight terminal counts: principal inputs, outputs, characters in, out; the other terminals' four.
    std::vector<uint32_t> counts() const {
        std::vector<uint32_t> out;
        for (uint32_t id :
             {INFEV_F_PRIN_INPUTS, INFEV_F_PRIN_OUTPUTS, INFEV_F_PRIN_CHARS_IN, INFEV_F_PRIN_CHARS_OUT,
              INFEV_F_OTHER_INPUTS, INFEV_F_OTHER_OUTPUTS, INFEV_F_OTHER_CHARS_IN, INFEV_F_OTHER_CHARS_OUT})
            out.push_back(field(id));
        return out;
    }
    TerBM_TIOA *tioa() const {
        return static_cast<TerBM_TIOA *>(reinterpret_cast<RegTE_IEntry *>(use_->IEntry.get())->TIOA.get());
    }
    std::unique_ptr<TermClient> client_;
    RegDC_UseControl_t *use_ = nullptr;
    void *area_ = nullptr;
    TerBM_MapSet *set_ = nullptr;
};

// The help map sent with a wait: one converse carries the map out, the client's reply stays in the buffer as
// input with its AID and cursor in the EIB. Each flush counts as the monitoring fields say: a converse one
// input and one output, a send one output, a final flush with nothing pending one output without characters,
// and a send to another terminal the other terminals' counts. The help map set is the template's
// definition.
TEST_F(ClientScreens, AHelpMapSentWithAWaitKeepsTheRepliesInputAndEachFlushCounts) {
    const std::string reply = "'" + address(85) + sba(83) + "PF3";
    start({reply});
    if (HasFatalFailure()) return;
    ASSERT_EQ(TerBM_SendMap(nullptr, "EDF1HLP", "KJWINFO", 0, nullptr, 1, 1, 1), QMV_OK) << abend();
    std::vector<TermClientCall> converses = ofOp(*client_, "9");
    ASSERT_EQ(converses.size(), 1u);
    const std::string out = converses[0].at("data");
    EXPECT_NE(out.find("EXECUTION DIAGNOSTICS - HELP"), std::string::npos) << out;
    EXPECT_EQ(tioa()->State, TERBM_STATE_INPUT);
    EXPECT_EQ(std::string(static_cast<const char *>(tioa()->Data.get()), tioa()->DataLength),
              sba(83) + "PF3");
    EXPECT_EQ(eib().EIBAID, '\'');
    EXPECT_EQ(eib().EIBCPOSN, 85);
    const uint32_t sent = uint32_t(out.size());
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 1, uint32_t(reply.size()), sent, 0, 0, 0, 0}));

    ASSERT_EQ(TerBM_Send(nullptr, "5Bab", 4, 1), QMV_OK);
    ASSERT_EQ(TerBM_FlushTIOA(nullptr, tioa(), 0, 0, 1), QMV_OK);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 3, uint32_t(reply.size()), sent + 4, 0, 0, 0, 0}));
    std::vector<TermClientCall> sends = ofOp(*client_, "8");
    ASSERT_EQ(sends.size(), 1u) << "the final flush had nothing to send";
    EXPECT_EQ(sends[0].at("data"), "5Bab");

    // Another terminal: the printer PRT1 installed for a second client.
    auto other = client("other");
    ASSERT_EQ(install("KOVAPRT1", other->binding(), 2, true), QMV_OK) << abend();
    RegDC_UseControl_t *printer = nullptr;
    ASSERT_EQ(RegTE_UseRun("PRT1", &printer), QMV_OK);
    ASSERT_EQ(TerBM_Attach(printer), QMV_OK);
    EXPECT_EQ(TerBM_Send(printer, "5Bxyz", 5, 1), QMV_OK);
    TerBM_Detach(printer);
    RegTE_EndUseRun(printer);
    EXPECT_EQ(counts(), (std::vector<uint32_t>{1, 3, uint32_t(reply.size()), sent + 4, 0, 1, 0, 5}));
    EXPECT_EQ(ofOp(*other, "8").size(), 1u);
}

// DISPLAY WINDOW with a read: the windows go out in the converse, the typed field comes back into its
// window; a reply of the AID alone (CLEAR) is a short read that changes no field.
TEST_F(ClientScreens, DisplayWindowReadsTheClientsReplyIntoItsWindows) {
    start({"'" + address(32) + sba(30) + "ab", "_"});
    if (HasFatalFailure()) return;
    ASSERT_EQ(TerBM_CreateSet("W", 2, 0, TerBM_Alloc, TerBM_Free, &set_), QMV_OK);
    TerBM_Map *header = nullptr;
    ASSERT_EQ(TerBM_CreateWindow(set_, "", nullptr, nullptr, nullptr, nullptr, 1, 80, 1, 80, 1, 1, 0, 2, 0, 0,
                                 &header),
              QMV_OK);
    const uint8_t title[7] = {0x28}, open[7] = {0x00};
    TerBM_Field *label = nullptr, *input = nullptr;
    ASSERT_EQ(TerBM_CreateField(header, 0, 0, title, TerBM_Just{}, 20, 7,
                                reinterpret_cast<const uint8_t *>("WINDOWS"), 2, 1, 0, 0, &label),
              QMV_OK);
    ASSERT_EQ(TerBM_CreateField(header, 0, 0, open, TerBM_Just{}, 8, 0, nullptr, 30, 1, 0, 0, &input),
              QMV_OK);
    TerBM_Control control{};
    control.Command = '5';
    control.WCC = TERBM_WCC_FREEKB;
    const TerBM_WindowOp ops[] = {
        {TERBM_OPERATION_SEND_ALL, header}, {TERBM_OPERATION_READ, header}, {TERBM_OPERATION_END, nullptr}};
    ASSERT_EQ(TerBM_DisplayWindow(nullptr, &control, ops, 3), QMV_OK) << abend();
    std::vector<TermClientCall> converses = ofOp(*client_, "9");
    ASSERT_EQ(converses.size(), 1u);
    EXPECT_NE(converses[0].at("data").find("WINDOWS"), std::string::npos);
    EXPECT_EQ(input->Modified, 1u);
    uint8_t got[9] = {};
    uint16_t room = 8;
    ASSERT_EQ(TerBM_ReadField(header, input, nullptr, &room, got), QMV_OK);
    EXPECT_STREQ(reinterpret_cast<char *>(got), "ab");

    // Read only: nothing goes out but the converse, and CLEAR leaves the field as it was.
    const TerBM_WindowOp read[] = {{TERBM_OPERATION_READ, header}, {TERBM_OPERATION_END, nullptr}};
    EXPECT_EQ(TerBM_DisplayWindow(nullptr, &control, read, 2), TERBM_WSHORT_READ);
    EXPECT_EQ(eib().EIBAID, '_');
    EXPECT_EQ(input->Modified, 0u);
    EXPECT_EQ(ofOp(*client_, "9").size(), 2u);
    EXPECT_EQ(ofOp(*client_, "9")[1].at("data"), "");
}

} // namespace

namespace {

// Sends and converses in the order the client got them: "8 data" or "9 data".
std::vector<std::string> exchanges(const TermClient &c) {
    std::vector<std::string> out;
    for (const TermClientCall &call : c.calls())
        if (call.at("op") == "8" || call.at("op") == "9")
            out.push_back(call.at("op") + " " + call.at("data"));
    return out;
}

// The diagnostic facility on the transaction's own terminal: the transaction's pending output is put aside,
// the screen read back from the terminal, the facility's own screens go out alone; after the detach the
// transaction's next command sends the saved screen once before that output.
TEST_F(ClientScreens, TheDiagnosticFacilityOnTheUsersTerminalKeepsItsOutputAsideAndShowsTheScreenBackOnce) {
    start({"'" + address(0) + "USER SCREEN"});
    if (HasFatalFailure()) return;
    EXPECT_EQ(TerBM_UserDisplay(nullptr, 0), QMV_OK) << "nothing saved: nothing done";
    ASSERT_EQ(TerBM_Send(nullptr, "5Buser", 6, 0), QMV_OK);
    ASSERT_EQ(TerBM_AttachSaveTran(nullptr, 1), QMV_OK) << abend();
    EXPECT_EQ(exchanges(*client_), (std::vector<std::string>{"9 2"})) << "the pending output stays aside";
    EXPECT_EQ(std::string(static_cast<const char *>(tioa()->UserScreen.get()), tioa()->UserScreenLength),
              "5CUSER SCREEN");
    ASSERT_EQ(TerBM_Send(nullptr, "5Bdiag", 6, 1), QMV_OK);
    TerBM_Detach(use_);
    EXPECT_EQ(tioa()->UserSaved, 0u);
    EXPECT_EQ(tioa()->Owner, 7u) << "the transaction keeps its terminal";
    EXPECT_EQ(std::string(static_cast<const char *>(tioa()->Data.get()), tioa()->DataLength), "5Buser");

    ASSERT_EQ(TerBM_FlushTIOA(nullptr, tioa(), 0, 0, 0), QMV_OK);
    ASSERT_EQ(TerBM_Send(nullptr, "5Bmore", 6, 1), QMV_OK);
    EXPECT_EQ(exchanges(*client_),
              (std::vector<std::string>{"9 2", "8 5Bdiag", "8 5CUSER SCREEN", "8 5Buser", "8 5Bmore"}));
    EXPECT_EQ(TerBM_FreeUserDisplay(nullptr), QMV_OK);
    EXPECT_FALSE(tioa()->UserScreen);
}

// A terminal reached through routing is left to routing (here the task has no routing conversation: it
// abends A28A and the pending output is gone); nothing reaches the client. A routed syncpoint flush sends
// nothing, its routed output having gone before the syncpoint, and counts the message.
TEST_F(ClientScreens, ARoutedTerminalsFlushGoesToRoutingAndNeverToTheClient) {
    start({"'" + address(0)});
    if (HasFatalFailure()) return;
    TCA_Task &task = TasTA_TheTCA->Task;
    task.TCA_ComSUBET.BackEnd = 1;
    task.TCA_ComSUBET.Kind = 1;
    struct Case {
        int32_t converse, final;
        uint32_t rc;
    } cases[] = {{0, 1, QMV_OK}, {0, 0, QMV_ABEND}, {1, 0, QMV_ABEND}};
    testing::internal::CaptureStderr();
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "converse " << k.converse << " final " << k.final);
        ASSERT_EQ(TerBM_WriteTIOA(tioa(), "5Bab", 4, TERBM_REPLACE), QMV_OK);
        tioa()->State = TERBM_STATE_OUTPUT;
        EXPECT_EQ(TerBM_FlushTIOA(nullptr, tioa(), k.converse, 0, k.final), k.rc);
        EXPECT_EQ(tioa()->DataLength, 0);
        if (k.rc == QMV_ABEND) {
            EXPECT_EQ(abend(), "A28A");
        }
    }
    testing::internal::GetCapturedStderr();
    task.TCA_ComSUBET.BackEnd = 0;
    task.TCA_ComSUBET.Kind = 0;
    EXPECT_TRUE(exchanges(*client_).empty());
    EXPECT_EQ(counts(), (std::vector<uint32_t>{0, 1, 0, 4, 0, 0, 0, 0}));
}

} // namespace
