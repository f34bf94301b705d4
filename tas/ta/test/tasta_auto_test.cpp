// CHAT over a task control area of this process below 4 GiB: a client whose install the terminal shell
// refuses gets the shell's code back, no principal facility and no abend.
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>

namespace tasta_auto_test {

class TasTAAuto : public ::testing::Test {
  protected:
    void SetUp() override {
        area_ = static_cast<uint8_t *>(
            mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        ASSERT_NE(area_, MAP_FAILED);
        tca_ = reinterpret_cast<TCA *>(area_);
        std::memcpy(tca_->TCASignature, "QMV14TCA", 8);
        details_ = reinterpret_cast<TerSH_TerminalDetails *>(area_ + 32768);
        std::strcpy(details_->TermId, "CL01");
        std::strcpy(details_->ClientName, "client-one");
        tca_->TermDetails = details_;
        std::strcpy(tca_->Task.TranId, "CHAT");
        saved_ = TasTA_TheTCA;
        TasTA_TheTCA = tca_;
    }
    void TearDown() override {
        TasTA_TheTCA = saved_;
        munmap(area_, kSize);
    }
    static constexpr size_t kSize = 65536;
    uint8_t *area_ = nullptr;
    TCA *tca_ = nullptr;
    TerSH_TerminalDetails *details_ = nullptr;
    TCA *saved_ = nullptr;
};

TEST_F(TasTAAuto, ARefusedInstallReturnsTheShellsCodeWithoutAbend) {
    // With and without CHAT's own definition (its program goes to the shell when there is one).
    auto *def = reinterpret_cast<RegTR_IEntry *>(area_ + 40960);
    std::strcpy(def->ProgName, "CHATPROG");
    auto *use = reinterpret_cast<RegDC_UseControl_t *>(area_ + 45056);
    use->IEntry = reinterpret_cast<RegDC_Private_t *>(def);
    for (void *tranUse : {static_cast<void *>(nullptr), static_cast<void *>(use)}) {
        tca_->Task.TranUse = tranUse;
        EXPECT_EQ(uint32_t(TasTA_Auto(0, nullptr)), TERSH_ENOT_BUILT);
        EXPECT_FALSE(tca_->Task.PrinFacility);
        EXPECT_EQ(tca_->Perm.AbendInfo.FirstAbend, 0u);
    }
}

} // namespace tasta_auto_test
