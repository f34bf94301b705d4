// The allocation-fault hook of region and task storage: each kind of allocation fails as a full pool's when
// it is the armed one, takes nothing then, and is counted once whichever cache would have served it; the
// allocations after it succeed, shrinks are never failed, and other threads are not counted.
#include "sto/re/store_blockcache.h"
#include "sto/re/store_faults.h"
#include "sto/ta/stota.h"
#include "sto/ta/test/stota_faultrun.h"
#include "sto/ta/test/stota_region.h"

#include <functional>
#include <vector>
#include <thread>

using namespace stotatest;

namespace stota_faults_test {

using faultrun::held;
using faultrun::Held;

// Adds a quickcell pool to the region and task storage of the base fixture. The tear-down runs in
// reverse: the fault is disarmed, this thread's cached cells go back to the pool, the pool ends,
// and then the base class ends the storage underneath.
class StorageFaults : public TaskStorageTest {
  protected:
    void SetUp() override {
        TaskStorageTest::SetUp();
        // A fatal assertion in the base set-up returns only from that function, so without this
        // check the pool would be built in a region that may not be there.
        if (HasFatalFailure()) return;
        ASSERT_EQ(StoRE_QCInit(2, 32, 2, "QMV47FQC", &pool_), QMV_OK);
    }
    void TearDown() override {
        // A test left early by a fatal assertion may still have a fault armed, which would then
        // strike an allocation of the tear-down or of a later test.
        StoRE_FaultArm(0);
        StoRE_QCCacheFlush();
        // Still null when the set-up stopped before the pool was made.
        if (pool_ != nullptr) StoRE_QCTerm(pool_, nullptr, nullptr, 1);
        TaskStorageTest::TearDown();
    }
    StoRE_QCPool *pool_ = nullptr;
};

// One way of allocating, as a row of the test's table. The length of failures is also the number
// of allocations the call is expected to make, so a row with two answers is run with n = 1, 2 and
// 3.
struct Kind {
    const char *what;
    std::vector<uint32_t> failures; // the answer of a call whose nth allocation failed, for each it makes
    std::function<uint32_t(void **)> take;
    std::function<void(void *)> giveBack;
};

} // namespace stota_faults_test

using namespace stota_faults_test;

