// Statistics in a dump: the region's part is its area, the task's part the producer table, the context and
// the buffer's used bytes; another part only the start record.
#include "inf/st/test/infst_region.h"

#include "inf/du/test/dumpfile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace infst_dump_test {

using namespace sttest;

TEST_F(Production, ADumpHoldsTheRegionAreaOrTheTasksTableContextAndBuffer) {
    uint32_t rc = 1;
    ASSERT_FALSE(toBuffer(TASK_STORAGE, &rc).empty());
    ASSERT_EQ(rc, QMV_OK);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(1), 0u);
    ASSERT_EQ(InfST_Dump(0), 0u);
    ASSERT_EQ(InfST_Dump(1), 0u);
    ASSERT_EQ(InfST_Dump(7), 0u);
    const auto recs = dir.records();
    ASSERT_EQ(dumptest::ids(recs), (std::vector<uint16_t>{3224, 3225, 3224, 3228, 3226, 3227, 3224}));
    EXPECT_EQ(recs[1].Data.size(), 64u);
    EXPECT_EQ(std::memcmp(recs[1].Data.data(), InfST_Region(), 64), 0);
    ASSERT_EQ(recs[3].Data.size(), 280u);
    uint32_t recordId;
    std::memcpy(&recordId, recs[3].Data.data() + 20 * 8 + 12, sizeof recordId);
    EXPECT_EQ(recordId, 9u << 16) << "row 9, task storage";
    EXPECT_EQ(recs[4].Data.size(), 20u);
    const InfST_Context *c = InfST_TaskContext();
    ASSERT_EQ(recs[5].Data.size(), c->UsedLength);
    EXPECT_EQ(std::memcmp(recs[5].Data.data(), c->Buffer.get(), c->UsedLength), 0);
}

} // namespace infst_dump_test
