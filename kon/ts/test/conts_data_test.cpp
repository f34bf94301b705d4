// The scheduler's data after start-up, the sizes of its cell pools, the class of a definition's TClass
// word, and work items and server entries taken and given back with their conditions.
#include "kon/ts/conts.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/re/test/store_region.h"

#include <gtest/gtest.h>

namespace conts_data_test {

class ConTSData : public storetest::RegionStorageTest {
  protected:
    void SetUp() override {
        storetest::RegionStorageTest::SetUp();
        start();
        ConTS_Initialise(2);
    }
    void TearDown() override {
        ConTS_Terminate();
        storetest::RegionStorageTest::TearDown();
    }
    static TSRCA *ts() { return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA); }
};

} // namespace conts_data_test

using namespace conts_data_test;

TEST_F(ConTSData, StartsWithEmptyQueuesAndTheFirstTaskNumber) {
    EXPECT_TRUE(ConTS_ListEmpty(&ts()->RunQ));
    EXPECT_TRUE(ConTS_ListEmpty(&ts()->WaitQ));
    EXPECT_TRUE(ConTS_ListEmpty(&ts()->ServerList));
    for (const ConTS_ClassCount &c : ts()->ClassCount) {
        EXPECT_EQ(c.Running, 0u);
        EXPECT_EQ(c.Queued, 0u);
    }
    EXPECT_EQ(ts()->NextTaskNumber, 1u);
    EXPECT_EQ(ts()->UpperBound, 99999u);
    EXPECT_EQ(ts()->PendingStarts, 0);
    EXPECT_EQ(std::string(ts()->QueueMutex.Signature, 8), "QMV3901M");
    EXPECT_EQ(std::string(ts()->AMMutex.Signature, 8), "QMV3902M");
    ASSERT_TRUE(ts()->WIPool);
    EXPECT_EQ(ts()->WIPool->Initial, 40u);
}

TEST(ConTSPools, WorkItemPoolSizeFollowsMaxServer) {
    const std::pair<uint16_t, uint32_t> cases[] = {{1, 40},  {2, 40},    {3, 60},    {6, 120},
                                                   {7, 120}, {120, 120}, {121, 121}, {200, 200}};
    for (auto [max, cells] : cases)
        EXPECT_EQ(ConTS_WIPoolCells(max), cells) << max;
}

TEST(ConTSPools, ClassIsTheSingleBitOfTClass) {
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 0},      {0x1, 1}, {0x2, 2},   {0x80, 8},
                                                   {0x200, 10}, {0x3, 0}, {0x400, 0}, {0x8001, 0}};
    for (auto [tclass, cls] : cases)
        EXPECT_EQ(ConTS_GetTaskClass(tclass), cls) << tclass;
}

TEST_F(ConTSData, CellsComeWithTheirConditionAndListsLinkBothWays) {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    WI *a = ConTS_TakeWI();
    WI *b = ConTS_TakeWI();
    ASE *s = ConTS_TakeASE();
    ASSERT_TRUE(a != nullptr && b != nullptr && s != nullptr);
    EXPECT_EQ(std::string(a->DoneCond.Mutex.Signature, 8), "QMV5601M");
    EXPECT_EQ(std::string(s->WorkCond.Mutex.Signature, 8), "QMV5601M");
    ConTS_ListPushFront(&ts()->WaitQ, &a->Link);
    ConTS_ListPushFront(&ts()->WaitQ, &b->Link);
    EXPECT_EQ(ts()->WaitQ.Next.get(), &b->Link);
    EXPECT_EQ(ts()->WaitQ.Prev.get(), &a->Link);
    ConTS_ListUnlink(&b->Link);
    EXPECT_EQ(ts()->WaitQ.Next.get(), &a->Link);
    ConTS_ListUnlink(&a->Link);
    EXPECT_TRUE(ConTS_ListEmpty(&ts()->WaitQ));
    ConTS_GiveOwnWI(a);
    ConTS_GiveOwnWI(b);
    ConTS_GiveASE(s);
    EXPECT_EQ(ConTS_TakeWI(), b); // the thread's cache gives the last cell back first
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
}

// A cell still out when the scheduler ends (an item nobody finished, the entry of a server that ended while
// a waker held its element) goes with its pool's storage: its condition's mutex must not stay on a chain,
// or the next termination of a neighbour finds freed links.
TEST_F(ConTSData, CellsStillOutAtTheEndLeaveNoMutexOnAChain) {
    SupPR_MutexLockFP(&ts()->QueueMutex);
    WI *out = ConTS_TakeWI();
    WI *back = ConTS_TakeWI();
    ASE *entry = ConTS_TakeASE();
    ASE *spare = ConTS_TakeASE();
    SupPR_MutexUnlockFP(&ts()->QueueMutex);
    ASSERT_TRUE(out != nullptr && back != nullptr && entry != nullptr && spare != nullptr);
    ConTS_GiveWI(back);
    ConTS_GiveASE(spare);
    const SupPR_Mutex *gone[] = {&out->DoneCond.Mutex, &back->DoneCond.Mutex, &entry->WorkCond.Mutex,
                                 &spare->WorkCond.Mutex};
    ConTS_Terminate();
    for (uint32_t chain = 0; chain < SUPPR_MUTEX_CHAINS; ++chain) {
        SupPR_Mutex *head = &ConCO_RCAptr->MutexChainHeads[chain];
        SupPR_WalkMutexChain(head->Next.get(), [&](const SupPR_Mutex *m) {
            for (const SupPR_Mutex *g : gone)
                EXPECT_NE(m, g) << "chain " << chain << " keeps " << std::string(m->Signature, 8);
            if (m->Next) {
                EXPECT_EQ(m->Next->Prev.get(), m) << std::string(m->Signature, 8);
            }
            return false;
        });
    }
}
