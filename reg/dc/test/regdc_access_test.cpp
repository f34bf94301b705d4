// Pointer holds, deltas and uses of one process: what a commit, a cancel, a refused commit and a quick
// delta leave in the entry, its bucket and the use-control pool, and how uses count.
#include "reg/dc/regdc_again.h"
#include "reg/dc/regdc_kept.h"
#include "reg/dc/regdc_pin.h"
#include "reg/dc/src/regdc_int.h"
#include "reg/dc/test/regdc_region.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace dctest;

namespace regdc_access_test {

uint32_t refuseDelta(const char *, void *, void *, RegDC_WaitControl_t *, void *) {
    return 1;
}
void *deltaStatus = nullptr;
uint32_t acceptDelta(const char *, void *, void *copy, RegDC_WaitControl_t *wait, void *status) {
    deltaStatus = status;
    EXPECT_NE(copy, nullptr);
    EXPECT_NE(wait, nullptr);
    return 0;
}

class RegDCAccess : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(insert("ALPHA", "original"), 0u);
        ASSERT_EQ(insert("BETA", "second"), 0u);
    }
    RegDC_Private_t *hold(int32_t mode, const char *key = "ALPHA") {
        void *entry = nullptr;
        EXPECT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, key, &entry, mode), 0u);
        return static_cast<RegDC_Private_t *>(entry);
    }
    static char *text(RegDC_Private_t *e) { return reinterpret_cast<char *>(e) + TEXT_OFFSET; }
};

TEST_F(RegDCAccess, MissingKeyGivesNullAndLeavesNothingHeld) {
    void *entry = reinterpret_cast<void *>(1);
    EXPECT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "NOSUCH", &entry, REGDC_DELTAMODE_COMMIT),
              REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
}

TEST_F(RegDCAccess, CancelRestoresTheEntryBehindTheHeaderAndFreesTheCopy) {
    StoRE_QCCacheFlush(); // the thread's quickcell cache is region storage too, given back by cellsInUse
    const uint32_t usedBefore = ConCO_RCAptr->StoRE.RegionPool.Used;
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_COMMIT);
    ASSERT_TRUE(e->Copy);
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
    std::strcpy(text(e), "changed");
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_CANCEL), 0u);
    EXPECT_STREQ(text(e), "original");
    EXPECT_FALSE(e->Copy);
    EXPECT_EQ(e->HoldingThread, 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u) << "the hold's control went back to the pool";
    EXPECT_EQ(ConCO_RCAptr->StoRE.RegionPool.Used, usedBefore);
}

TEST_F(RegDCAccess, RefusedCommitRestoresAndAcceptedCommitKeepsTheChange) {
    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSDELTA, refuseDelta);
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_COMMIT);
    std::strcpy(text(e), "changed");
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_COMMIT), REGDC_WDELTA_REJECTED);
    EXPECT_STREQ(text(e), "original");
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);

    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSDELTA, acceptDelta);
    int status = 0;
    e = hold(REGDC_DELTAMODE_COMMIT);
    std::strcpy(text(e), "changed");
    EXPECT_EQ(RegDC_DeltaRun(REGDC_CLASS_LI, "alpha", &status, REGDC_DELTAMODE_COMMIT), 0u);
    EXPECT_EQ(deltaStatus, &status);
    EXPECT_STREQ(text(e), "changed");
    EXPECT_FALSE(e->Copy);
}

TEST_F(RegDCAccess, QuickDeltaAfterACommitModeGrantFreesTheCopy) {
    const uint32_t usedBefore = ConCO_RCAptr->StoRE.RegionPool.Used;
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_COMMIT);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_FALSE(e->Copy);
    EXPECT_EQ(ConCO_RCAptr->StoRE.RegionPool.Used, usedBefore);
}

TEST_F(RegDCAccess, DeltaFromAnotherThreadHaltsTheRegion) {
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_QUICK);
    // As if another thread held it: an id above any pid_max, so that not even the death test's child (a new
    // process with the next free id) can be that thread.
    e->HoldingThread = 0x7FFFFFFE;
    expectHalt([&] { RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK); },
               "Not the holder of this record");
    e->HoldingThread = drav_ThreadSelf();
    RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK);
}

TEST_F(RegDCAccess, UsesCountAndEndOneByOne) {
    RegDC_UseControl_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &first), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &second), 0u);
    ASSERT_NE(first, second);
    RegDC_Private_t *e = first->IEntry;
    EXPECT_EQ(e->RecordUseCount, 2);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);
    EXPECT_EQ(RegDC_EndUseRun(first), 0u);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), second);
    EXPECT_EQ(RegDC_EndUseRun(second), 0u);
    EXPECT_FALSE(TasTA_TheTCA->Task.RegDC.UseList);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_TRUE(kovatest::abends([&] { RegDC_EndUseRun(second); })) << "a given-back cell has no signature";
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

