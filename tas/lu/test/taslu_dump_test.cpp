// Units of work in dumps and statistics: the records of the system and the transaction dump, and the
// aborted-units-of-work statistic.
#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "tas/lu/test/taslu_fixture.h"

#include <algorithm>

namespace {

using namespace taslutest;

// Keeps dump order and duplicates, because the tests compare the whole id sequence, not just which
// ids occur.
std::vector<uint16_t> idsButPools(const std::vector<dumptest::Record> &records) {
    std::vector<uint16_t> out;
    for (const auto &r : records)
        if (r.Id != 3349 && r.Id != 3350 && r.Id != 3352) out.push_back(r.Id); // the id pools' own records
    return out;
}

TEST_F(UnitOfWorkTest, SystemDumpShowsTheTableWithEachStructureAndItsRegistrations) {
    TasLU_Start(0);
    TasLU_Upcalls upcalls = testUpcalls();
    upcalls.PrepareName = 0; // a pair that carries no name dumps an empty text
    upcalls.CommitName = TASLU_UC_TERBM_SYNCSEND;
    ASSERT_EQ(TasLU_Register(&task().CurrentTid, &upcalls, 0), QMV_OK);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(TasLU_Dump(0), 0u);
    const auto records = dir.records();
    std::vector<uint16_t> expected = {2385, 2398, 2405, 62, 2404, 51, 2390, 2397};
    // Each bucket writes one 2391, even when empty. The six structure and registration records
    // follow only the bucket of this server, picked by id modulo bucket count: with 16 buckets,
    // 101 % 16 = 5, so they come after the sixth 2391.
    for (uint32_t i = 0; i < TasLU_TheControl()->HashTable->HTECount; ++i) {
        expected.push_back(2391);
        if (i == uint32_t(tca_->AppSrvId) % TasLU_TheControl()->HashTable->HTECount)
            expected.insert(expected.end(), {2389, 2392, 2393, 2394, 2395, 2396});
    }
    expected.push_back(2386);
    EXPECT_EQ(idsButPools(records), expected);
    // Finds the first match; 2391 repeats, but the ids looked up below occur once each in the
    // expected list.
    const auto at = [&](uint16_t id) {
        return std::find_if(records.begin(), records.end(), [id](const auto &r) { return r.Id == id; });
    };
    // A literal pins this record's length, while 2389 follows the structure's sizeof and so
    // tolerates new fields.
    EXPECT_EQ(at(2398)->Data.size(), 412u);
    EXPECT_EQ(at(2389)->Data.size(), sizeof(TasLU_Transaction));
    EXPECT_EQ(at(2393)->Data, "");
    EXPECT_EQ(at(2394)->Data, "TerBM_SyncSend");
}

// No TasLU_Start runs here, so the task has no current unit of work and none of the 2389 to 2396
// records may appear.
TEST_F(UnitOfWorkTest, TransactionDumpBetweenUnitsOfWorkHasOnlyTheProcessAndTaskParts) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(2), 0u);
    ASSERT_EQ(TasLU_Dump(1), 0u);
    const auto records = dir.records();
    EXPECT_EQ(idsButPools(records), (std::vector<uint16_t>{2387, 2399, 2400, 2401, 2388}));
    // These indexes count the unfiltered records, so a pool record written earlier would shift
    // them.
    EXPECT_EQ(records[2].Data.size(), 176u);
    EXPECT_EQ(records[3].Data.size(), 92u);
}

TEST_F(UnitOfWorkTest, AbortStatisticReportsTheCountAndAnIntervalReportResetsIt) {
    TasLU_Stats &s = TasLU_TheControl()->Stats;
    // Sets the counter directly instead of aborting units of work; element 3 holds the value and
    // element 1 the label.
    s.AbortItem[3] = 3;
    std::vector<InfST_Record> written;
    bool failed = false;
    // Order matters: the requested report must leave the 3 in place, the interval report still
    // shows 3 and then clears it, and the last one reads 0.
    written = sttest::collectSummaries(
        5, {INFST_OUTPUTTYPE_REQUESTED, INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED}, &failed);
    EXPECT_FALSE(failed);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].ItemCount, 1u);
    EXPECT_EQ(written[0].Items[0].Label, s.AbortItem[1]);
    EXPECT_EQ(written[0].Items[0].Value, 3u);
    EXPECT_EQ(written[1].Items[0].Value, 3u);
    EXPECT_EQ(written[2].Items[0].Value, 0u);
    EXPECT_TRUE(
        kovatest::abends([] { TasLU_ProduceStats(TASLU_STATCAT_LUWM, INFST_FORMAT_ALL_DETAILS, 0, 0); }));
}

} // namespace
