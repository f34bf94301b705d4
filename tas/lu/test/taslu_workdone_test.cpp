// The end of a process's units of work and the consistency check of the units-of-work structures.
#include "inf/du/test/dumpfile.h"
#include "tas/lu/test/taslu_fixture.h"

#include <algorithm>

namespace {

using namespace taslutest;

// A structure of this process's toolkit tid in the table, with logged work when asked.
TasLU_Transaction *structure(TCA *tca, uint32_t tranTid, bool logged, uint32_t state) {
    const Tid tid{uint32_t(tca->AppSrvId), tranTid};
    TasLU_Transaction *t = nullptr;
    if (TasLU_CreateTransaction(&tid, &t) != QMV_OK) return nullptr;
    if (logged) t->KOVA_LSN.SequenceNo = 1;
    t->State[0] = state;
    return t;
}

// A dead server's structures leave the table, with its registrations; each one its recovery server owes is
// put back as the replay of its records makes it (prepared or decided as it was, else active), marked as
// restored, so that the recovery server finds it even when its records are older than the last checkpoint.
TEST_F(UnitOfWorkTest, WorkDoneAfterAServerDiedReportsUnfinishedLoggedWorkAndKeepsWhatItsRecoveryOwes) {
    constexpr uint32_t kGone = 99;
    struct Case {
        const char *name;
        bool logged;
        uint32_t state;
        uint32_t commitLogged;
        uint32_t found; // WorkDone's result
        uint32_t kept;  // the state of the structure left in the table, or kGone
    };
    const Case cases[] = {
        {"prepared with a record", true, TASLU_STATE_PREPARED, 0, 1, TASLU_STATE_PREPARED},
        {"committed with a record", true, TASLU_STATE_COMMITTED, 0, 1, TASLU_STATE_COMMITTED},
        {"aborted with a record", true, TASLU_STATE_ABORTED, 0, 1, TASLU_STATE_ABORTED},
        {"read-only with the toolkit's record", true, TASLU_STATE_READONLY, 0, 1, TASLU_STATE_ACTIVE},
        {"committed by a record that ended it", true, TASLU_STATE_COMMITTED, 1, 1, kGone},
        {"finished with a record", true, TASLU_STATE_FINISHED, 0, 0, kGone},
        {"active without a record", false, TASLU_STATE_ACTIVE, 0, 0, kGone},
    };
    uint32_t tranTid = 0x7000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tid tid{uint32_t(tca_->AppSrvId), ++tranTid};
        TasLU_Transaction *t = structure(tca_, tid.TranTid, c.logged, c.state);
        ASSERT_NE(t, nullptr);
        t->CommitLogged = c.commitLogged;
        // A prepare function only: no outcome functions, so no toolkit transaction is needed.
        const TasLU_Upcalls upcalls = {TASLU_UC_TEST_PREPARE, TASLU_UC_TEST_PREPARE, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, 0), QMV_OK);
        EXPECT_EQ(TasLU_WorkDone(tca_, 0), c.found);
        const TasLU_Transaction *left = TasLU_FindTransaction(&tid);
        if (c.kept == kGone) {
            EXPECT_EQ(left, nullptr);
            continue;
        }
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->State[0], c.kept);
        EXPECT_EQ(left->KOVA_LSN.SequenceNo, 1u);
        EXPECT_EQ(left->FromCheckpoint, 1u);
        EXPECT_FALSE(left->Registrations) << "the dead process's registrations went with it";
        // The checkpoint keeps it until it is resolved.
        void *image = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(TasLU_Checkpoint(&image, &length), QMV_OK);
        EXPECT_EQ(length, 92u + 36u);
        StoTA_Deallocate(image);
        TasLU_DeleteTransaction(&tid);
    }
    EXPECT_EQ(tca_->Perm.TCA_PermTasLU.PendingFinishes, 0u); // only the process's own end counts
}

// A finished structure a syncpoint left for the next unit of work is no unit of work: no Finished upcall
// comes for it, so the end of the process takes it out instead of waiting for one.
TEST_F(UnitOfWorkTest, WorkDoneAtProcessEndCountsEveryUnitOfWorkAndReactivatesLoggedOnes) {
    TasLU_Transaction *logged = structure(tca_, 0x7101, true, TASLU_STATE_PREPARED);
    ASSERT_NE(structure(tca_, 0x7102, false, TASLU_STATE_READONLY), nullptr);
    ASSERT_NE(logged, nullptr);
    TasLU_Transaction *retired = structure(tca_, 0x7103, false, TASLU_STATE_FINISHED);
    ASSERT_NE(retired, nullptr);
    task().RetiredTransaction = retired;
    EXPECT_EQ(TasLU_WorkDone(tca_, 1), 1u);
    EXPECT_EQ(tca_->Perm.TCA_PermTasLU.PendingFinishes, 2u);
    EXPECT_FALSE(task().RetiredTransaction);
    const Tid retiredTid{uint32_t(tca_->AppSrvId), 0x7103};
    EXPECT_EQ(TasLU_FindTransaction(&retiredTid), nullptr);
    EXPECT_EQ(logged->State[0], TASLU_STATE_ACTIVE);
    for (uint32_t t : {0x7101u, 0x7102u}) {
        const Tid tid{uint32_t(tca_->AppSrvId), t};
        EXPECT_NE(TasLU_FindTransaction(&tid), nullptr);
        TasLU_DeleteTransaction(&tid);
    }
    tca_->Perm.TCA_PermTasLU.PendingFinishes = 0;
}