TEST_F(RegDCAccess, AUsesCopyIsTheCopyItsKeyFindsAndNeedsARecordUse) {
    // Both filled alike, so that a copy of another length than the key's shows as a difference.
    std::vector<char> byKey(RegDC_LargestEntrySize() + 256, 'x'), byUse(byKey);
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u);
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_COMMIT);
    std::strcpy(text(e), "changed");
    ASSERT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_COMMIT), 0u);
    ASSERT_EQ(RegDC_GetRun(REGDC_CLASS_LI, "ALPHA", byKey.data()), 0u);
    ASSERT_EQ(RegDC_CopyUsedRun(use, byUse.data()), 0u);
    EXPECT_EQ(byKey, byUse) << "the entry as it is now, whole and no further";
    EXPECT_STREQ(byUse.data() + TEXT_OFFSET, "changed");
    RegDC_UseControl_t bucketUse = *use;
    bucketUse.Type = REGDC_USETYPE_HASH;
    EXPECT_EQ(RegDC_CopyUsedRun(&bucketUse, byUse.data()), REGDC_ENO_CLASSDB);
    EXPECT_EQ(RegDC_EndUseRun(use), 0u);
    EXPECT_TRUE(kovatest::abends([&] { RegDC_CopyUsedRun(use, byUse.data()); })) << "a use that has ended";
}

TEST_F(RegDCAccess, LockOfAUsedEntryTakesItsUseOutOfTheCount) {
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u);
    RegDC_Private_t *e = use->IEntry;
    ASSERT_EQ(RegDC_LockUsedIEntry(REGDC_CLASS_LI, use), 0u);
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(use->Locked, 1);
    ASSERT_EQ(RegDC_UnLockUsedIEntry(REGDC_CLASS_LI, use), 0u);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(use->Locked, 0);
    RegDC_EndUseRun(use);
}

TEST_F(RegDCAccess, UseBecomesAHoldAndTheHoldAUseAgain) {
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "BETA", &use), 0u);
    int32_t cls = -1;
    char key[13];
    void *entry = nullptr;
    ASSERT_EQ(RegDC_ExclusivePtrRun(use, &cls, key, &entry, REGDC_DELTAMODE_COMMIT), 0u);
    RegDC_Private_t *e = static_cast<RegDC_Private_t *>(entry);
    EXPECT_EQ(cls, REGDC_CLASS_LI);
    EXPECT_STREQ(key, "BETA");
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_TRUE(e->Copy);
    RegDC_UseControl_t *again = nullptr;
    ASSERT_EQ(RegDC_DeltaUseIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_COMMIT, &again), 0u);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(again->Type, REGDC_USETYPE_RECORD);
    EXPECT_EQ(cellsInUse(), 1u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    RegDC_EndUseRun(again);

    RegDC_UseControl_t *none = nullptr;
    e = hold(REGDC_DELTAMODE_COMMIT, "BETA");
    EXPECT_EQ(RegDC_DeltaUseIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_CANCEL, &none), 0u);
    EXPECT_EQ(none, nullptr) << "a cancel ends the hold without a use";
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(cellsInUse(), 0u);
}

// The first hold of a task is recorded in the task's own use control; a second one at the same time in a
// pool cell; a hold that ends as a use hands its claim to a pool cell, since a use may outlive the task.
TEST_F(RegDCAccess, HoldsUseTheTasksOwnControlFirstAndPoolCellsBeyondIt) {
    auto listed = [] {
        uint32_t n = 0;
        for (RegDC_UseControl_t *u = TasTA_TheTCA->Task.RegDC.UseList; u != nullptr; u = u->Next)
            ++n;
        return n;
    };
    RegDC_Private_t *a = hold(REGDC_DELTAMODE_QUICK, "ALPHA");
    EXPECT_EQ(cellsInUse(), 0u);
    RegDC_Private_t *b = hold(REGDC_DELTAMODE_COMMIT, "BETA");
    EXPECT_EQ(cellsInUse(), 1u);
    EXPECT_EQ(listed(), 2u);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, a, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    a = hold(REGDC_DELTAMODE_QUICK, "ALPHA"); // the own control is free again
    EXPECT_EQ(cellsInUse(), 1u);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, b, nullptr, REGDC_DELTAMODE_CANCEL), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(listed(), 1u);

    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_DeltaUseIEntry(REGDC_CLASS_LI, a, nullptr, REGDC_DELTAMODE_QUICK, &use), 0u);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->Own, 0) << "the use is a pool cell";
    EXPECT_EQ(cellsInUse(), 1u);
    EXPECT_EQ(listed(), 1u);
    EXPECT_EQ(a->HoldingThread, 0u);
    a = hold(REGDC_DELTAMODE_QUICK, "ALPHA");
    EXPECT_EQ(cellsInUse(), 1u) << "the hold took the own control again";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, a, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    RegDC_EndUseRun(use);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// A hold in the task's own control that becomes a use takes its place on the list: the uses before and
