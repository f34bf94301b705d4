// CHAT in a region's definitions: a client whose install the terminal shell refuses (a net name no
// terminal has, and no device type) gets the shell's code back, the install's abend and no principal
// facility.
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "ter/sh/test/tersh_region.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tasta_auto_test {

class TasTAAuto : public tershtest::ShellRegion {};

TEST_F(TasTAAuto, ARefusedInstallReturnsTheShellsCodeAndItsAbend) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(TerSH_TerminalDetails), nullptr, 14, &block), QMV_OK);
    auto *details = static_cast<TerSH_TerminalDetails *>(block);
    std::memset(block, 0, sizeof *details);
    std::strcpy(details->TranId, "CHAT");
    std::strcpy(details->NetName, "NOSUCH");
    std::strcpy(details->NamePrefix, "client-one");
    TCA *tca = TasTA_TheTCA;
    tca->TermDetails = details;
    std::strcpy(tca->Task.TranId, "CHAT");
    tca->Task.TranUse = nullptr;
    EXPECT_EQ(uint32_t(TasTA_Auto(0, nullptr)), QMV_ABEND);
    EXPECT_FALSE(tca->Task.PrinFacility);
    EXPECT_EQ(abend(), "A11F");
    tca->TermDetails = nullptr;
    StoRE_RegionDeallocate(block, 0);
}

} // namespace tasta_auto_test