TEST_F(StorageFaults, EachAllocationFailsAsAFullPoolsWhenArmedAndTakesNothing) {
    // The blocks that the "grown" rows resize. They are obtained before the first held(), so they
    // belong to every comparison, and the rows capture them by reference because a resize may move
    // the block.
    void *grown = nullptr, *sharedGrown = nullptr, *taskGrown = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(16, nullptr, 17, &grown), QMV_OK);
    ASSERT_EQ(StoRE_TaskSharedAllocate(16, nullptr, &sharedGrown, 0, 17), QMV_OK);
    ASSERT_EQ(StoTA_TaskPrivateAllocate(nullptr, 16, 0, 0, &taskGrown, 0, 17), QMV_OK);
    StoRE_QCPool *pool = pool_;
    const Kind kinds[] = {
        {"region block",
         {STORE_ENOSTORAGE},
         [](void **p) { return StoRE_RegionAllocate(40, "QMV47FLT", 17, p); },
         [](void *p) { StoRE_RegionDeallocate(p, 1); }},
        {"cached region block",
         {STORE_ENOSTORAGE},
         [](void **p) { return StoRE_RegionAllocateCached(40, nullptr, 17, p); },
         [](void *p) { StoRE_RegionDeallocateCached(p, 1); }},
        {"batched region block",
         {STORE_ENOSTORAGE},
         [](void **p) { return StoRE_RegionAllocateBatched(40, nullptr, 17, p); },
         [](void *p) { StoRE_RegionDeallocate(p, 1); }},
        {"quickcell",
         {STORE_EQCSTORAGE},
         [pool](void **p) { return StoRE_QCGetCell(pool, nullptr, nullptr, p); },
         [pool](void *p) { StoRE_QCFreeCell(pool, nullptr, nullptr, p); }},
        {"cached quickcell",
         {STORE_EQCSTORAGE},
         [pool](void **p) { return StoRE_QCGetCellCached(pool, nullptr, nullptr, p); },
         [pool](void *p) { StoRE_QCFreeCellCached(pool, nullptr, nullptr, p); }},
        // Its descriptor, then the block: a caller that does not wait gets a shortage for either; one that
        // waits abends, A48B for its descriptor and A48A for the block (a failure that no wait can mend).
        {"task-shared block",
         {STORE_ENOSTORAGE, STORE_ENOSTORAGE},
         [](void **p) { return StoRE_TaskSharedAllocate(40, nullptr, p, 0, 17); },
         [](void *p) { StoRE_TaskSHFree(p); }},
        {"task-shared block of a caller that waits",
         {QMV_ABEND, QMV_ABEND},
         [](void **p) { return StoRE_TaskSharedAllocate(40, nullptr, p, 1, 17); },
         [](void *p) { StoRE_TaskSHFree(p); }},
        // Its PDB, then the block.
        {"task-private block",
         {STOTA_ENOSTORAGE, STOTA_ENOSTORAGE},
         [](void **p) { return StoTA_TaskPrivateAllocate(nullptr, 40, 0, 0, p, 0, 17); },
         [](void *p) { StoTA_Deallocate(p); }},
        {"shared task block",
         {STOTA_ENOSTORAGE, STOTA_ENOSTORAGE, STOTA_ENOSTORAGE},
         [](void **p) { return StoTA_TaskPrivateAllocate(nullptr, 40, 0, 0, p, 1, 17); },
         [](void *p) { StoTA_Deallocate(p); }},
        {"region block grown",
         {STORE_ENOSTORAGE},
         [&](void **) { return StoRE_Reallocate(&grown, 4000); },
         [&](void *) { EXPECT_EQ(StoRE_Reallocate(&grown, 16), QMV_OK); }},
        {"task-shared block grown",
         {STORE_ENOSTORAGE},
         [&](void **) { return StoRE_TaskShReallocate(&sharedGrown, 4000); },
         [&](void *) { EXPECT_EQ(StoRE_TaskShReallocate(&sharedGrown, 16), QMV_OK); }},
        {"task-private block grown",
         {STOTA_ENOSTORAGE},
         [&](void **) { return StoTA_Reallocate(&taskGrown, 4000); },
         [&](void *) { EXPECT_EQ(StoTA_Reallocate(&taskGrown, 16), QMV_OK); }},
    };
    for (const Kind &k : kinds) {
        const uint32_t counted = uint32_t(k.failures.size());
        // One round for each allocation the kind makes, then one with the fault armed past the
        // last. For the task-shared block, n = 1 fails its descriptor, n = 2 its block, and n = 3
        // succeeds with two allocations seen.
        for (uint32_t n = 1; n <= counted + 1; ++n) {
            const Held before = held();
            testing::internal::CaptureStderr();
            StoRE_FaultArm(n);
            void *p = nullptr;
            const uint32_t rc = k.take(&p);
            const bool fired = StoRE_FaultFired() != 0;
            const uint32_t seen = StoRE_FaultSeen();
            // In the last round the fault has not fired and is still waiting, so it is disarmed
            // before giveBack and held() run. The outcome is read above, while it is still this
            // round's.
            StoRE_FaultArm(0);
            testing::internal::GetCapturedStderr();
            // Cleared once read, so that an abend code of this round is not taken for one of the
            // next.
            const uint32_t abend = TasTA_TheTCA->Perm.AbendInfo.LatestAbend;
            TasTA_TheTCA->Perm.AbendInfo.LatestAbend = 0;
            if (n <= counted) {
                EXPECT_EQ(rc, k.failures[n - 1]) << k.what << " n=" << n;
                EXPECT_EQ(abend != 0, rc == QMV_ABEND)
                    << k.what << " n=" << n << ": an abend code is stored with an abend and only then";
                EXPECT_TRUE(fired) << k.what << " n=" << n;
                // The count stops at the failed allocation: the request gives up there and does
                // not try another way that would be counted too.
                EXPECT_EQ(seen, n) << k.what;
                // For n = 2 the first allocation had already succeeded, so equality here shows
                // that the descriptor or PDB was given back when the block failed.
                EXPECT_TRUE(held() == before)
                    << k.what << " n=" << n << ": a failed allocation takes nothing";
            } else {
                EXPECT_EQ(rc, QMV_OK) << k.what;
                EXPECT_FALSE(fired) << k.what;
                EXPECT_EQ(seen, counted) << k.what << ": counted once, whichever path served it";
                k.giveBack(p);
                // held() empties the caches first. A cell or block released into a cache would
                // otherwise still count as one of the pool's.
                EXPECT_TRUE(held() == before) << k.what;
            }
        }
    }
    StoRE_RegionDeallocate(grown, 1);
    StoRE_TaskSHFree(sharedGrown);
    StoTA_Deallocate(taskGrown);
}

TEST_F(StorageFaults, OnlyTheArmedOneFailsShrinksAreNotCountedAndOtherThreadsAreNot) {
    // The 400-byte request is the first one counted. The shrink and the other thread's request
    // leave the count alone, so this thread's next request is the second and fails.
    StoRE_FaultArm(2);
    void *a = nullptr, *b = nullptr, *c = nullptr;
    EXPECT_EQ(StoRE_RegionAllocate(400, nullptr, 17, &a), QMV_OK);
    EXPECT_EQ(StoRE_Reallocate(&a, 100), QMV_OK) << "a shrink cannot fail";
    // Starts as a failure, so that only an answer written by the thread can pass.
    uint32_t otherRc = 1;
    // Joined at once: the request is made while the fault is still armed, and its answer and block
    // can be read here afterwards.
    std::thread([&] { otherRc = StoRE_RegionAllocate(40, nullptr, 17, &c); }).join();
    EXPECT_EQ(otherRc, QMV_OK) << "another thread is not counted";
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_RegionAllocate(40, nullptr, 17, &b), STORE_ENOSTORAGE);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("QMV048014"), std::string::npos) << "reported as a full pool is: " << console;
    EXPECT_EQ(StoRE_FaultFired(), 1);
    EXPECT_EQ(StoRE_FaultCountdown, 0u) << "disarmed by the failure";
    EXPECT_EQ(StoRE_RegionAllocate(40, nullptr, 17, &b), QMV_OK);
    // Still two after a third successful request of this thread: once the fault has fired, nothing
    // more is counted.
    EXPECT_EQ(StoRE_FaultSeen(), 2u);
    // Region blocks belong to no thread, so the one the other thread obtained is released here
    // like the rest.
    for (void *p : {a, b, c})
        StoRE_RegionDeallocate(p, 1);
}