// after it stay linked both ways, and a clean-up of the task ends every use.
TEST_F(RegDCAccess, AnOwnHoldBetweenTwoUsesBecomesAUseInItsPlace) {
    ASSERT_EQ(insert("GAMMA"), 0u);
    RegDC_UseControl_t *older = nullptr, *newer = nullptr, *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "BETA", &older), 0u);
    RegDC_Private_t *a = hold(REGDC_DELTAMODE_QUICK, "ALPHA");
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "GAMMA", &newer), 0u);
    ASSERT_EQ(RegDC_DeltaUseIEntry(REGDC_CLASS_LI, a, nullptr, REGDC_DELTAMODE_QUICK, &use), 0u);
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->Own, 0);
    EXPECT_EQ(use->Type, REGDC_USETYPE_RECORD);
    EXPECT_EQ(a->RecordUseCount, 1);
    std::vector<RegDC_UseControl_t *> forward, backward;
    RegDC_UseControl_t *last = nullptr;
    for (RegDC_UseControl_t *u = TasTA_TheTCA->Task.RegDC.UseList; u != nullptr; u = u->Next)
        forward.push_back(last = u);
    for (RegDC_UseControl_t *u = last; u != nullptr; u = u->Prev)
        backward.insert(backward.begin(), u);
    EXPECT_EQ(forward, (std::vector<RegDC_UseControl_t *>{newer, use, older}));
    EXPECT_EQ(backward, forward);
    RegDC_Private_t *b = hold(REGDC_DELTAMODE_QUICK, "BETA");
    EXPECT_EQ(cellsInUse(), 3u) << "the own control is free again for the next hold";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, b, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task);
    EXPECT_EQ(a->RecordUseCount, 0);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// The end of a use takes no entry lock: it ends while another thread holds the entry, and a delete after
