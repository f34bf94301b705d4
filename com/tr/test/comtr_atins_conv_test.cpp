// The surrogate install's exchange when the partner fails it, over a conversation of the peer-to-peer
// executive whose answers a script gives: a send the partner ends, a receive of its abnormal end, and an
// answer that is no shipped definition; none installs a surrogate.
#include "com/tr/test/comtr_region.h"

#include "com/dl/comdl.h"
#include "com/su/comsu_bet.h"
#include "com/su/test/comsu_wexa_script.h"
#include "base/procwords.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

class SurrogateExchange : public comtrtest::RoutingRegion {
  protected:
    void SetUp() override {
        RoutingRegion::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        TasTA_MyTCA()->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        testing::internal::CaptureStderr();
        ComDL_RegionInit();
        ComDL_TaskInit("KOVANET.REG1");
        testing::internal::GetCapturedStderr();
        ASSERT_NE(ComDL_MyArea(), nullptr);
        ASSERT_EQ(ComDL_CreateHandle(&handle_), QMV_OK);
        ComDL_HCB_t *b = ComDL_HCB(handle_);
        std::strcpy(b->RemoteSysId, "RGB");
        std::strcpy(b->TransId, "TRN1");
        b->Protocol = COMDL_PROTOCOL_WEXA;
        ASSERT_EQ(wexa_CreateConvId(&b->ConvId), 0u);
        TCA_Task &task = TasTA_MyTCA()->Task;
        std::strcpy(task.TranId, "TRN1");
        std::strcpy(task.TCA_ComSUBET.SysId, "RGB");
        wexa_ = std::make_unique<wexatest::Executive>(region_.dataPath());
    }
    void TearDown() override {
        // The executive's conversation is the script's, not a real one.
        if (ComDL_MyArea() != nullptr) {
            ComDL_HCB(handle_)->ConvId = 0;
            ComDL_TaskCleanUp();
        }
        wexa_.reset();
        RoutingRegion::TearDown();
    }
    // The install of terminal T001 under the script: its result, and what it wrote in *lines.
    uint32_t install(const std::string &script, std::string *lines) {
        wexa_->script(script);
        char id[5] = "T001";
        testing::internal::CaptureStderr();
        const uint32_t rc = ComTR_APPCTermInstall(handle_, id);
        *lines = testing::internal::GetCapturedStderr();
        return rc;
    }
    ComDL_Handle_t handle_ = 0;
    std::unique_ptr<wexatest::Executive> wexa_;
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
