// The routed task's receive of its terminal's answer when the partner fails it, over a conversation of the
// peer-to-peer executive whose answers a script gives: each failure's message and abend, and every received
// block released.
#include "com/tr/test/comtr_wexa.h"
#include "sto/re/store.h"

#include <new>
#include <string>

namespace {

class RoutedReceive : public comtrtest::ScriptedConversation {
  protected:
    void SetUp() override {
        ScriptedConversation::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // The reader only reads the surrogate's entry; the task's facility lies in region storage.
        held_ = comtrtest::holdTerminal();
        ASSERT_NE(held_, nullptr);
        TCA_Task &task = TasTA_MyTCA()->Task;
        task.PrinFacility = &held_->Use;
        task.TCA_ComSUBET.Routing.RoutingConv = handle_;
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            TasTA_TheTCA->Task.PrinFacility = nullptr;
            TasTA_TheTCA->Task.TCA_ComSUBET.Routing.RoutingConv = 0;
        }
        if (held_ != nullptr) StoRE_RegionDeallocate(held_, 0);
        ScriptedConversation::TearDown();
    }
    comtrtest::HeldTerminal *held_ = nullptr;
};

TEST_F(RoutedReceive, PartnersFailureAbendsTheTaskWithItsMessage) {
    const struct {
        const char *what, *script, *abend, *message;
    } cases[] = {
        {"the partner ends abnormally", "wexa_Receive 0x7601A012\n", "A28B", "QMV028010E"},
        {"the receive fails", "wexa_Receive 0x7601A02F\n", "A28A", "QMV028008E"},
        {"the answer is no terminal data", "wexa_Receive 0 2 6 10\n", "A28D", "QMV028023E"},
    };
    for (const auto &c : cases) {
        SupER_StoreAbend(SupER_StrToAb("AAAA", 0));
        wexa_->script(c.script);
        const uint16_t before = blocks();
        uint8_t buffer[8] = {};
        uint16_t length = sizeof buffer;
        testing::internal::CaptureStderr();
        EXPECT_EQ(ComTR_APPCReceive(buffer, &length), QMV_ABEND) << c.what;
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(latestAbend(), c.abend) << c.what;
        EXPECT_NE(lines.find(c.message), std::string::npos) << c.what << ": " << lines;
        EXPECT_EQ(length, sizeof buffer) << c.what << ": the caller's length is left";
        EXPECT_EQ(blocks(), before) << c.what << ": the message is released";
    }
}

} // namespace