// the hold finds the entry free.
TEST_F(RegDCAccess, AUseEndsWhileTheEntryIsHeld) {
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u);
    RegDC_Private_t *e = hold(REGDC_DELTAMODE_QUICK, "ALPHA");
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        RegDC_EndUseRun(use);
        ended = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ended) << "the end of the use waited for the hold";
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    ender.join();
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// A pinned look-up holds only the pin; it ends as a copy's look, as a hold, or as a use. A quick use lies in
// the task's own control, on no list: a delete meanwhile is refused, and the end of the use, the task-end
// clean-up and a turn into a hold each leave nothing behind. With the own control taken, a use is listed.
TEST_F(RegDCAccess, APinnedLookUpEndsAsALookAHoldOrAQuickUse) {
    const RegDC_HashEntry *bucket = liveEntry(REGDC_CLASS_LI, "ALPHA")->HashEntry;
    auto counted = [&](uint32_t item) { return bucket->Stats[item].Value; };
    auto listed = [] { return TasTA_TheTCA->Task.RegDC.UseList.get(); };
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
    auto pinned = [&](const char *key) {
        void *entry = nullptr;
        EXPECT_EQ(RegDC_PinRun(REGDC_CLASS_LI, key, &entry), 0u);
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
        return static_cast<RegDC_Private_t *>(entry);
    };
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(RegDC_PinRun(REGDC_CLASS_LI, "NOSUCH", &none), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);

    const uint32_t looks = counted(REGDC_STAT_GETRUN);
    RegDC_Private_t *e = pinned("ALPHA");
    EXPECT_STREQ(text(e), "original");
    EXPECT_EQ(e->HoldingThread, 0u) << "no entry lock";
    RegDC_UnpinIEntry(e);
    EXPECT_EQ(counted(REGDC_STAT_GETRUN), looks + 1) << "counted as a copy's look";

    const uint32_t holds = counted(REGDC_STAT_GETPTR);
    ASSERT_EQ(RegDC_HoldPinnedIEntry(REGDC_CLASS_LI, pinned("ALPHA"), REGDC_DELTAMODE_COMMIT), 0u);
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    EXPECT_TRUE(e->Copy);
    EXPECT_EQ(listed(), own) << "a hold as RegDC_GetPtrRun's";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_CANCEL), 0u);
    EXPECT_EQ(counted(REGDC_STAT_GETPTR), holds + 1);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);

    const uint32_t uses = counted(REGDC_STAT_USE);
    RegDC_UseControl_t *quick = nullptr, *listedUse = nullptr;
    ASSERT_EQ(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned("ALPHA"), &quick), 0u);
    EXPECT_EQ(quick, own);
    EXPECT_EQ(quick->Type, REGDC_USETYPE_RECORD);
    EXPECT_EQ(quick->IEntry.get(), e);
    EXPECT_STREQ(quick->Key, "ALPHA");
    EXPECT_EQ(listed(), nullptr) << "on no list";
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u) << "the count keeps the entry, not the pin";
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);
    // The own control taken: the next use is listed, and a hold takes a pool cell.
    ASSERT_EQ(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned("ALPHA"), &listedUse), 0u);
    EXPECT_EQ(listedUse->Own, 0);
    EXPECT_EQ(listed(), listedUse);
    EXPECT_EQ(e->RecordUseCount, 2);
    RegDC_Private_t *b = hold(REGDC_DELTAMODE_QUICK, "BETA");
    EXPECT_EQ(cellsInUse(), 2u);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, b, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(RegDC_EndUseRun(quick), 0u);
    EXPECT_EQ(RegDC_EndUseRun(listedUse), 0u);
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(counted(REGDC_STAT_USE), uses + 2);
    EXPECT_TRUE(kovatest::abends([&] { RegDC_EndUseRun(quick); })) << "an ended quick use has no signature";

    // Left at task end: the clean-up finds it in the own control.
    ASSERT_EQ(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned("ALPHA"), &quick), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task);
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_NE(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8), 0);

    // Turned into a hold, it is listed like every hold, and its delta frees the own control.
    ASSERT_EQ(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned("ALPHA"), &quick), 0u);
    int32_t cls = -1;
    char key[13];
    void *held = nullptr;
    ASSERT_EQ(RegDC_ExclusivePtrRun(quick, &cls, key, &held, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(listed(), own);
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(listed(), nullptr);
    EXPECT_NE(std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8), 0);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

// A scope's pin ends once: at the scope's end, by an abend's unwinding, by a move's target taking another,
// or by its turn into a hold or a use, after which the scope's end drops nothing more.
TEST_F(RegDCAccess, AScopesPinEndsOnceWhicheverWayItGoes) {
    uint32_t rc = 1;
    {
        RegDC_Pin none = RegDC_Pin::byKey(REGDC_CLASS_LI, "NOSUCH", &rc);
        EXPECT_EQ(rc, REGDC_WENTRY_NOTFOUND);
        EXPECT_FALSE(none);
        RegDC_Pin pin = RegDC_Pin::byKey(REGDC_CLASS_LI, "ALPHA", &rc);
        ASSERT_EQ(rc, 0u);
        EXPECT_STREQ(text(pin.entry<RegDC_Private_t>()), "original");
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
        RegDC_Pin moved = std::move(pin);
        EXPECT_FALSE(pin);
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
        moved = RegDC_Pin::byKey(REGDC_CLASS_LI, "BETA", &rc);
        EXPECT_STREQ(text(moved.entry<RegDC_Private_t>()), "second");
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u) << "the first pin ended when its owner took the second";
    }
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);

    EXPECT_TRUE(kovatest::abends([&] {
        RegDC_Pin pin = RegDC_Pin::byKey(REGDC_CLASS_LI, "ALPHA", &rc);
        SUPER_ABEND_TASK("!pinned", KOVA_COMP_DC, 1, "An abend with the entry pinned");
    }));
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u) << "the unwinding ended the pin";

    RegDC_Private_t *e = nullptr;
    {
        RegDC_Pin pin = RegDC_Pin::byKey(REGDC_CLASS_LI, "ALPHA", &rc);
        e = pin.entry<RegDC_Private_t>();
        ASSERT_EQ(pin.toHold(REGDC_DELTAMODE_QUICK), 0u);
        EXPECT_FALSE(pin);
        EXPECT_EQ(pin.toHold(REGDC_DELTAMODE_QUICK), REGDC_WENTRY_NOTFOUND);
    }
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf()) << "the hold outlives the scope";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);

    RegDC_UseControl_t *use = nullptr;
    {
        RegDC_Pin pin = RegDC_Pin::byKey(REGDC_CLASS_LI, "ALPHA", &rc);
        ASSERT_EQ(pin.toUse(&use), 0u);
    }
    EXPECT_EQ(e->RecordUseCount, 1) << "the use outlives the scope";
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(RegDC_EndUseRun(use), 0u);
    EXPECT_EQ(e->RecordUseCount, 0);
}

