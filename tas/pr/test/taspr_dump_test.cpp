// Program control in dumps and statistics: the records of the system and the transaction dump, with a
// task's levels (their storage ranges cut into pieces), a level chain that leaves region storage, and the
// program-load statistic with its reset.
#include "tas/pr/test/taspr_region.h"

#include "inf/du/test/dumpfile.h"
#include "inf/st/test/statsink.h"
#include "reg/te/regte.h"
#include "test/support/kovatest.h"

#include <gtest/gtest.h>

#include <vector>

using namespace taspr_test;

namespace taspr_dump_test {

class Dump : public ProgramTest {
  protected:
    // Program control's own records of a dump: the level's run-frame variables are another component's.
    static std::vector<dumptest::Record> ours(const std::vector<dumptest::Record> &all) {
        std::vector<dumptest::Record> out;
        for (const auto &r : all)
            if (r.Id >= 2361 && r.Id <= 2380) out.push_back(r);
        return out;
    }
    TasPR_ProgramLevel *push(const char *name) {
        TasPR_ProgInfo info{};
        std::strcpy(info.ProgName, name);
        EXPECT_EQ(TasPR_IncLevel(&info), QMV_OK);
        return TasPR_Task()->CurrentLevel.get();
    }
};

TEST_F(Dump, ATransactionDumpWithoutLevelsOrCacheHasOnlyTheWordsBetweenItsMarkers) {
    TasPR_ASCache *cache = taspr::madeCache();
    TasPR_AdoptASCache(nullptr);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    EXPECT_EQ(TasPR_Dump(1), 0u);
    const auto records = ours(dir.records());
    TasPR_AdoptASCache(cache);
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2367, 2372, 2362, 2366}));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[2].Data.size(), sizeof(TCA_TasPR));
}

TEST_F(Dump, TheSystemDumpHoldsTheWholeSectionAndOtherScopesWriteNothing) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(2), 0u);
    EXPECT_EQ(TasPR_Dump(0), 0u);
    EXPECT_EQ(TasPR_Dump(2), 0u);
    const auto records = dir.records();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2369, 2361, 2368}));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].Data.size(), sizeof(TasPR_RCA));
}

TEST_F(Dump, LevelsShowTheirCommareasAndTheirProgramStorageInPiecesThenTheCache) {
    ASSERT_NE(TasPR_Cache(), nullptr); // made on the process's first program run otherwise
    static std::vector<char> big(100000, 'x'), whole(65520, 'y');
    char area[8] = "commare";
    TasPR_ProgramLevel *outer = push("OUTER");
    outer->LangData[0].set(big.data());
    outer->LangData[1].set(reinterpret_cast<void *>(uintptr_t(big.size())));
    outer->LangData[2].set(whole.data());
    outer->LangData[3].set(reinterpret_cast<void *>(uintptr_t(whole.size())));
    TasPR_ProgramLevel *inner = push("INNER");
    inner->NextProg.CommArea.set(area); // the current program's COMMAREA is null: no record 2374
    inner->NextProg.CommAreaLen = sizeof area;
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(3), 0u);
    EXPECT_EQ(TasPR_Dump(1), 0u);
    const auto records = ours(dir.records());
    TasPR_DecLevel();
    TasPR_DecLevel();
    EXPECT_EQ(dumptest::ids(records), (std::vector<uint16_t>{2367, 2372, 2362, 2363, 2375, 2363, 2365, 2365,
                                                             2365, 2365, 2364, 2376, 2366}));
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records[4].Data, std::string(area, sizeof area));
    const size_t pieces[] = {32768, 32768, 32768, 1696, 65520};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(records[6 + i].Data.size(), pieces[i]) << i;
}

TEST_F(Dump, ALevelChainLeavingRegionStorageDumpsEveryLevelFoundByItsEyeCatcher) {
    ASSERT_NE(TasPR_Cache(), nullptr);
    TasPR_ProgramLevel *first = push("FIRST");
    TasPR_ProgramLevel *second = push("SECOND");
    dumptest::LowArea outside(4096);
    ASSERT_NE(outside.base(), nullptr);
    second->Previous = outside.at<TasPR_ProgramLevel>(0);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(4), 0u);
    EXPECT_EQ(TasPR_Dump(1), 0u);
    const auto records = ours(dir.records());
    second->Previous = first;
    TasPR_DecLevel();
    TasPR_DecLevel();
    // The second level, then the search: both level blocks of the region, then the cache.
    std::vector<uint16_t> ids = dumptest::ids(records);
    ASSERT_GE(ids.size(), 8u) << ::testing::PrintToString(ids);
    EXPECT_EQ(std::vector<uint16_t>(ids.begin(), ids.begin() + 7),
              (std::vector<uint16_t>{2367, 2372, 2362, 2363, 2370, 2363, 2363}));
    EXPECT_EQ(ids[7], 2376);
    EXPECT_EQ(ids.back(), 2366);
}

