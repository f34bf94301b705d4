// CHAT over a task control area of this process below 4 GiB: a client whose install the terminal shell
// refuses gets the shell's code back, no principal facility and no abend.
#include "inf/du/test/dumpfile.h"
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tasta_auto_test {

class TasTAAuto : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(area_.base(), nullptr);
        tca_ = area_.at<TCA>(0);
        std::memcpy(tca_->TCASignature, "QMV14TCA", 8);
        details_ = area_.at<TerSH_TerminalDetails>(32768);
        std::strcpy(details_->TermId, "CL01");
        std::strcpy(details_->NamePrefix, "client-one");
        tca_->TermDetails = details_;
        std::strcpy(tca_->Task.TranId, "CHAT");
        saved_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
    }
    void TearDown() override { TasTA_TheTCA = saved_; }
    dumptest::LowArea area_{65536};
    TCA *tca_ = nullptr;
    TerSH_TerminalDetails *details_ = nullptr;
    TCA *saved_ = nullptr;
};

TEST_F(TasTAAuto, ARefusedInstallReturnsTheShellsCodeWithoutAbend) {
    // With and without CHAT's own definition (its program goes to the shell when there is one).
    auto *def = area_.at<RegTR_IEntry>(40960);
    std::strcpy(def->ProgName, "CHATPROG");
    auto *use = area_.at<RegDC_UseControl_t>(45056);
    use->IEntry = reinterpret_cast<RegDC_Private_t *>(def);
    for (void *tranUse : {static_cast<void *>(nullptr), static_cast<void *>(use)}) {
        tca_->Task.TranUse = tranUse;
        EXPECT_EQ(uint32_t(TasTA_Auto(0, nullptr)), TERSH_ENOT_BUILT);
        EXPECT_FALSE(tca_->Task.PrinFacility);
        EXPECT_EQ(tca_->Perm.AbendInfo.FirstAbend, 0u);
    }
}

} // namespace tasta_auto_test