// A listed use taken on a look-up: a pool cell on the task's list, the own control left for the holds made
// while it lasts; a delete meanwhile is refused, a lock of the used entry works on it, and the end of the use
// or the task-end clean-up leave nothing behind.
TEST_F(RegDCAccess, AListedUseLeavesTheOwnControlToHolds) {
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "ALPHA");
    const uint32_t uses = e->HashEntry->Stats[REGDC_STAT_USE].Value;
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
    RegDC_UseControl_t *use = reinterpret_cast<RegDC_UseControl_t *>(1);
    EXPECT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "NOSUCH", &use), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u);
    EXPECT_EQ(use->Own, 0);
    EXPECT_EQ(use->IEntry.get(), e);
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), use);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u) << "the count keeps the entry, not the pin";
    EXPECT_EQ(e->HashEntry->Stats[REGDC_STAT_USE].Value, uses + 1);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);
    RegDC_Private_t *b = hold(REGDC_DELTAMODE_QUICK, "BETA");
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), own) << "the hold took the own control";
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, b, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    ASSERT_EQ(RegDC_LockUsedIEntry(REGDC_CLASS_LI, use), 0u);
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    ASSERT_EQ(RegDC_UnLockUsedIEntry(REGDC_CLASS_LI, use), 0u);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(RegDC_EndUseRun(use), 0u);
    EXPECT_EQ(e->RecordUseCount, 0);
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task);
    EXPECT_EQ(e->RecordUseCount, 0) << "the clean-up found it on the list";
    EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), nullptr);
    EXPECT_EQ(cellsInUse(), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

TEST_F(RegDCAccess, InvalidModeAbendsTheTask) {
    void *entry = nullptr;
    EXPECT_TRUE(kovatest::abends([&] { RegDC_GetPtrRun(REGDC_CLASS_LI, "ALPHA", &entry, 3); }));
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// One bucket holds every key, so each lookup walks a chain of keys that share prefixes and end at every
// length up to the 12 compared bytes.
class RegDCFindInOneChain : public StoreTest {
  protected:
    uint16_t buckets() const override { return 1; }
};

TEST_F(RegDCFindInOneChain, LookupFindsExactlyTheInstalledKeys) {
    const char *installed[] = {"A",         "AB",           "ABC",          "ABCDEFG", "ABCDEFGH",
                               "ABCDEFGH1", "ABCDEFGHIJKK", "ABCDEFGHIJKL", "B",       "@",
                               "#9",        "Z0000000000Z", "ABCDEFGHIJKM"};
    for (const char *k : installed)
        ASSERT_EQ(insert(k), 0u) << k;
    struct Case {
        const char *key;
        const char *found; // null: none
    };
    const Case cases[] = {
        {"A", "A"},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGH1", "ABCDEFGH1"},
        {"ABCDEFGHIJKL", "ABCDEFGHIJKL"},
        {"ABCDEFGHIJKM", "ABCDEFGHIJKM"},
        {"ABCDEFGHIJKLX", "ABCDEFGHIJKL"}, // only 12 bytes compare
        {"#9", "#9"},
        {"@", "@"},
        {"Z0000000000Z", "Z0000000000Z"},
        {"AA", nullptr},
        {"ABCD", nullptr},
        {"ABCDEFGHI", nullptr},
        {"ABCDEFGHIJK", nullptr},
        {"ABCDEFGHIJKN", nullptr},
        {"0", nullptr},
        {"ZZ", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, c.key);
        EXPECT_STREQ(e != nullptr ? e->Key.get() : nullptr, c.found) << c.key;
    }
    // A caller's buffer need not be zero behind the key's terminator.
    char untidy[16];
    std::memset(untidy, 'Q', sizeof untidy);
    std::memcpy(untidy, "ABC", 4);
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, untidy);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->Key, "ABC");
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// A hold taken again is recorded in the task's own control on no list, and ends there; it turns into a
// listed use, the task-end clean-up undoes it, and with the own control taken it is listed in a pool cell as
// any hold. An entry deleted meanwhile is not held again.
TEST_F(RegDCAccess, AHoldTakenAgainLiesInTheOwnControlOnNoList) {
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "ALPHA");
    const void *bucket = e->HashEntry.get();
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
    auto listed = [] { return TasTA_TheTCA->Task.RegDC.UseList.get(); };
    auto again = [&] { return RegDC_GetPtrRunAgain(REGDC_CLASS_LI, "ALPHA", bucket, e); };
    auto ownFree = [&] { return std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) != 0; };
    auto released = [&] {
        EXPECT_EQ(e->HoldingThread, 0u);
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
        EXPECT_TRUE(ownFree());
        if (SupPR_MutexTryLockFP(&e->Mutex) == 1)
            SupPR_MutexUnlockFP(&e->Mutex);
        else
            ADD_FAILURE() << "the entry lock is still held";
        return pinsOf(REGDC_CLASS_LI) == 0;
    };

    ASSERT_EQ(again(), 0u);
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 1u);
    ASSERT_FALSE(ownFree());
    EXPECT_EQ(own->Type, REGDC_USETYPE_HOLD);
    EXPECT_EQ(own->Unlisted, 1);
    EXPECT_EQ(own->IEntry.get(), e);
    EXPECT_STREQ(own->Key, "ALPHA");
    EXPECT_EQ(listed(), nullptr);
    RegDC_Private_t *b = hold(REGDC_DELTAMODE_QUICK, "BETA");
    EXPECT_EQ(cellsInUse(), 1u) << "a second hold meanwhile takes a pool cell";
    EXPECT_NE(listed(), nullptr);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, b, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(listed(), nullptr);
    EXPECT_EQ(cellsInUse(), 0u);
    released();

    ASSERT_EQ(again(), 0u);
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_DeltaUseIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK, &use), 0u);
    ASSERT_NE(use, nullptr);
    EXPECT_NE(use, own);
    EXPECT_EQ(listed(), use) << "the use is a listed pool cell";
    EXPECT_EQ(use->Next.get(), nullptr);
    EXPECT_EQ(e->RecordUseCount, 1);
    released();
    EXPECT_EQ(RegDC_EndUseRun(use), 0u);

    // The own control taken by a quick use: the hold is listed, as RegDC_GetPtrRun's.
    void *pinned = nullptr;
    RegDC_UseControl_t *quick = nullptr;
    ASSERT_EQ(RegDC_PinRun(REGDC_CLASS_LI, "BETA", &pinned), 0u);
    ASSERT_EQ(RegDC_UsePinnedIEntry(REGDC_CLASS_LI, pinned, &quick), 0u);
    ASSERT_EQ(quick, own);
    ASSERT_EQ(again(), 0u);
    EXPECT_NE(listed(), nullptr);
    EXPECT_EQ(cellsInUse(), 1u);
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    EXPECT_EQ(listed(), nullptr);
    EXPECT_EQ(RegDC_EndUseRun(quick), 0u);

    ASSERT_EQ(again(), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task); // left at task end
    ASSERT_TRUE(released());            // a delete would wait for the pin for ever

    ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    EXPECT_EQ(again(), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_TRUE(ownFree());
}

