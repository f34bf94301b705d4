// A template region whose task runs transaction TPUB at terminal DSP1 as the default user KOVADEF. SIGNU1
// has the password "signpw1" (a crypt-library hash) and operator id S01, KOVADEF no password; a test names
// more attributes of each user.
#pragma once

#include "reg/dc/test/regdc_region.h"

#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sup/pr/suppr_pwhash.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace setest {

class TerminalSignOn : public dctest::TemplateRegion {
  protected:
    using Attributes = std::map<std::string, std::string>;
    TerminalSignOn(Attributes defaultUser, Attributes signUser)
        : defaultUser_(std::move(defaultUser)), signUser_(std::move(signUser)) {}

    void SetUp() override {
        TemplateRegion::SetUp();
        char hash[SUPPR_PWHASH_SIZE];
        ASSERT_EQ(SupPR_HashPassword("signpw1", hash), 0u);
        Attributes kovadef = {{"ActivateOnStartup", "yes"}, {"RSLKeyList", "none"}};
        kovadef.insert(defaultUser_.begin(), defaultUser_.end());
        Attributes signu1 = {{"ActivateOnStartup", "yes"},
                             {"OpID", "\"S01\""},
                             {"KOVAPassword", std::string("\"") + hash + "\""}};
        signu1.insert(signUser_.begin(), signUser_.end());
        const std::vector<dctest::TemplateDef> defs = {
            {"UD", "KOVADEF", kovadef},
            {"UD", "SIGNU1", signu1},
            {"TD", "TPUB", {{"ActivateOnStartup", "yes"}, {"TSLKey", "public"}}},
        };
        prepareTemplate({"UD", "TD"}, defs);
        startFromTemplate({"StartType=cold", "DefaultUserId=\"KOVADEF\""});
        std::strcpy(ConCO_RCAptr->Perm.RegionRecord->RegionName, region_.regionName().c_str());
        testing::internal::CaptureStderr();
        RegSE_Init();
        testing::internal::GetCapturedStderr();
        prepareTask();
        ASSERT_EQ(RegTE_UseRun("DSP1", &use_), QMV_OK);
        TCA_Task &t = TasTA_TheTCA->Task;
        t.PrinFacility = use_;
        std::memcpy(t.FacilityId, "DSP1", 5);
        std::memcpy(t.TranId, "TPUB", 5);
        RegTR_IEntry tran;
        ASSERT_EQ(RegTR_GetRun("TPUB", &tran), QMV_OK);
        char user[9] = "KOVADEF";
        int32_t allowed = 0;
        RegSE_InitTransaction("TPUB", &tran, user, "DSP1", &allowed);
    }
    void TearDown() override {
        if (TasTA_TheTCA != nullptr) {
            TasTA_TheTCA->Task.PrinFacility = nullptr;
            std::memset(&TasTA_TheTCA->Task.TCACache, 0, sizeof(RegSE_TCACache));
            clearTask();
        }
        if (use_ != nullptr) RegTE_EndUseRun(use_);
        TemplateRegion::TearDown();
    }
    // What a test's task needs besides the terminal, set before the terminal is taken and cleared after.
    virtual void prepareTask() {}
    virtual void clearTask() {}

    RegTE_IEntry &terminal() const { return *reinterpret_cast<RegTE_IEntry *>(use_->IEntry.get()); }
    RegDC_UseControl_t *use_ = nullptr;

  private:
    Attributes defaultUser_, signUser_;
};

} // namespace setest
