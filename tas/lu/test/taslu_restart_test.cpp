// Restart pieces of units of work in one process: the old-log records applied to the transaction table,
// the checkpoint image and its restore, and the two region-wide hand-shakes.
#include "sup/os/supos_process.h"
#include "tas/lu/test/taslu_fixture.h"
#include "test/support/kovatest.h"

#include <atomic>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace taslutest;
using namespace std::chrono_literals;

constexpr uint32_t kOther = 150; // a dead server's id: its units of work are rebuilt, never run

// Frees a recovery block taken off the chain as a recovery's end does: its mutex and condition leave the
// region's mutex chains first.
void freeBlock(TasLU_RSInfo *block) {
    SupPR_MutexTerminate(&block->Mutex);
    SupPR_CondTerminate(&block->ResolvedCond);
    StoRE_RegionDeallocate(block, 1);
}

DamJO_RecordHandle handle(uint32_t rsn) {
    return {rsn, {rsn * 100, 0}};
}

// A PREPARED-style payload: TranLogRecordLen, EntryCount, user id, transaction id.
std::vector<uint8_t> preparedPayload(uint32_t tranLength) {
    std::vector<uint8_t> p(20 + ((size_t(tranLength) + 3) & ~size_t(3)), 0);
    std::memcpy(p.data(), &tranLength, 4);
    std::memcpy(p.data() + 6, "USER0001", 8);
    std::memcpy(p.data() + 15, "TRN1", 4);
    return p;
}

struct Applied {
    uint16_t type;
    uint32_t tranLength; // of a PREPARED record
};

struct OldLogCase {
    const char *name;
    std::vector<Applied> records;
    bool exists;
    uint32_t state;
    bool kovaLsn, tranLsn;
};

class OldLogRecords : public UnitOfWorkTest, public ::testing::WithParamInterface<OldLogCase> {};

