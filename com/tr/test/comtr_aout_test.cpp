// The routed task's output and last message when the partner fails them, over a conversation of the
// peer-to-peer executive whose answers a script gives: each failure's abend and message, and a last message
// this side may not send or whose send fails.
#include "com/tr/test/comtr_wexa.h"

#include <string>

namespace {

class RoutedOutputFailure : public comtrtest::ScriptedConversation {
  protected:
    // The stored entry of the surrogate, into which a failed last message saves its routing state.
    std::vector<dctest::TemplateDef> terminals() const override {
        return {{"WD", "T001", {{"GroupName", "\"DEMO\""}, {"NetName", "\"KOVAT001\""}}}};
    }
    void SetUp() override {
        ScriptedConversation::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        held_ = comtrtest::holdTerminal();
        ASSERT_NE(held_, nullptr);
        std::strcpy(held_->Entry.Key, "T001");
        TCA_Task &task = TasTA_MyTCA()->Task;
        task.PrinFacility = &held_->Use;
        ComSU_BET &bet = task.TCA_ComSUBET;
        bet.BackEnd = 1;
        bet.Kind = 1;
        bet.Routing.RoutingConv = handle_;
        bet.Routing.SurrogateUse = &held_->Use;
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            TCA_Task &task = TasTA_TheTCA->Task;
            task.PrinFacility = nullptr;
            task.TCA_ComSUBET.BackEnd = 0;
            task.TCA_ComSUBET.Kind = 0;
            task.TCA_ComSUBET.Routing = ComTR_TaskArea{};
        }
        if (held_ != nullptr) StoRE_RegionDeallocate(held_, 0);
        ScriptedConversation::TearDown();
    }
    comtrtest::HeldTerminal *held_ = nullptr;
};

const uint8_t SCREEN[] = {0x31, 0xC3, 0xE7};

TEST_F(RoutedOutputFailure, AFailedSendEndsTheTaskWithItsAbend) {
    const struct {
        const char *what, *script, *abend, *message;
    } cases[] = {
        {"the partner ended abnormally", "wexa_SendData 0x7601A012\n", "A28B", "QMV028010E"},
        {"the connection failed", "wexa_SendData 0x7601A010\n", "A28A", "QMV028"},
        {"not in send state, no syncpoint", "wexa_SendData 0x7601A023\n", "A28A", "QMV028002E"},
    };
    for (const auto &c : cases) {
        SupER_StoreAbend(SupER_StrToAb("AAAA", 0));
        wexa_->script(c.script);
        const uint16_t before = blocks();
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComTR_APPCSend(SCREEN, sizeof SCREEN), QMV_ABEND) << c.what;
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(latestAbend(), c.abend) << c.what;
        EXPECT_NE(lines.find(c.message), std::string::npos) << c.what << ": " << lines;
        EXPECT_EQ(held_->Entry.OutputMessages, 0u) << c.what << ": nothing was sent";
        EXPECT_EQ(blocks(), before) << c.what << ": the message is released";
        EXPECT_EQ(wexa_->log().find("wexa_Receive"), std::string::npos) << c.what << ": no answer awaited";
    }
    SupER_StoreAbend(SupER_StrToAb("AAAA", 0));
    uint32_t length = 8;
    uint8_t reply[8];
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComTR_APPCConverse(nullptr, 0, nullptr, &length), QMV_ABEND) << "no room for the input";
    testing::internal::GetCapturedStderr();
    length = 8;
    wexa_->script("wexa_SendData 0x7601A012\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(ComTR_APPCConverse(SCREEN, sizeof SCREEN, reply, &length), QMV_ABEND);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(length, 0u) << "no input";
}

TEST_F(RoutedOutputFailure, TheLastMessageGoesOnlyWithTheTurn) {
    // In receive state without syncpoint the output is dropped and the conversation closed.
    wexa_->script("wexa_ExtractState 0 4\nwexa_ExtractState 0 4\n");
    testing::internal::CaptureStderr();
    ComTR_APPCSendLast();
    std::string lines = testing::internal::GetCapturedStderr();
    std::string log = wexa_->log();
    EXPECT_EQ(log.find("wexa_SendData"), std::string::npos) << log;
    EXPECT_NE(log.find("wexa_Deallocate"), std::string::npos) << "closed: " << log;
    EXPECT_EQ(held_->Entry.OutputMessages, 0u);
    EXPECT_EQ(lines, "");

    // A conversation that is gone is not told.
    wexa_->script("wexa_ExtractState 0x7601A01C\n");
    testing::internal::CaptureStderr();
    ComTR_APPCSendLast();
    lines = testing::internal::GetCapturedStderr();
    log = wexa_->log();
    EXPECT_EQ(log.find("wexa_SendData"), std::string::npos) << log;
    EXPECT_EQ(log.find("wexa_Deallocate"), std::string::npos) << log;
    EXPECT_EQ(lines, "");

    // In send state the last message goes; a failed send frees the surrogate and says why.
    held_->Entry.RoutedInUse = 1;
    wexa_->script("wexa_ExtractState 0 2\nwexa_SendData 0x7601A012\n");
    testing::internal::CaptureStderr();
    ComTR_APPCSendLast();
    lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(wexa_->log().find("wexa_SendData"), std::string::npos);
    EXPECT_NE(lines.find("QMV028010E"), std::string::npos) << lines;
    EXPECT_EQ(held_->Entry.RoutedInUse, 0);
}

} // namespace
