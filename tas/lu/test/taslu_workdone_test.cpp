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

// A dead server's structures all leave the table: one left behind would be taken for recovered work by the
// next server under the same id.
TEST_F(UnitOfWorkTest, WorkDoneAfterAServerDiedReportsOnlyUnfinishedLoggedWorkAndEmptiesTheTable) {
    struct Case {
        const char *name;
        bool logged;
        uint32_t state;
        uint32_t found; // WorkDone's result
    };
    const Case cases[] = {
        {"prepared with a record", true, TASLU_STATE_PREPARED, 1},
        {"committed with a record", true, TASLU_STATE_COMMITTED, 1},
        {"finished with a record", true, TASLU_STATE_FINISHED, 0},
        {"active without a record", false, TASLU_STATE_ACTIVE, 0},
    };
    uint32_t tranTid = 0x7000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Tid tid{uint32_t(tca_->AppSrvId), ++tranTid};
        ASSERT_NE(structure(tca_, tid.TranTid, c.logged, c.state), nullptr);
        EXPECT_EQ(TasLU_WorkDone(tca_, 0), c.found);
        EXPECT_EQ(TasLU_FindTransaction(&tid), nullptr);
    }
    EXPECT_EQ(tca_->Perm.TCA_PermTasLU.PendingFinishes, 0u); // only the process's own end counts
}

TEST_F(UnitOfWorkTest, WorkDoneAtProcessEndCountsEveryUnitOfWorkAndReactivatesLoggedOnes) {
    TasLU_Transaction *logged = structure(tca_, 0x7101, true, TASLU_STATE_PREPARED);
    ASSERT_NE(structure(tca_, 0x7102, false, TASLU_STATE_READONLY), nullptr);
    ASSERT_NE(logged, nullptr);
    EXPECT_EQ(TasLU_WorkDone(tca_, 1), 1u);
    EXPECT_EQ(tca_->Perm.TCA_PermTasLU.PendingFinishes, 2u);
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
        EXPECT_EQ(TasLU_FindTransaction(&tid), nullptr); // a dead server leaves none behind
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