// A use taken again from a hint lies in the task's own cell on no list while the cell is free, and is listed
// when it is not; the task-end clean-up ends one left, and an entry deleted meanwhile is not used again (the
// hint forgotten), nor one of another key at the same place.
TEST_F(RegDCAccess, AUseTakenAgainLiesInTheOwnCellWhileItIsFree) {
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "ALPHA");
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
    auto ownFree = [&] { return std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) != 0; };
    auto listed = [] { return TasTA_TheTCA->Task.RegDC.UseList.get(); };
    RegDC_AgainHint hint{};
    RegDC_UseControl_t *use = nullptr;
    EXPECT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &hint, &use), REGDC_WENTRY_NOTFOUND) << "nothing kept";
    RegDC_KeepForAgain(&hint, e);
    const uint32_t uses = e->HashEntry->Stats[REGDC_STAT_USE].Value;

    ASSERT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &hint, &use), 0u);
    EXPECT_EQ(use, own);
    EXPECT_EQ(own->Unlisted, 1);
    EXPECT_EQ(own->Type, REGDC_USETYPE_RECORD);
    EXPECT_EQ(own->IEntry.get(), e);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(e->HashEntry->Stats[REGDC_STAT_USE].Value, uses + 1);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(listed(), nullptr);
    EXPECT_EQ(RegDC_DeleteUnusedRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);

    RegDC_UseControl_t *second = nullptr;
    ASSERT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &hint, &second), 0u);
    EXPECT_NE(second, own);
    EXPECT_EQ(listed(), second) << "the own cell taken: a listed use";
    EXPECT_EQ(e->RecordUseCount, 2);
    EXPECT_EQ(RegDC_EndUseRun(second), 0u);
    EXPECT_EQ(RegDC_EndUseRun(use), 0u);
    EXPECT_TRUE(ownFree());
    EXPECT_EQ(e->RecordUseCount, 0);
    EXPECT_EQ(cellsInUse(), 0u);

    ASSERT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &hint, &use), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task); // left at task end
    EXPECT_TRUE(ownFree());
    EXPECT_EQ(e->RecordUseCount, 0);

    RegDC_AgainHint other = hint;
    std::strcpy(other.Stored, "BETA");
    EXPECT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &other, &use), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(other.Entry, nullptr);
    ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    EXPECT_EQ(RegDC_UseAgainOwn(REGDC_CLASS_LI, &hint, &use), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(hint.Entry, nullptr);
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_TRUE(ownFree());
}

