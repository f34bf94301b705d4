// The log manager inside a region: its area in the recovery-log section, its descriptors, extents and
// cursors in the region pool under their tags, given back by close, and a dead process's descriptors freed
// without touching its files.
#include "dam/jo/damjo_log.h"
#include "dam/jo/test/damjo_log_fixture.h"
#include "sto/re/test/store_region.h"

using namespace damjologtest;

namespace {

class LogInRegion : public storetest::StartedRegionTest {
  protected:
    void SetUp() override {
        StartedRegionTest::SetUp();
        dir_ = region_.regionDir() + "/log";
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    std::string dir_;
};

TEST_F(LogInRegion, DescriptorsAreRegionBlocksGivenBackByCloseAndByTheCleanUpOfADeadOwner) {
    ASSERT_EQ(DamJO_LogInit(1, 0, dir_.c_str()), 0u);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(damjo_log::area()), ConCO_RCAptr->DamJO_RCA + 580);
    used_ = storetest::regionPool().Used; // the manager's mutex is set up once, with the area
    blocks_ = storetest::regionPool().BlockCount;
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    ASSERT_EQ(DamJO_LogOpen("R", nullptr, &created, &log), 0u);
    ASSERT_EQ(writeRecord(log, "in the region", DAMJO_LOG_FORCE), 0u);
    DamJO_LogCursor *cursor = nullptr;
    ASSERT_EQ(DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &cursor), 0u);
    EXPECT_EQ(storetest::regionBlocksTagged<DamJO_LogDescriptor>("QMV24LFD").size(), 1u);
    EXPECT_EQ(storetest::regionBlocksTagged<DamJO_ExtentDescriptor>("QMV24LED").size(), 1u);
    EXPECT_EQ(storetest::regionBlocksTagged<DamJO_LogCursor>("QMV24LCD").size(), 1u);
    EXPECT_EQ(damjo_log::area()->OpenLogs.get(), log);
    ASSERT_EQ(DamJO_LogCloseCursor(cursor), 0u);
    // Counted at their places in the recovery-log area: forced writes, truncations.
    const auto statistic = [](uint32_t position) {
        uint32_t value = 0;
        std::memcpy(&value, ConCO_RCAptr->DamJO_RCA + 344 + 16 * position + 12, 4);
        return value;
    };
    EXPECT_EQ(statistic(10), 1u);
    ASSERT_EQ(DamJO_LogTruncate(log, DAMJO_LSN_LAST, DAMJO_TAIL_NOT_INCLUSIVE), 0u);
    EXPECT_EQ(statistic(11), 1u);
    ASSERT_EQ(DamJO_LogClose(log), 0u);
    expectRegionStorageBack();

    // A log whose owner died: its descriptors go, its files stay.
    ASSERT_EQ(DamJO_LogOpen("R", nullptr, &created, &log), 0u);
    ASSERT_EQ(writeRecord(log, "more"), 0u);
    const int fds[2] = {log->ControlFd, log->Extents[1]->Fd};
    log->OwnerProcess = 1; // as another process's descriptor
    EXPECT_EQ(DamJO_LogClose(log), 23u);
    EXPECT_EQ(DamJO_LogCleanUp(log), 0u);
    for (int fd : fds)
        close(fd);
    expectRegionStorageBack();
    EXPECT_EQ(damjo_log::area()->OpenLogs.get(), nullptr);
    EXPECT_TRUE(exists(dir_ + "/R.control") && exists(dir_ + "/R.extent.00000001"));
}

} // namespace
