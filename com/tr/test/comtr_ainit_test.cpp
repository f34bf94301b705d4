// The routed task's attach refused, over a conversation of the peer-to-peer executive whose answers a
// script gives: a dynamic transaction before anything is received, a partner that ends abnormally, and a
// first message that is no relay's; each with its message and abend, the conversation closed but for the
// partner's abnormal end.
#include "com/tr/test/comtr_wexa.h"
#include "reg/tr/regtr.h"

#include <string>

namespace {

// Runs ComTR_APPCInit as a back-end task against scripted answers, with a dynamic transaction
// added to the region's definitions.
class RoutedAttachRefused : public comtrtest::ScriptedConversation {
  protected:
    void SetUp() override {
        ScriptedConversation::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        RegTR_IEntry tran{};
        ASSERT_EQ(RegTR_GetRun("SGON", &tran), QMV_OK);
        // DYN1 is SGON with only this field changed, so the first case's refusal comes from the
        // dynamic setting alone.
        tran.Dynamic = 1;
        ASSERT_EQ(RegTR_InsertRun("DYN1", &tran), QMV_OK);
        TCA_Task &task = TasTA_MyTCA()->Task;
        task.TCA_ComSUBET.BackEnd = 1;
        task.TCA_ComSUBET.Kind = 1;
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            TCA_Task &task = TasTA_TheTCA->Task;
            // The last case's use of its transaction is still held, since the loop ends a use only
            // when the next case begins.
            if (task.TranUse) RegTR_EndUseRun(static_cast<RegDC_UseControl_t *>(task.TranUse.get()));
            task.TranUse = nullptr;
            task.TCA_ComSUBET.BackEnd = 0;
            task.TCA_ComSUBET.Kind = 0;
        }
        ScriptedConversation::TearDown();
    }
};

// Each row gives the script and the expected outcome. received and closed are compared both ways,
// so a call that should not happen fails the test just as a missing one does.
TEST_F(RoutedAttachRefused, EachRefusalHasItsMessageAndAbend) {
    const struct {
        const char *what, *tran, *script, *abend, *message;
        bool received, closed;
    } cases[] = {
        {"a dynamic transaction", "DYN1", "", "A28N", "QMV028040E", false, true},
        {"the partner ends abnormally", "SGON", "wexa_Receive 0x7601A012\n", "A28B", "QMV028010E", true,
         false},
        {"no relay's first message", "SGON", "wexa_Receive 0 2 6 10\n", "A28D", "QMV028015E", true, true},
    };
    for (const auto &c : cases) {
        TCA_Task &task = TasTA_MyTCA()->Task;
        if (task.TranUse) RegTR_EndUseRun(static_cast<RegDC_UseControl_t *>(task.TranUse.get()));
        RegDC_UseControl_t *use = nullptr;
        ASSERT_EQ(RegTR_UseRun(c.tran, &use), QMV_OK) << c.what;
        task.TranUse = use;
        // A known code is stored first, so an abend left by the preceding case cannot pass for
        // this one's.
        SupER_StoreAbend(SupER_StrToAb("AAAA", 0));
        // The case's own answers come first, then the state answer common to all; for DYN1 the
        // script holds only the latter.
        wexa_->script(std::string(c.script) + "wexa_ExtractState 0 2\n");
        // Counted before the attach and compared after it, so a received message that is not
        // released shows as a difference.
        const uint16_t before = blocks();
        char termId[5] = "XXXX";
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComTR_APPCInit(handle_, termId), QMV_ABEND) << c.what;
        const std::string lines = testing::internal::GetCapturedStderr();
        const std::string log = wexa_->log();
        EXPECT_EQ(latestAbend(), c.abend) << c.what;
        EXPECT_NE(lines.find(c.message), std::string::npos) << c.what << ": " << lines;
        // For DYN1 no receive may appear at all, which shows that the refusal precedes the first
        // message.
        EXPECT_EQ(log.find("wexa_Receive") != std::string::npos, c.received) << c.what << ": " << log;
        // The log must cover this case alone: the first case closes the conversation, while the
        // second expects no wexa_Deallocate.
        EXPECT_EQ(log.find("wexa_Deallocate") != std::string::npos, c.closed) << c.what << ": " << log;
        EXPECT_EQ(blocks(), before) << c.what << ": the message is released";
        EXPECT_FALSE(task.TCA_ComSUBET.Routing.SurrogateUse) << c.what;
    }
}

} // namespace