TEST_F(Dump, LoadStatisticReportsTheCountAnIntervalReportResetsItAndBadCallsAbend) {
    TasPR_RCA *s = TasPR_Section();
    s->LoadStats.Value = 5;
    std::vector<InfST_Record> written;
    // The programs' summary is program control's record alone.
    const auto summary = [&](uint32_t type) {
        bool failed = false;
        for (const InfST_Record &r : sttest::collectSummaries(6, {type}, &failed))
            written.push_back(r);
        EXPECT_FALSE(failed);
    };
    for (uint32_t type : {INFST_OUTPUTTYPE_REQUESTED, INFST_OUTPUTTYPE_INTERVAL, INFST_OUTPUTTYPE_REQUESTED})
        summary(type);
    s->LoadStats.Keep = 1;
    s->LoadStats.Value = 2;
    summary(INFST_OUTPUTTYPE_INTERVAL);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].Title, INFST_STATCAT_PROG);
    EXPECT_EQ(written[0].ItemCount, 1u);
    EXPECT_EQ(written[0].Items[0].Label, s->LoadStats.Label);
    const uint32_t values[] = {5, 5, 0, 2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(written[i].Items[0].Value, values[i]) << i;
    EXPECT_EQ(s->LoadStats.Value, 2u); // a kept item is not reset
    s->LoadStats.Keep = 0;
    EXPECT_TRUE(kovatest::abends([] { TasPR_ProduceStats(INFST_STATCAT_PROG, INFST_FORMAT_SUMMARY, 0, 2); }));
    EXPECT_TRUE(kovatest::abends([] { TasPR_ProduceStats(INFST_STATCAT_TASK, INFST_FORMAT_SUMMARY, 0, 0); }));
    EXPECT_TRUE(
        kovatest::abends([] { TasPR_ProduceStats(INFST_STATCAT_PROG, INFST_FORMAT_ALL_DETAILS, 0, 0); }));
}

// A terminal's COMMAREA for its next transaction is written from region storage in both scopes, from the
// task's own storage only in a transaction dump; from anywhere else a transaction dump reports it unreadable.
TEST_F(Dump, ATerminalsNextCommareaIsWrittenWhereTheDumpingProcessCanReadIt) {
    void *shared = nullptr, *own = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(16, "QMV15TST", 15, &shared), 0u);
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 16, 1, 0, &own, 0, 15), QMV_OK);
    std::memcpy(shared, "region commarea", 16);
    std::memcpy(own, "task commarea..", 16);
    void *nowhere = reinterpret_cast<void *>(uintptr_t(0x1000)); // below every pool; never read
    const struct {
        void *area;
        uint16_t length;
        int32_t scope;
        uint32_t rc;
        const char *written; // null: no record
    } cases[] = {
        {shared, 16, 0, 0, "region commarea"},
        {shared, 16, 1, 0, "region commarea"},
        {own, 16, 1, 0, "task commarea.."},
        {own, 16, 0, 0, nullptr},
        {nowhere, 16, 1, TASPR_DUMP_UNREADABLE, nullptr},
        {nowhere, 16, 0, 0, nullptr},
        {shared, 0, 1, 0, nullptr},
        {shared, 16, 2, 0, nullptr},
    };
    for (const auto &c : cases) {
        RegTE_IEntry te{};
        te.NextCommArea = c.area;
        te.NextCommAreaLen = c.length;
        dumptest::DumpDir dir;
        ASSERT_EQ(dir.open(4), 0u);
        EXPECT_EQ(TasPR_RegPrivateDump("T001", &te, c.scope), c.rc) << c.scope << " " << c.area;
        EXPECT_EQ(TasTA_MyTCA()->Task.DumpInProgress, 0u);
        const auto records = ours(dir.records());
        if (c.written == nullptr) {
            EXPECT_TRUE(records.empty()) << c.scope << " " << c.area;
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].Id, 2373);
        EXPECT_EQ(records[0].Data, std::string(c.written, 16));
    }
    StoTA_Deallocate(own);
    StoRE_RegionDeallocate(shared, 1);
}

} // namespace taspr_dump_test
