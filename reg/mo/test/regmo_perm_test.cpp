// Reading the monitoring definition from its permanent stanza as monitoring does at region start: missing
// attributes read as zero or empty (no mandatory check), a TDQ that is no transient-data queue name fails the
// whole read, and every failure carries the module's component.
#include "reg/mo/regmo.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

class RegMOPerm : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
        ASSERT_TRUE(region_.copyTemplateDatabase());
    }
    uint32_t read(const std::string &stanza) {
        const std::string path = region_.regionDir() + "/database/MD/MD.stanza";
        kovatest::writeFile(path, stanza);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_write);
        std::memset(static_cast<void *>(&entry_), 0x5A, sizeof entry_);
        testing::internal::CaptureStderr();
        const uint32_t rc = RegMO_GetPerm(&entry_);
        testing::internal::GetCapturedStderr();
        return rc;
    }
    kovatest::TempRegion region_;
    RegMO_IEntry entry_;
};

TEST_F(RegMOPerm, MissingAttributesReadAsNothingAndABadQueueNameFailsTheRead) {
    ASSERT_EQ(read("\n:ml13\nMonitorStatus=yes\nTDQ=CSMT\nInclude=KOVAFILE, 7\n"), QMV_OK);
    EXPECT_EQ(entry_.MonitorStatus, 1u);
    EXPECT_STREQ(entry_.TDQ, "CSMT");
    EXPECT_STREQ(entry_.Include, "KOVAFILE, 7");
    EXPECT_STREQ(entry_.Exclude, "");
    EXPECT_STREQ(entry_.UserMonitorModule, "");
    EXPECT_EQ(entry_.Conversational, 0u);
    EXPECT_EQ(entry_.AdminConsoleMonitorStatus, 0u);
    EXPECT_EQ(entry_.AdminConsoleMonitorPort, 0u);

    const uint32_t rc = read("\n:ml13\nMonitorStatus=yes\nTDQ=A\x7f\n");
    EXPECT_NE(rc, QMV_OK);
    EXPECT_EQ(KOVA_RC_COMPONENT(rc), 72u);
}

} // namespace
