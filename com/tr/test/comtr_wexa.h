// Routing's test region with a routing conversation of the peer-to-peer executive whose answers a script
// gives: for a partner's failures that a real partner cannot be made to give.
#pragma once

#include "com/dl/comdl.h"
#include "com/su/comsu_bet.h"
#include "com/su/test/comsu_wexa_script.h"
#include "com/tr/test/comtr_region.h"
#include "base/procwords.h"

#include <cstring>
#include <memory>
#include <string>

namespace comtrtest {

class ScriptedConversation : public comtrtest::RoutingRegion {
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

  protected:
    ComDL_Handle_t handle_ = 0;
    std::unique_ptr<wexatest::Executive> wexa_;
};

} // namespace comtrtest
