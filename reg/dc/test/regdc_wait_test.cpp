// Wait controls: a committing thread waits on the entry's condition with the entry lock released for the
// wait, for at most its transaction's dead-lock time-out, or without limit outside a transaction.
#include "reg/dc/test/regdc_region.h"

#include "reg/tr/regtr.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace dctest;

namespace regdc_wait_test {

class RegDCWait : public StoreTest {
  protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_EQ(insert("WAITER"), 0u);
    }
    RegDC_Private_t *holdWaiter() {
        void *entry = nullptr;
        EXPECT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "WAITER", &entry, REGDC_DELTAMODE_QUICK), 0u);
        return static_cast<RegDC_Private_t *>(entry);
    }
};

TEST_F(RegDCWait, DeadLockTimeoutEndsTheWaitWithTheLockHeldAgain) {
    // The task's transaction: a use control of a transaction entry whose time-out is 1 second.
    void *tran = nullptr, *use = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(512, "QMV34TRR", 34, &tran), 0u);
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), "QMV34USE", 34, &use), 0u);
    const int32_t second = 1;
    std::memcpy(static_cast<char *>(tran) + REGTR_DEADLOCKTIMEOUT_OFFSET, &second, 4);
    EXPECT_EQ(RegTR_DeadLockTimeout(tran), 1);
    static_cast<RegDC_UseControl_t *>(use)->IEntry = static_cast<RegDC_Private_t *>(tran);
    TasTA_TheTCA->Task.TranUse = use;

    RegDC_Private_t *e = holdWaiter();
    RegDC_WaitControl_t wait = {&e->Mutex, &e->Cond, nullptr, nullptr};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RegDC_WaitCond(&wait), REGDC_EWAIT_TIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(e->Mutex.OwnerThread, drav_ThreadSelf()) << "the entry lock is held again";
    EXPECT_FALSE(e->Cond.Chain.First);
    TasTA_TheTCA->Task.TranUse = nullptr;
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK), 0u);
}

TEST_F(RegDCWait, WakeUpWithNobodyWaitingIsLost) {
    void *entry = nullptr;
    ASSERT_EQ(RegDC_GetPtrRun(REGDC_CLASS_LI, "WAITER", &entry, REGDC_DELTAMODE_QUICK), 0u);
    RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK);
    EXPECT_EQ(RegDC_SetCond(entry), 0u);
    EXPECT_FALSE(static_cast<RegDC_Private_t *>(entry)->Cond.Chain.First);
}

// The commit of a hold whose class's delta waits in slices (a file's close waits so for its last user), while
// another holder takes the lock during a slice, changes the entry and lets it go: the committing holder's
// change is begun again once it has the lock back, so what it writes after the wait is never taken for
// whole by a reader.
std::atomic<uint32_t> beforeWait{0}, afterWait{0}, waited{0};
uint32_t waitingDelta(const char *, void *IEntry, void *, RegDC_WaitControl_t *Wait, void *) {
    beforeWait = RegDC_Changes(REGDC_CLASS_LI, IEntry);
    // Not woken (this process has no event responder): the slice ends by its time.
    waited = RegDC_WaitCondFor(Wait, 3);
    afterWait = RegDC_Changes(REGDC_CLASS_LI, IEntry);
    std::strcpy(static_cast<TestEntry *>(IEntry)->Text, "the committer's");
    return 0;
}

TEST_F(RegDCWait, ACommitThatWaitsInSlicesBeginsItsChangeAgainAfterAnotherHolders) {
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "WAITER");
    ASSERT_NE(e, nullptr);
    installCallback(REGDC_CLASS_LI, REGDC_CB_PROCESSDELTA, waitingDelta);
    std::atomic<uint32_t> committed{~0u};
    std::thread committer([&] {
        void *held = nullptr;
        if (RegDC_GetPtrRun(REGDC_CLASS_LI, "WAITER", &held, REGDC_DELTAMODE_COMMIT) == 0)
            committed = RegDC_DeltaIEntry(REGDC_CLASS_LI, held, nullptr, REGDC_DELTAMODE_COMMIT);
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!e->Cond.Chain.First && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(e->Cond.Chain.First) << "the commit waits";
    const uint32_t inWait = RegDC_Changes(REGDC_CLASS_LI, e);
    RegDC_Private_t *other = holdWaiter();
    EXPECT_EQ(other, e);
    std::strcpy(static_cast<TestEntry *>(static_cast<void *>(other))->Text, "the other holder's");
    EXPECT_EQ(RegDC_DeltaIEntry(REGDC_CLASS_LI, other, nullptr, REGDC_DELTAMODE_QUICK), 0u);
    committer.join();
    EXPECT_EQ(committed.load(), 0u);
    EXPECT_EQ(waited.load(), REGDC_EWAIT_TIMEDOUT);
    EXPECT_EQ(beforeWait.load() % 2, 1u) << "the commit's change ran";
    EXPECT_EQ(inWait % 2, 0u) << "and ended for the wait";
    EXPECT_EQ(afterWait.load() % 2, 1u) << "and runs again after it, the other holder's change ended";
    EXPECT_GT(afterWait.load(), inWait + 1);
    EXPECT_EQ(RegDC_Changes(REGDC_CLASS_LI, e) % 2, 0u);
    EXPECT_STREQ(textOf(e), "the committer's");
    EXPECT_EQ(pinsOf(REGDC_CLASS_LI), 0u);
}

// A waiter outside a transaction, in a process of its own with its event responder.
KOVATEST_CHILD(regdc_unlimitedWaiter) {
    if (joinStore(2, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    void *entry = nullptr;
    KOVATEST_CHILD_CHECK(RegDC_GetPtrRun(REGDC_CLASS_LI, "WAITER", &entry, REGDC_DELTAMODE_QUICK) == 0);
    RegDC_Private_t *e = static_cast<RegDC_Private_t *>(entry);
    RegDC_WaitControl_t wait = {&e->Mutex, &e->Cond, nullptr, nullptr};
    KOVATEST_CHILD_CHECK(RegDC_WaitCond(&wait) == 0);
    KOVATEST_CHILD_CHECK(e->Mutex.OwnerThread == drav_ThreadSelf());
    KOVATEST_CHILD_CHECK(RegDC_DeltaIEntry(REGDC_CLASS_LI, e, nullptr, REGDC_DELTAMODE_QUICK) == 0);
    return 0;
}

TEST_F(RegDCWait, WaitOutsideATransactionHasNoLimitAndEndsWhenWoken) {
    const pid_t child = kovatest::spawnChild("regdc_unlimitedWaiter");
    RegDC_Private_t *e = liveEntry(REGDC_CLASS_LI, "WAITER");
    ASSERT_NE(e, nullptr);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!e->Cond.Chain.First && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(e->Cond.Chain.First) << "the child waits";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // longer than any time-out would be
    EXPECT_TRUE(e->Cond.Chain.First) << "still waiting";
    EXPECT_EQ(RegDC_SetCond(e), 0u);
    EXPECT_EQ(kovatest::waitChild(child), 0);
}

} // namespace regdc_wait_test
