// The listener section's call accounting and statistics in real region memory: the shares of a small
// listener, synchronous calls turned asynchronous once the share is used up, the peak, the counters of
// requests and failures, and an interval's reset of the counters only.
#include "com/rl/comrl_section.h"

#include "inf/st/infst.h"
#include "test/support/regionpool.h"

#include <gtest/gtest.h>

namespace {

TEST(ComRLSection, AdmissionSharesPeakAndIntervalStatistics) {
    kovatest::RegionPool pool;
    ASSERT_TRUE(pool.ok());
    ComRL_RegionSection_t *s = ComRL_Section();
    ComRL_InitSection(s, 5);
    EXPECT_EQ(s->AsyncLimit, 1);
    EXPECT_EQ(s->SyncLimit, 4);

    // Four calls take the synchronous share; the fifth by the default rule is asynchronous, a sixth that
    // must wait is admitted synchronously anyway.
    int32_t admitted[6];
    for (int i = 0; i < 5; ++i)
        admitted[i] = ComRL_Admit(s, -1);
    admitted[5] = ComRL_Admit(s, 1);
    EXPECT_EQ(admitted[3], 1);
    EXPECT_EQ(admitted[4], 0);
    EXPECT_EQ(admitted[5], 1);
    EXPECT_EQ(s->SyncCalls, 5);
    EXPECT_EQ(s->AsyncCalls, 1);
    EXPECT_EQ(s->PeakCalls, 6);
    for (int i = 0; i < 6; ++i)
        ComRL_Release(s, admitted[i], i == 0 ? 3 : 0);
    EXPECT_EQ(s->SyncCalls, 0);
    EXPECT_EQ(s->AsyncCalls, 0);

    InfST_Item items[COMRL_STAT_ITEMS];
    ASSERT_EQ(ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr,
                                 INFST_OUTPUTTYPE_INTERVAL, items),
              0u);
    const uint32_t ids[] = {0xB0008, 0xB0009, 0xB000A, 0xB000B, 0xB000C, 0xB000D, 0xB000E};
    // Full share reached by the 4th and the 6th call; peak at or above 5 twice (5 and 6).
    const uint32_t values[] = {2, 0, 0, 6, 2, 6, 1};
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i) {
        EXPECT_EQ(items[i].Id, ids[i]);
        EXPECT_EQ(items[i].Label, 0x2CD06000u + 0x1000u * i);
        EXPECT_EQ(items[i].Value, values[i]) << i;
    }
    // The interval reset the counters; the gauges and the peak stay.
    ComRL_ProduceStats(COMRL_TERM_CATEGORY, INFST_FORMAT_SUMMARY, nullptr, INFST_OUTPUTTYPE_REQUESTED, items);
    const uint32_t after[] = {0, 0, 0, 6, 0, 0, 0};
    for (uint32_t i = 0; i < COMRL_STAT_ITEMS; ++i)
        EXPECT_EQ(items[i].Value, after[i]) << i;
    SupPR_MutexTerminate(&s->Mutex);
}

} // namespace