TEST_P(OldLogRecords, BuildTheTransactionTableAsTheLogShows) {
    const OldLogCase &c = GetParam();
    const Tid tid = {kOther, 7};
    uint32_t rsn = 0;
    for (const Applied &r : c.records) {
        const std::vector<uint8_t> data = preparedPayload(r.tranLength);
        TasLU_ProcessLogRecord(data.data(), uint32_t(data.size()), &tid, r.type, handle(++rsn));
    }
    TasLU_Transaction *t = TasLU_FindTransaction(&tid);
    ASSERT_EQ(t != nullptr, c.exists);
    if (t == nullptr) return;
    EXPECT_EQ(t->State[0], c.state);
    EXPECT_EQ(DamJO_IsHandleNull(&t->KOVA_LSN) == 0, c.kovaLsn);
    EXPECT_EQ(DamJO_IsHandleNull(&t->TRAN_LSN) == 0, c.tranLsn);
    TasLU_DeleteTransaction(&tid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OldLogRecords,
    ::testing::Values(
        OldLogCase{"FinishedForAnUnknownUnitOfWork", {{TASLU_RECTYPE_FINISHED, 0}}, false, 0, false, false},
        OldLogCase{"PreparedAndCommittedInOneRecordWithToolkitData",
                   {{TASLU_RECTYPE_PREPARED_COMMITTED, 12}},
                   true,
                   TASLU_STATE_COMMITTED,
                   true,
                   true},
        OldLogCase{"PreparedWithoutToolkitData",
                   {{TASLU_RECTYPE_PREPARED, 0}},
                   true,
                   TASLU_STATE_PREPARED,
                   true,
                   false},
        OldLogCase{"CommittedAndFinishedEndsAPreparedOne",
                   {{TASLU_RECTYPE_PREPARED, 8}, {TASLU_RECTYPE_COMMITTED_FINISHED, 0}},
                   false,
                   0,
                   false,
                   false},
        OldLogCase{"AbortedAfterPrepared",
                   {{TASLU_RECTYPE_PREPARED, 0}, {TASLU_RECTYPE_ABORTED, 0}},
                   true,
                   TASLU_STATE_ABORTED,
                   true,
                   false},
        OldLogCase{
            "ToolkitRecordOfAnActiveOne", {{TASLU_RECTYPE_TRAN, 0}}, true, TASLU_STATE_ACTIVE, false, true},
        OldLogCase{"FinishedEndsAnActiveOneWithAToolkitRecord",
                   {{TASLU_RECTYPE_TRAN, 0}, {TASLU_RECTYPE_FINISHED, 0}},
                   false,
                   0,
                   false,
                   false},
        OldLogCase{"TypeFourChangesNothing", {{4, 0}}, false, 0, false, false}),
    [](const ::testing::TestParamInfo<OldLogCase> &info) { return std::string(info.param.name); });

TEST_F(UnitOfWorkTest, AToolkitRestartRecordWithoutATransactionMakesNoStructure) {
    const Tid restart = {kOther, 0};
    const uint8_t data[8] = {4, 0, 0, 0, 1, 2, 3, 4};
    TasLU_ProcessLogRecord(data, sizeof data, &restart, TASLU_RECTYPE_TRAN, handle(1));
    EXPECT_EQ(TasLU_FindTransaction(&restart), nullptr);
}

// Makes the structure of tid in state with the handles asked for.
TasLU_Transaction *make(const Tid &tid, uint32_t state, bool kovaLsn, bool tranLsn,
                        uint32_t commitLogged = 0) {
    TasLU_Transaction *t = nullptr;
    EXPECT_EQ(TasLU_CreateTransaction(&tid, &t), QMV_OK);
    t->State[0] = state;
    if (kovaLsn) t->KOVA_LSN = handle(tid.TranTid);
    if (tranLsn) t->TRAN_LSN = handle(tid.TranTid + 50);
    t->CommitLogged = commitLogged;
    return t;
}

TEST_F(UnitOfWorkTest, ACheckpointKeepsTheLoggedUndecidedOrUnfinishedUnitsOfWorkAndItsRestoreRebuildsThem) {
    const Tid prepared = {kOther, 1}, committed = {kOther, 2}, aborted = {kOther + 1, 3};
    const Tid active = {kOther, 4}, unlogged = {kOther, 5}, commitEnded = {kOther, 6}, finished = {kOther, 8};
    // Only the toolkit's record, its commit decision when no registrant voted yes: kept, in the state the
    // replay of that record gives (a FINISHED record replayed after it must find it active).
    const Tid readOnly = {kOther, 9}, readOnlyUnlogged = {kOther, 10};
    make(prepared, TASLU_STATE_PREPARED, true, false);
    make(committed, TASLU_STATE_COMMITTED, true, true);
    make(aborted, TASLU_STATE_ABORTED, false, true);
    make(active, TASLU_STATE_ACTIVE, false, true);
    make(readOnly, TASLU_STATE_READONLY, false, true);
    make(readOnlyUnlogged, TASLU_STATE_READONLY, false, false);
    make(unlogged, TASLU_STATE_PREPARED, false, false);
    make(commitEnded, TASLU_STATE_COMMITTED, true, false, 1);
    make(finished, TASLU_STATE_FINISHED, true, true);
    // More structures in one bucket than the image first has room for (one per bucket).
    const uint32_t buckets = TasLU_TheControl()->HashTable->HTECount;
    ASSERT_LT(buckets, 6u);

    void *image = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(TasLU_Checkpoint(&image, &length), QMV_OK);
    ASSERT_EQ(length, 92u + 36u * 5);
    std::vector<uint8_t> saved(static_cast<uint8_t *>(image), static_cast<uint8_t *>(image) + length);
    StoTA_Deallocate(image);
    for (const Tid &t :
         {prepared, committed, aborted, active, readOnly, readOnlyUnlogged, unlogged, commitEnded, finished})
        TasLU_DeleteTransaction(&t);

    TasLU_RestoreCheckpoint(saved.data(), uint32_t(saved.size()), 0);
    for (const auto &[tid, state] : {std::pair{prepared, TASLU_STATE_PREPARED},
                                     {committed, TASLU_STATE_COMMITTED},
                                     {aborted, TASLU_STATE_ABORTED},
                                     {active, TASLU_STATE_ACTIVE},
                                     {readOnly, TASLU_STATE_ACTIVE}}) {
        const TasLU_Transaction *t = TasLU_FindTransaction(&tid);
        ASSERT_NE(t, nullptr) << tid.TranTid;
        EXPECT_EQ(t->State[0], state);
        EXPECT_EQ(t->FromCheckpoint, 1u);
        EXPECT_EQ(t->KOVA_LSN.SequenceNo, DamJO_IsHandleNull(&t->KOVA_LSN) ? 0u : tid.TranTid);
    }
    for (const Tid &t : {readOnlyUnlogged, unlogged, commitEnded, finished})
        EXPECT_EQ(TasLU_FindTransaction(&t), nullptr) << t.TranTid;
    // Its FINISHED record, written after the checkpoint, ends it.
    TasLU_ProcessLogRecord(nullptr, 0, &readOnly, TASLU_RECTYPE_FINISHED, handle(60));
    EXPECT_EQ(TasLU_FindTransaction(&readOnly), nullptr);

    // An image of the older level: an 88-byte head with the pool's words four bytes earlier.
    for (const Tid &t : {prepared, committed, aborted, active})
        TasLU_DeleteTransaction(&t);
    std::vector<uint8_t> older(saved.begin(), saved.begin() + 64);
    older.insert(older.end(), saved.begin() + 68, saved.end());
    TasLU_RestoreCheckpoint(older.data(), uint32_t(older.size()), 1);
    for (const Tid &t : {prepared, committed, aborted, active}) {
        EXPECT_NE(TasLU_FindTransaction(&t), nullptr) << t.TranTid;
        TasLU_DeleteTransaction(&t);
    }
}

TEST_F(UnitOfWorkTest, ACheckpointOfAnEmptyTableIsThePoolHeadAlone) {
    void *image = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(TasLU_Checkpoint(&image, &length), QMV_OK);
    EXPECT_EQ(length, 92u);
    EXPECT_EQ(std::memcmp(image, "QMV56IPH", 8), 0);
    StoTA_Deallocate(image);
}

TEST_F(UnitOfWorkTest, ARecoveryIsRegisteredOnceAndItsWaitersReturnOnlyAfterBothReports) {
    TasLU_Control *c = TasLU_TheControl();
    TasLU_WaitLogRecords(); // nothing registered: at once
    TasLU_RSInfo *block = TasLU_CreateRS_Info(kOther);
    EXPECT_EQ(TasLU_CreateRS_Info(kOther), block);
    EXPECT_EQ(c->LogRecordsPending, 1u);
    EXPECT_EQ(c->ActiveTransPending, 1u);
    block->ServerPid = uint32_t(getpid()); // a recovery server that runs

    std::atomic<int> returned{0};
    auto waiter = [&] {
        TasLU_WaitLogRecords();
        TasLU_WaitActiveTransactions();
        ++returned;
    };
    std::thread first(waiter), second(waiter);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TasLU_SignalLogRecords();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(returned.load(), 0) << "the second report is still owed";
    TasLU_SignalActiveTransactions();
    first.join();
    second.join();
    EXPECT_EQ(returned.load(), 2);
    EXPECT_EQ(c->LogRecordsPending, 0u);
    // The block leaves the chain as the recovering server's start-up would free it.
    c->RSInfoChain = block->Next.get();
    freeBlock(block);
}

// A recovery whose server was never started, or ended (reaped or not) before its reports, owes them for
// ever: the waits end; its block stays for a later server, and the reaper's report forgets the ended server.
TEST_F(UnitOfWorkTest, TheWaitsEndWhenNoServerOfARecoveryThatOwesItsReportsRuns) {
    TasLU_Control *c = TasLU_TheControl();
    TasLU_RSInfo *block = TasLU_CreateRS_Info(kOther);
    const auto bothWaits = [] {
        TasLU_WaitLogRecords();
        TasLU_WaitActiveTransactions();
    };
    bothWaits(); // never started
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    ASSERT_TRUE(kovatest::eventually([&] { return SupOS_CheckProcess(zombie) != 0; }, 10s));
    block->ServerPid = uint32_t(zombie);
    bothWaits(); // ended, not reaped yet
    EXPECT_EQ(TasLU_RecoveryServerEnded(uint32_t(zombie) + 1), 0u) << "not a recovery's server";
    EXPECT_EQ(TasLU_RecoveryServerEnded(uint32_t(zombie)), kOther);
    EXPECT_EQ(block->ServerPid, 0u);
    EXPECT_EQ(TasLU_FindRS_Info(kOther), block);
    waitpid(zombie, nullptr, 0);
    EXPECT_EQ(c->LogRecordsPending, 1u);
    EXPECT_EQ(c->ActiveTransPending, 1u);

    // A later server of the recovery is waited for until it reports.
    block->ServerPid = uint32_t(getpid());
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        bothWaits();
        returned = true;
    });
    TasLU_SignalLogRecords();
    TasLU_SignalActiveTransactions();
    waiter.join();
    EXPECT_TRUE(returned);
    c->RSInfoChain = block->Next.get();
    freeBlock(block);
}

