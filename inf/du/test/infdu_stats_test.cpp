// The dumps' statistics (category 1): one summary record of the failed writes and the dumps started; a
// production that resets (output type 1) leaves both 0, one that does not keeps them.
#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "kon/ts/test/sched_region.h"

#include <gtest/gtest.h>

#include <vector>

namespace infdu_stats_test {

using schedtest::RegionHostTest;

// {item id, value} of the record.
std::vector<std::pair<uint32_t, uint32_t>> items(const InfST_Record &r) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint16_t i = 0; i < r.ItemCount && i < INFST_MAX_ITEMS; ++i)
        out.emplace_back(r.Items[i].Id, r.Items[i].Value);
    return out;
}

KOVATEST_CHILD(infdu_stats_host) {
    KOVATEST_CHILD_CHECK(schedtest::startRegion(schedtest::definition()));
    if (infdu::control() == nullptr || infdu::control()->Initialised != 1) InfDU_Initialise();
    InfDU_DumpBody *b = infdu::body();
    KOVATEST_CHILD_CHECK(b != nullptr);
    b->WriteErrorItem.Value = 3;
    b->DumpsTakenItem.Value = 5;
    const std::vector<std::pair<uint32_t, uint32_t>> both = {{0x00010001u, 3}, {0x00010000u, 5}};
    for (uint32_t outputType : {0u, 1u}) {
        const auto recs = sttest::collect(sttest::category(1), INFST_FORMAT_SUMMARY, nullptr, outputType);
        KOVATEST_CHILD_CHECK(recs.size() == 1);
        KOVATEST_CHILD_CHECK(items(recs[0]) == both);
        KOVATEST_CHILD_CHECK(recs[0].Key[0] == '\0');
    }
    KOVATEST_CHILD_CHECK(b->WriteErrorItem.Value == 0 && b->DumpsTakenItem.Value == 0);
    return 0;
}

TEST_F(RegionHostTest, TheDumpsStatisticsCountFailedWritesAndDumpsAndAResetClearsThem) {
    EXPECT_EQ(kovatest::runChild("infdu_stats_host"), 0);
}

} // namespace infdu_stats_test
