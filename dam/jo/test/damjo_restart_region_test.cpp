// A region's restart over a damaged master log: after a crash, a record of the last checkpoint is made to
// name itself as the next; the auto start ends with the log's message instead of reading that record for
// ever.
#include "dam/jo/damjo_log.h"
#include "test/support/kovatest.h"
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

class DamagedLogRestart : public kovatest::ProgramRegion {
  protected:
    std::string masterExtent() const {
        return dir() + "/log/KOVA_ML_" + region_.regionName() + ".extent.00000001";
    }
};

// The record headers of the first extent of a log file, in order, up to its first switch or gap.
std::vector<DamJO_RecordHeader> headersOf(const std::string &extent) {
    std::vector<DamJO_RecordHeader> out;
    const int fd = open(extent.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    uint32_t offset = 0;
    for (;;) {
        DamJO_RecordHeader h{};
        if (pread(fd, &h, sizeof h, offset) != ssize_t(sizeof h) || h.Lsn.Extent != 1 ||
            h.Lsn.Offset != offset || h.RecordType == DAMJO_REC_EXTENT_SWITCH || h.NextLSN.Extent != 1 ||
            h.NextLSN.Offset <= offset)
            break;
        out.push_back(h);
        offset = h.NextLSN.Offset;
    }
    close(fd);
    return out;
}

TEST_F(DamagedLogRestart, AnAutoStartOverARecordThatNamesItselfAsNextEndsWithTheLogsMessage) {
    startWith("");
    ASSERT_TRUE(running()) << console();
    crash();
    const std::vector<DamJO_RecordHeader> headers = headersOf(masterExtent());
    // The record after the last checkpoint's start: what the restart reads next.
    size_t start = headers.size();
    for (size_t i = 0; i < headers.size(); ++i)
        if (headers[i].RecordType == DAMJO_REC_START_CKPT) start = i;
    ASSERT_LT(start + 1, headers.size()) << headers.size();
    DamJO_RecordHeader damaged = headers[start + 1];
    ASSERT_EQ(damaged.RecordType, DAMJO_REC_INDV_CKPT);
    damaged.NextLSN = damaged.Lsn;
    {
        const int fd = open(masterExtent().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &damaged, sizeof damaged, damaged.Lsn.Offset), ssize_t(sizeof damaged));
        close(fd);
    }
    const size_t before = console().size();
    autoStartWith("");
    EXPECT_TRUE(kovatest::eventually([&] { return exited(); }, 60s)) << console().substr(before);
    const std::string text = console().substr(before);
    EXPECT_NE(text.find(kovatest::messageName(0x06004025u)), std::string::npos) << text;
    EXPECT_NE(text.find("KOVA_ML_" + region_.regionName()), std::string::npos) << text;
    EXPECT_NE(state(), 1);
}

} // namespace
