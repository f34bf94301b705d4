// The SNA tests' region: a region of its own in the test process with listener definitions SNAL (SNA) and
// TCPL (TCP), set up as the main region process and an application server have it, and the console lines
// a call writes.
#pragma once

#include "com/dl/comdl.h"
#include "com/sn/comsn.h"
#include "reg/dc/test/regdc_region.h"
#include "sup/os/supos_icnv.h"
#include "tas/ta/tasta.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace comsnsetup {

class SNASetUp : public dctest::TemplateRegion {
  protected:
    // The region with listener definitions SNAL (SNA, unless withSNA is false: LU0L of kind LU0 instead) and
    // TCPL (TCP).
    void start(const char *alias, bool withSNA = true) {
        if (alias != nullptr) setenv("KOVA_SNA_LUALIAS_SNALU1", alias, 1);
        prepareTemplate({"LD"}, {{"LD",
                                  withSNA ? "SNAL" : "LU0L",
                                  {{"Protocol", withSNA ? "SNA" : "LU0"}, {"ActivateOnStartup", "yes"}}},
                                 {"LD", "TCPL", {{"Protocol", "TCP"}, {"ActivateOnStartup", "yes"}}}});
        ASSERT_FALSE(HasFatalFailure());
        startFromTemplate({"MaxServer=2", "LocalLUName=\"SNALU1\""});
        ASSERT_FALSE(HasFatalFailure());
        TasTA_MyTCA()->ProcessType = SUPPR_PROCESSTYPE_APPSERV;
        SupOS_IcnvInit();
        log_ = said([] { ComDL_RegionInit(); });
    }
    void TearDown() override {
        unsetenv("KOVA_SNA_LUALIAS_SNALU1");
        unsetenv("KOVA_SNA_APPC_LIBRARY");
        SupOS_SNAProcessCleanup();
        ComDL_RegionCleanUp();
        TemplateRegion::TearDown();
    }
    static std::string said(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    // The console line of message id, or "" when none was logged.
    static std::string line(const std::string &text, const char *id) {
        const size_t at = text.find(id);
        return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
    }
    std::string log_;
};

} // namespace comsnsetup