// A kept copy follows the entry of its key: taken again when the entry changed in place, was made anew (at
// whatever address) or is another key's, and left as it is while nothing changed. A use through it is a
// listed use that counts and keeps the entry; a part copy writes its part alone and refuses one beyond the
// record; a key without an entry is refused with nothing taken.
TEST_F(RegDCAccess, AKeptCopyFollowsItsKeysEntryAndAUseThroughItHoldsTheEntry) {
    std::vector<char> copy(sizeof(TestEntry), 'x');
    const auto copied = [&] { return std::string(copy.data() + TEXT_OFFSET); };
    RegDC_KeptCopy kept{};
    RegDC_UseControl_t *use = nullptr;
    const auto useAlpha = [&] {
        use = nullptr;
        ASSERT_EQ(RegDC_UseRunKept(REGDC_CLASS_LI, "ALPHA", &kept, copy.data(), &use), 0u);
        ASSERT_NE(use, nullptr);
        EXPECT_EQ(TasTA_TheTCA->Task.RegDC.UseList.get(), use) << "a listed use";
        EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    };
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "ALPHA");
    const uint32_t uses = e->HashEntry->Stats[REGDC_STAT_USE].Value;
    useAlpha();
    EXPECT_EQ(copied(), "original");
    EXPECT_EQ(use->IEntry.get(), e);
    EXPECT_EQ(e->RecordUseCount, 1);
    EXPECT_EQ(e->HashEntry->Stats[REGDC_STAT_USE].Value, uses + 1);
    ASSERT_EQ(RegDC_EndUseRun(use), 0u);

    std::strcpy(copy.data() + TEXT_OFFSET, "left");
    useAlpha();
    EXPECT_EQ(copied(), "left") << "nothing changed: not copied again";
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), REGDC_WENTRY_IN_USE);
    ASSERT_EQ(RegDC_EndUseRun(use), 0u);

    RegDC_Private_t *held = hold(REGDC_DELTAMODE_COMMIT);
    std::strcpy(text(held), "changed");
    ASSERT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_COMMIT), 0u);
    useAlpha();
    EXPECT_EQ(copied(), "changed");
    ASSERT_EQ(RegDC_EndUseRun(use), 0u);

    ASSERT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
    ASSERT_EQ(insert("ALPHA", "reborn"), 0u);
    useAlpha();
    EXPECT_EQ(copied(), "reborn") << "made anew: the old change count means nothing";
    ASSERT_EQ(RegDC_EndUseRun(use), 0u);

    ASSERT_EQ(RegDC_UseRunKept(REGDC_CLASS_LI, "BETA", &kept, copy.data(), &use), 0u);
    EXPECT_EQ(copied(), "second");
    ASSERT_EQ(RegDC_EndUseRun(use), 0u);
    use = nullptr;
    EXPECT_EQ(RegDC_UseRunKept(REGDC_CLASS_LI, "NOSUCH", &kept, copy.data(), &use), REGDC_WENTRY_NOTFOUND);
    EXPECT_EQ(use, nullptr);
    EXPECT_EQ(copied(), "second");

    // The part: eight bytes of the text, into a buffer whose other bytes stay as they were.
    std::vector<char> part(16, 'x');
    RegDC_KeptCopy partKept{};
    const uint32_t gets = liveEntry(REGDC_CLASS_LI, "BETA")->HashEntry->Stats[REGDC_STAT_GETRUN].Value;
    ASSERT_EQ(RegDC_GetPartKept(REGDC_CLASS_LI, "BETA", &partKept, TEXT_OFFSET, 8, part.data()), 0u);
    EXPECT_EQ(std::string(part.data(), 16), std::string("second\0\0xxxxxxxx", 16));
    EXPECT_EQ(liveEntry(REGDC_CLASS_LI, "BETA")->HashEntry->Stats[REGDC_STAT_GETRUN].Value, gets + 1);
    EXPECT_EQ(RegDC_GetPartKept(REGDC_CLASS_LI, "BETA", &partKept, sizeof(TestEntry) - 4, 8, part.data()),
              REGDC_EINVALID_VALUE);
    EXPECT_EQ(RegDC_GetPartKept(REGDC_CLASS_LI, "BETA", &partKept, TEXT_OFFSET, 0, part.data()),
              REGDC_EINVALID_VALUE);
    EXPECT_EQ(RegDC_GetPartKept(REGDC_CLASS_LI, "ALPHA", &partKept, TEXT_OFFSET, 8, part.data()), 0u);
    EXPECT_EQ(std::string(part.data()), "reborn");
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), 0u);
}

