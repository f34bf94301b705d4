// Productions: the statistics file's header, sections, producers' records and trailer; a task buffer with
// its record count, reused and grown past its own size; the record writer's item limit; an unopenable file
// and a statistics file that cannot be made at start.
#include "inf/st/test/infst_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace infst_produce_test {

using namespace sttest;

TEST_F(Production, AFileProductionIsHeaderSectionsRecordsAndTrailerAppended) {
    InfST_InitFile(path_.c_str());
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0077 & ~0060, 0u) << std::oct << st.st_mode;
    const time_t before = time(nullptr);
    ASSERT_EQ(toFile(REGION_STORAGE | TASK_STORAGE | TRANSACTIONS, INFST_FORMAT_SUMMARY), QMV_OK);
    std::vector<InfST_Record> all;
    ASSERT_TRUE(sttest::fileRecords(path_, &all));
    ASSERT_GE(all.size(), 6u);
    const InfST_Record &head = all.front(), &tail = all.back();
    EXPECT_EQ(head.RecordType, INFST_TYPE_REQUESTED << 16);
    EXPECT_EQ(head.Title, 0x2CC05000u);
    EXPECT_EQ(head.Key[0], '\0');
    ASSERT_EQ(head.ItemCount, 1u);
    EXPECT_EQ(head.Items[0].Id, INFST_ITEM_START_TIME << 16);
    EXPECT_EQ(head.Items[0].Label, 0x2CC01000u);
    EXPECT_GE(time_t(head.Items[0].Value), before);
    EXPECT_EQ(tail.RecordType, INFST_TYPE_TRAILER << 16);
    ASSERT_EQ(tail.ItemCount, 1u);
    EXPECT_EQ(tail.Items[0].Id, INFST_ITEM_END_TIME << 16);
    EXPECT_EQ(tail.Items[0].Label, 0x2CC02000u);
    // In table order: a summary section, then that producer's records; transactions have no summary.
    std::vector<uint32_t> types;
    for (const InfST_Record &r : all)
        if (types.empty() || types.back() != r.RecordType >> 16) types.push_back(r.RecordType >> 16);
    EXPECT_EQ(types, (std::vector<uint32_t>{19, 25, 8, 25, 9, 21}));
    // A second production appends; an empty selection is the header and the trailer.
    ASSERT_EQ(toFile(0, INFST_FORMAT_ALL_DETAILS, INFST_KIND_INTERVAL), QMV_OK);
    std::vector<InfST_Record> more;
    ASSERT_TRUE(sttest::fileRecords(path_, &more));
    ASSERT_EQ(more.size(), all.size() + 2);
    EXPECT_EQ(more[all.size()].RecordType, INFST_TYPE_INTERVAL << 16);
    EXPECT_EQ(more[all.size()].Title, 0x2CC04000u);
    EXPECT_EQ(more.back().RecordType, INFST_TYPE_TRAILER << 16);
    // A cold start's truncation empties it again.
    InfST_InitFile(path_.c_str());
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Production, ABufferHoldsTheCountAndRecordsOnlyAndIsReusedAndGrown) {
    uint32_t rc = 1;
    const std::vector<InfST_Record> first = toBuffer(REGION_STORAGE | TASK_STORAGE, &rc);
    ASSERT_EQ(rc, QMV_OK);
    ASSERT_FALSE(first.empty());
    for (const InfST_Record &r : first) {
        const uint32_t type = r.RecordType >> 16;
        EXPECT_TRUE(type == 8 || type == 9) << type;
    }
    void *buffer = InfST_TaskContext()->Buffer.get();
    // The second collection in the task reuses the buffer and counts from 0.
    const std::vector<InfST_Record> second = toBuffer(TASK_STORAGE, &rc);
    ASSERT_EQ(rc, QMV_OK);
    EXPECT_EQ(InfST_TaskContext()->Buffer.get(), buffer);
    EXPECT_LT(second.size(), first.size());
    // A task whose buffer is smaller than the records grows it in 16 KB steps, the region's size with it.
    StoTA_Deallocate(InfST_TaskContext()->Buffer.get());
    InfST_TaskContext()->Buffer = nullptr;
    InfST_Region()->BufferSize = 40;
    const std::vector<InfST_Record> grown = toBuffer(REGION_STORAGE | TASK_STORAGE, &rc);
    ASSERT_EQ(rc, QMV_OK);
    EXPECT_EQ(grown.size(), first.size());
    EXPECT_EQ(InfST_TaskContext()->BufferSize, 40u + INFST_BUFFER_STEP);
    EXPECT_EQ(InfST_Region()->BufferSize, 40u + INFST_BUFFER_STEP);
}

// A record is 24 bytes and 12 per item, 40 items at most; a producer that calls the writer outside a
// production abends.
TEST_F(Production, TheWriterRefusesMoreThanFortyItemsAndACallOutsideAProduction) {
    static_assert(INFST_RECORD_LENGTH(0) == 24 && INFST_RECORD_LENGTH(INFST_MAX_ITEMS) == 504);
    InfST_Record r{};
    r.ItemCount = INFST_MAX_ITEMS + 1;
    EXPECT_EQ(InfST_Write(&r), INFST_ETOO_MANY_DETAILS);
    r.ItemCount = INFST_MAX_ITEMS;
    EXPECT_TRUE(kovatest::abends([&] { InfST_Write(&r); }));
    // The production's own records: a header and trailer of one item, sections of none.
    InfST_InitFile(path_.c_str());
    ASSERT_EQ(toFile(0, INFST_FORMAT_ALL_DETAILS), QMV_OK);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(2 * INFST_RECORD_LENGTH(1)));
}

TEST_F(Production, AFileThatCannotBeOpenedRunsNoProducerAndReleasesTheMutex) {
    path_ = region_.regionDir() + "/no/such/dir/stats.dat";
    EXPECT_EQ(toFile(TASK_STORAGE, INFST_FORMAT_SUMMARY), INFST_EOPEN);
    path_ = region_.regionDir() + "/stats.dat";
    EXPECT_EQ(toFile(TASK_STORAGE, INFST_FORMAT_SUMMARY), QMV_OK);
}

TEST_F(Production, AStatisticsFileThatCannotBeMadeHaltsTheRegion) {
    const std::string bad = region_.regionDir() + "/no/such/dir/stats.dat";
    expectHalt([&] { InfST_InitFile(bad.c_str()); }, "Failed to Open/Close the Statsfile (" + bad);
}

} // namespace infst_produce_test
