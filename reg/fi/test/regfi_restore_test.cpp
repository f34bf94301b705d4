// The restore of a refused SET FILE while another process works on the file under its file mutex: the
// definition's attributes and states come back, file control's fields keep what that process set, its mutex
// stays its own to unlock, and the region's mutex chain still holds the file mutex once, linked both ways.
#include "reg/fi/test/regfi_region.h"

using namespace fitest;

namespace regfi_restore_test {

enum : uint32_t { STEP_COPIED = 1, STEP_LOCKED = 2, STEP_UNLOCKED = 3, STEP_DONE = 4 };

struct Words {
    uint32_t Step;
    uint32_t Pid;
};

Words *words = nullptr;

// B's open inside the commit: lets C take the file mutex after the private copy exists, then abends.
uint32_t openThatAbends(RegFI_IEntry *, const char *) {
    storetest::setWord(&words->Step, STEP_COPIED);
    storetest::awaitWord(&words->Step, STEP_LOCKED);
    return QMV_ABEND;
}

// How often the noncrucial chain holds m, and whether every member's successor links back to it.
std::pair<int, bool> chainCount(const SupPR_Mutex *m) {
    SupPR_Mutex *head = &ConCO_RCAptr->MutexChainHeads[SUPPR_MUTEXTYPE_NONCRUCIAL];
    int count = 0, steps = 0;
    bool linked = true;
    for (SupPR_Mutex *p = head; p != nullptr && steps < 100000; p = p->Next, ++steps) {
        if (p == m) ++count;
        if (p->Next && p->Next->Prev.get() != p) linked = false;
    }
    return {count, linked};
}

KOVATEST_CHILD(fileControl) {
    Words *w = storetest::fromArg<Words>(args.at(0));
    RegFI_IEntry *e = storetest::fromArg<RegFI_IEntry>(args.at(1));
    KOVATEST_CHILD_CHECK(dctest::joinStore(2, SUPPR_PROCESSTYPE_APPSERV, false) != nullptr);
    storetest::setWord(&w->Pid, 1);
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, STEP_COPIED));
    // A mutex made after the copy sits in front of the file mutex and changes its back link.
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(SupPR_Mutex), "QMV21TST", 21, &block) == QMV_OK);
    std::memset(block, 0, sizeof(SupPR_Mutex));
    SupPR_Mutex *other = static_cast<SupPR_Mutex *>(block);
    SupPR_MutexInit(other, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV2199M");
    SupPR_MutexLockFP(&e->FileMutex);
    e->FRTECount = 5;
    e->OpenInRegion = 1;
    e->OpeningAppSrv = 2;
    e->Stats[0].Value = 9;
    storetest::setWord(&w->Step, STEP_LOCKED);
    // B's restore waits for the mutex meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    e->FRTECount = 6;
    // Said before the unlock: the waiting restore may take the mutex and run on at once.
    storetest::setWord(&w->Step, STEP_UNLOCKED);
    SupPR_MutexUnlockFP(&e->FileMutex);
    KOVATEST_CHILD_CHECK(e->FileMutex.OwnerProcess != 2); // free, or the restore's already
    KOVATEST_CHILD_CHECK(storetest::awaitWord(&w->Step, STEP_DONE));
    SupPR_MutexTerminate(other);
    StoRE_RegionDeallocate(other, 0);
    storetest::leaveTask();
    return 0;
}

class RegFIRestore : public FileRegion {};

TEST_F(RegFIRestore, ARefusedSetFileKeepsFileControlsLiveFieldsAndItsMutex) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(Words), "QMV21TST", 21, &block), QMV_OK);
    words = static_cast<Words *>(block);
    *words = {};
    RegFI_IEntry *e = file("LOCAL2"); // closed and disabled
    const pid_t c =
        kovatest::spawnChild("fileControl", {storetest::addressArg(words), storetest::addressArg(e)});
    ASSERT_TRUE(storetest::awaitWord(&words->Pid, 1));
    // The file mutex in front of its chain, so that the child's new mutex changes its links.
    SupPR_MutexTerminate(&e->FileMutex);
    std::memset(static_cast<void *>(&e->FileMutex), 0, sizeof e->FileMutex);
    SupPR_MutexInit(&e->FileMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMV2102M");

    const DamFI_StandIns standIns = {openThatAbends, nullptr, nullptr};
    DamFI_SetStandIns(&standIns);
    Command open(83);
    open.text(111, "LOCAL2").flag(244).flag(80); // OPEN ENABLED
    EXPECT_EQ(run(open), QMV_ABEND);
    EXPECT_GE(words->Step, uint32_t(STEP_UNLOCKED)) << "the restore waited for the file mutex";

    EXPECT_EQ(e->OpenStatus, uint32_t(REGFI_OPENSTATUS_CLOSED)) << "the command's states are undone";
    EXPECT_EQ(e->EnableStatus, uint32_t(REGFI_ENABLESTATUS_DISABLED));
    EXPECT_EQ(e->FRTECount, 6u) << "file control's fields keep their live values";
    EXPECT_EQ(e->OpenInRegion, 1u);
    EXPECT_EQ(e->OpeningAppSrv, 2u);
    EXPECT_EQ(e->Stats[0].Value, 9u);
    const auto [count, linked] = chainCount(&e->FileMutex);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(linked);
    EXPECT_EQ(SupPR_MutexTryLockFP(&e->FileMutex), 1) << "the child's unlock freed it";
    SupPR_MutexUnlockFP(&e->FileMutex);

    storetest::setWord(&words->Step, STEP_DONE);
    EXPECT_EQ(kovatest::waitChild(c), 0);
    e->OpenInRegion = 0;
    e->FRTECount = 0;
}

} // namespace regfi_restore_test
