// The surrogate install's exchange when the partner fails it, over a conversation of the peer-to-peer
// executive whose answers a script gives: a send the partner ends, a receive of its abnormal end, and an
// answer that is no shipped definition; none installs a surrogate.
#include "com/tr/test/comtr_wexa.h"

#include <string>

namespace {

class SurrogateExchange : public comtrtest::ScriptedConversation {
  protected:
    // The install of terminal T001 under the script: its result, and what it wrote in *lines.
    uint32_t install(const std::string &script, std::string *lines) {
        wexa_->script(script);
        char id[5] = "T001";
        testing::internal::CaptureStderr();
        const uint32_t rc = ComTR_APPCTermInstall(handle_, id);
        *lines = testing::internal::GetCapturedStderr();
        return rc;
    }
};

TEST_F(SurrogateExchange, PartnersFailureInstallsNothing) {
    const struct {
        const char *what, *script;
        uint32_t rc;
        const char *message;
    } cases[] = {
        {"the partner ends as the request goes", "wexa_SendData 0x7601A012 0\n", COMTR_RC_PARTNER_GONE,
         "QMV028010E"},
        {"the partner ends instead of answering", "wexa_SendData 0 0\nwexa_Receive 0x7601A012\n",
         COMTR_RC_CONVERSATION, "QMV028010E"},
        {"the answer is no definition", "wexa_SendData 0 0\nwexa_Receive 0 2 6 10\n", COMTR_RC_MALFORMED,
         "QMV028015E"},
    };
    for (const auto &c : cases) {
        const uint16_t before = blocks();
        std::string lines;
        EXPECT_EQ(install(c.script, &lines), c.rc) << c.what;
        EXPECT_NE(lines.find(c.message), std::string::npos) << c.what << ": " << lines;
        EXPECT_NE(wexa_->log().find("wexa_SendData"), std::string::npos) << c.what;
        EXPECT_EQ(blocks(), before) << c.what << ": the request and the answer are released";
        RegTE_IEntry e{};
        EXPECT_NE(RegTE_GetRun("T001", &e), QMV_OK) << c.what;
    }
}

} // namespace