// Records that contradict the table, an unknown record type and a checkpoint of no known size end the region.
TEST_F(UnitOfWorkTest, OldLogRecordsAndCheckpointsThatCannotBeRightHaltTheRegion) {
    const Tid tid = {kOther, 9};
    const std::vector<uint8_t> data = preparedPayload(0);
    const auto apply = [&](uint16_t type) {
        TasLU_ProcessLogRecord(data.data(), uint32_t(data.size()), &tid, type, handle(1));
    };
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"finished while prepared", [&] { apply(TASLU_RECTYPE_PREPARED), apply(TASLU_RECTYPE_FINISHED); }},
        {"committed after aborted", [&] { apply(TASLU_RECTYPE_ABORTED), apply(TASLU_RECTYPE_COMMITTED); }},
        {"aborted after committed", [&] { apply(TASLU_RECTYPE_COMMITTED), apply(TASLU_RECTYPE_ABORTED); }},
        {"unknown type", [&] { apply(9); }},
        {"checkpoint of 100 bytes",
         [&] {
             const std::vector<uint8_t> image(100, 0);
             TasLU_RestoreCheckpoint(image.data(), uint32_t(image.size()), 0);
         }},
    };
    for (const auto &[name, body] : cases)
        EXPECT_EXIT(
            {
                body();
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(666 & 0xFF), "U1606")
            << name;
}

} // namespace