TEST_F(UnitOfWorkTest, ProcessEndWithNothingInFlightEndsTheToolkitWithoutWaiting) {
    TasLU_Terminate();
    EXPECT_EQ(tca_->Perm.TCA_PermTasLU.PendingFinishes, 0u);
    tran_tid_t tid = 0;
    EXPECT_NE(tran_Begin(0, &tid), 0u); // the process has left the toolkit
}

TEST_F(UnitOfWorkTest, IntrospectFindsABucketWhoseCountDisagreesWithItsChain) {
    TasLU_Start(0);
    EXPECT_EQ(TasLU_Introspect(0), 0u);
    TasLU_HTE *hte = TasLU_FindAndLockHTE(uint32_t(tca_->AppSrvId));
    ++hte->TransactionCount;
    SupPR_MutexUnlockFP(&hte->Mutex);
    EXPECT_EQ(TasLU_Introspect(0), 0x05200001u);
    hte = TasLU_FindAndLockHTE(uint32_t(tca_->AppSrvId));
    --hte->TransactionCount;
    std::memcpy(hte->FirstTransaction->StorageTag, "QMV16XXX", 8);
    SupPR_MutexUnlockFP(&hte->Mutex);
    EXPECT_EQ(TasLU_Introspect(0), 0x05200001u);
    std::memcpy(task().CurrentTransaction->StorageTag, "QMV16TRN", 8);
    EXPECT_EQ(TasLU_Introspect(0), 0u);
}

} // namespace

namespace {

using namespace taslutest;

TEST_F(UnitOfWorkTest, AServerThatDiedHandsItsRecoveryToABlockOnlyWhenSomethingIsOwed) {
    struct Case {
        const char *name;
        bool betweenUnitsOfWork;
        uint32_t tsWork;
        uint32_t result;
    };
    const Case cases[] = {
        {"ended between units of work", true, 1, 0},
        {"logged work, no XA, no queue work", false, 0, 0},
        {"logged work and recoverable queue work", false, 1, 1},
    };
    uint32_t tranTid = 0x7200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tid tid{uint32_t(tca_->AppSrvId), ++tranTid};
        ASSERT_NE(structure(tca_, tid.TranTid, true, TASLU_STATE_PREPARED), nullptr);
        const TasLU_TCATask saved = task();
        if (c.betweenUnitsOfWork)
            task() = TasLU_TCATask{};
        else
            task().CurrentTidValid = 1;
        tca_->Perm.TCA_PermTasLU.TSWorkRegistered = c.tsWork;
        EXPECT_EQ(TasLU_WorkDoneBeforeExit(tca_), c.result);
        // Its prepared unit of work stays for the recovery server, in the form a restart gives it.
        const TasLU_Transaction *left = TasLU_FindTransaction(&tid);
        ASSERT_NE(left, nullptr);
        EXPECT_EQ(left->FromCheckpoint, 1u);
        const auto *block = static_cast<const TasLU_RSInfo *>(TasLU_TheControl()->RSInfoChain.get());
        EXPECT_EQ(block != nullptr, c.result == 1);
        task() = saved;
        TasLU_DeleteTransaction(&tid);
    }
    tca_->Perm.TCA_PermTasLU.TSWorkRegistered = 0;
    // The block is found again, not made twice, and the system dump shows the chain.
    const auto *block = static_cast<const TasLU_RSInfo *>(TasLU_TheControl()->RSInfoChain.get());
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(TasLU_CreateRS_Info(uint32_t(tca_->AppSrvId)), block);
    EXPECT_EQ(block->AppSrvId, uint32_t(tca_->AppSrvId));
    EXPECT_FALSE(block->Next);
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(3), 0u);
    ASSERT_EQ(TasLU_Dump(0), 0u);
    const auto records = dir.records();
    const auto has = [&](uint16_t id) {
        return std::any_of(records.begin(), records.end(), [id](const auto &r) { return r.Id == id; });
    };
    EXPECT_TRUE(has(2406));
    EXPECT_TRUE(has(2407));
}

} // namespace