// A kept hold is the entry's lock and a note in the task's own cell, nothing else: no pin, no listed cell.
// It excludes other holders as any hold does, needs the own cell (a second one is refused with nothing held),
// and one left at task end is released by the clean-up, which leaves alone a note whose entry is gone
// (its storage may be another's by then).
TEST_F(RegDCAccess, AKeptHoldIsTheLockAndAnOwnNoteAloneAndItsCleanUpTouchesOnlyAnEntryStillThere) {
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "ALPHA");
    RegDC_Private_t *b = liveEntry(REGDC_CLASS_LI, "BETA");
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
    auto ownFree = [&] { return std::memcmp(own->Signature, REGDC_USE_SIGNATURE, 8) != 0; };
    auto lockFree = [](RegDC_Private_t *entry) {
        int32_t taken = 0;
        std::thread other([&] {
            taken = SupPR_MutexTryLockFP(&entry->Mutex);
            if (taken == 1) SupPR_MutexUnlockFP(&entry->Mutex);
        });
        other.join();
        return taken == 1;
    };
    RegDC_UseControl_t *use = nullptr;
    ASSERT_EQ(RegDC_UseRun(REGDC_CLASS_LI, "ALPHA", &use), 0u); // what keeps ALPHA installed here
    const uint32_t cells = cellsInUse();

    ASSERT_EQ(RegDC_HoldKept(REGDC_CLASS_LI, e), 0u);
    EXPECT_EQ(e->HoldingThread, drav_ThreadSelf());
    EXPECT_FALSE(lockFree(e)) << "another thread's hold waits";
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(cellsInUse(), cells);
    ASSERT_FALSE(ownFree());
    EXPECT_EQ(own->Type, REGDC_USETYPE_KEPT);
    EXPECT_EQ(own->Unlisted, 1);
    EXPECT_EQ(own->IEntry.get(), e);
    EXPECT_EQ(RegDC_HoldKept(REGDC_CLASS_LI, b), REGDC_ENO_MEMORY) << "the own cell is taken";
    EXPECT_TRUE(lockFree(b));
    EXPECT_EQ(b->HoldingThread, 0u);
    RegDC_DeltaKept(REGDC_CLASS_LI, e);
    EXPECT_EQ(e->HoldingThread, 0u);
    EXPECT_TRUE(lockFree(e));
    EXPECT_TRUE(ownFree());

    ASSERT_EQ(RegDC_HoldKept(REGDC_CLASS_LI, e), 0u);
    RegDC_CleanUp(&TasTA_TheTCA->Task); // left at task end, with the use
    EXPECT_EQ(e->HoldingThread, 0u);
    EXPECT_TRUE(lockFree(e));
    EXPECT_TRUE(ownFree());
    EXPECT_EQ(e->RecordUseCount, 0);

    // A note naming storage that is no entry of the bucket (the entry discarded, its block taken again).
    RegDC_ClassDB *db = ConCO_RCAptr->RegDC_RCARunControl.ClassDB[REGDC_CLASS_LI];
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(regdc::blockSize(db), nullptr, 99, &block), 0u);
    std::memset(block, 0xA5, regdc::blockSize(db));
    auto *gone = static_cast<RegDC_Private_t *>(block);
    gone->Key = reinterpret_cast<char *>(block) + REGDC_KEY_OFFSET; // the note copies the key
    std::strcpy(gone->Key.get(), "ALPHA");
    const std::vector<char> garbage(static_cast<char *>(block),
                                    static_cast<char *>(block) + regdc::blockSize(db));
    ASSERT_NE(regdc::noteKept(REGDC_CLASS_LI, regdc::bucketIndex(db, e->HashEntry), gone), nullptr);
    RegDC_CleanUp(&TasTA_TheTCA->Task);
    EXPECT_TRUE(ownFree());
    EXPECT_EQ(std::memcmp(block, garbage.data(), garbage.size()), 0) << "the clean-up wrote to it";
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
    EXPECT_EQ(StoRE_RegionDeallocate(block, 0), 0u);
    EXPECT_EQ(RegDC_DeleteRun(REGDC_CLASS_LI, "ALPHA"), 0u);
}

} // namespace regdc_access_test
