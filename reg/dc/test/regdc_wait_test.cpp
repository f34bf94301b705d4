// Wait controls: a committing thread waits on the entry's condition with the entry lock released for the
// wait, for at most its transaction's dead-lock time-out, or without limit outside a transaction.
#include "reg/dc/test/regdc_region.h"

#include "reg/tr/regtr.h"

#include <chrono>
#include <cstring>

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
