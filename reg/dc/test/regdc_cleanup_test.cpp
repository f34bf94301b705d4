// The task-end clean-up in one process: uses, an insert's bucket pin, a lock of a used entry and a pointer
// hold that the task left are all undone, and the list is empty afterwards.
#include "reg/dc/test/regdc_region.h"

#include <cstring>

using namespace dctest;

namespace regdc_cleanup_test {

class RegDCCleanUp : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(insert("ONE", "one"), 0u);
        ASSERT_EQ(insert("TWO", "two"), 0u);
    }
    static RegDC_Private_t *entryOf(RegDC_UseControl_t *use) { return use->IEntry; }
    static TCA_Task *task() { return &TasTA_TheTCA->Task; }
};

TEST_F(RegDCCleanUp, ThreeUsesOnTwoEntriesAreEnded) {
    RegDC_UseControl_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &a), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &b), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "TWO", &c), 0u);
    RegDC_Private_t *one = entryOf(a), *two = entryOf(c);
    EXPECT_EQ(cellsInUse(), 3u);
    RegDC_CleanUp(task());
    EXPECT_EQ(one->RecordUseCount, 0);
    EXPECT_EQ(two->RecordUseCount, 0);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_FALSE(task()->RegDC.UseList);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ONE"), 0u);
}

TEST_F(RegDCCleanUp, LockedUseIsReleasedWithoutASecondDecrement) {
    RegDC_UseControl_t *kept = nullptr, *locked = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &kept), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &locked), 0u);
    RegDC_Private_t *one = entryOf(kept);
    ASSERT_EQ(RegDC_LockUsedIEntry(REGDC_CLASS_LI, locked), 0u);
    RegDC_UnlinkWithTCA(kept, task()); // the kept use outlives the task, as a hand-over would
    RegDC_CleanUp(task());
    EXPECT_EQ(one->RecordUseCount, 1) << "only the handed-over use is left";
    EXPECT_EQ(one->HoldingThread, 0u);
    void *entry = nullptr;
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "ONE", &entry, REGDC_DELTAMODE_QUICK), 0u)
        << "the lock is free";
    RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK);
    RegDC_LinkUseControl(kept);
    RegDC_EndUseRun(kept);
}

TEST_F(RegDCCleanUp, HoldTheTaskNeverEndedIsUndone) {
    void *entry = nullptr;
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "TWO", &entry, REGDC_DELTAMODE_COMMIT), 0u);
    RegDC_Private_t *two = static_cast<RegDC_Private_t *>(entry);
    std::strcpy(reinterpret_cast<char *>(two) + TEXT_OFFSET, "half done");
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
    const uint32_t used = ConCO_RCAptr->StoRE.RegionPool.Used;
    RegDC_CleanUp(task());
    EXPECT_STREQ(textOf(two), "two") << "the change is cancelled";
    EXPECT_FALSE(two->Copy);
    EXPECT_LT(ConCO_RCAptr->StoRE.RegionPool.Used, used) << "the copy is freed";
    EXPECT_EQ(two->HoldingThread, 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "TWO"), 0u) << "the bucket takes deletes again";
}

TEST_F(RegDCCleanUp, BucketPinOfAnInsertInProgressIsDropped) {
    // What an insert leaves when its task ends inside the class's callback: a pinned bucket and its control.
    const RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
    const uint32_t index = RegDC_Hash(db->TableEntries, "THREE");
    RegDC_HashEntry *bucket = const_cast<RegDC_HashEntry *>(&db->Buckets[index]);
    RegDC_UseControl_t *pin = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &pin), 0u); // a cell, turned into the insert's
    entryOf(pin)->RecordUseCount = 0;
    pin->Type = REGDC_USETYPE_HASH;
    pin->HashIndex = index;
    pin->IEntry = nullptr;
    ++bucket->HashUseCount;
    RegDC_CleanUp(task());
    EXPECT_EQ(bucket->HashUseCount, 0);
    EXPECT_EQ(insert("THREE"), 0u) << "the next insert into the bucket does not wait";
}

// The given-back controls keep their cells in the thread's cache: a stale end of one must abend its task and
// leave the live use of the same entry counted.
TEST_F(RegDCCleanUp, AStaleEndOfAUseTheCleanUpEndedAbendsTheTaskAndKeepsTheLiveCount) {
    RegDC_UseControl_t *a = nullptr, *b = nullptr, *live = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &a), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &b), 0u);
    RegDC_Private_t *one = entryOf(a);
    RegDC_CleanUp(task());
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &live), 0u);
    RegDC_UseControl_t *stale = live == a ? b : a;
    EXPECT_NE(std::memcmp(stale->Signature, REGDC_USE_SIGNATURE, 8), 0);
    EXPECT_TRUE(kovatest::abends([&] { RegDC_EndUseRun(stale); }));
    EXPECT_EQ(one->RecordUseCount, 1);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ONE"), REGDC_WENTRY_IN_USE);
    EXPECT_EQ(RegDC_EndUseRun(live), 0u);
    EXPECT_EQ(one->RecordUseCount, 0);
}

TEST_F(RegDCCleanUp, UnknownTypeOrSignatureHaltsTheRegion) {
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ONE", &use), 0u);
    use->Type = 7;
    expectHalt([&] { RegDC_CleanUp(task()); }, "Unknown Use Control type 7");
    use->Type = REGDC_USETYPE_RECORD;
    std::memcpy(use->Signature, "BADSIGNA", 8);
    expectHalt([&] { RegDC_CleanUp(task()); }, "Invalid use control signature: BADSIGNA");
    std::memcpy(use->Signature, REGDC_USE_SIGNATURE, 8);
    RegDC_EndUseRun(use);
}

} // namespace regdc_cleanup_test
