// A region of its own in the test process with the conversation layer set up as an application server has
// it: the region's handle pool, this process's conversation area for net name KOVANET.REG1 and one handle.
#pragma once

#include "com/dl/comdl.h"
#include "reg/dc/test/regdc_region.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace comdltest {

class ConversationRegion : public dctest::TemplateRegion {
  protected:
    void SetUp() override {
        TemplateRegion::SetUp();
        prepareTemplate({}, {});
        ASSERT_FALSE(HasFatalFailure());
        startFromTemplate({"MaxServer=3"});
        ASSERT_FALSE(HasFatalFailure());
        TasTA_MyTCA()->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        if (withTaskStorage()) {
            ASSERT_EQ(StoTA_Initialise(), QMV_OK);
        }
        SupOS_IcnvInit(); // the converters' tables, as region start makes them
        said([] {
            ComDL_RegionInit();
            ComDL_TaskInit("KOVANET.REG1");
        });
        ASSERT_NE(ComDL_MyArea(), nullptr);
        ASSERT_EQ(ComDL_CreateHandle(&handle_), QMV_OK);
    }
    void TearDown() override {
        if (ComDL_MyArea() != nullptr) ComDL_TaskCleanUp();
        if (TasTA_TheTCA != nullptr && TasTA_TheTCA->Perm.StoTA.GetmainPoolHandle)
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        TemplateRegion::TearDown();
    }
    // Task storage for the process before its conversation area (messages are gathered in it).
    virtual bool withTaskStorage() const { return false; }
    // What fn wrote on the console.
    static std::string said(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    ComDL_HCB_t &hcb() const { return *ComDL_HCB(handle_); }
    ComDL_Handle_t handle_ = 0;
};

} // namespace comdltest
