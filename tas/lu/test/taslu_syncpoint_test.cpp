// A task's unit of work in an application server: SYNCPOINT and SYNCPOINT ROLLBACK through the toolkit, the
// test registrant's votes and the records they leave in the server's own log, the order of the outcome
// functions, the abend armed to follow a syncpoint, and how long the log keeps the toolkit's record.
#include "dam/jo/damjo_rca.h"
#include "dam/jo/src/damjo_rl.h"
#include "reg/tr/regtr.h"
#include "tas/lu/test/taslu_fixture.h"

#include "test/support/kovatest.h"

#include <thread>

using namespace taslutest;

namespace {

KOVA_FUNCTOKEN_FIXED(testPrepare, TASLU_UC_TEST_PREPARE, testPrepare);
KOVA_FUNCTOKEN_FIXED(testCommit, TASLU_UC_TEST_COMMIT, testCommit);
KOVA_FUNCTOKEN_FIXED(testAbort, TASLU_UC_TEST_ABORT, testAbort);

void testFinished(Tid *, uint32_t arg) {
    registrant().calls.push_back("finished " + std::to_string(arg));
}
KOVA_FUNCTOKEN_FIXED(testFinished, TASLU_UC_TEST_FINISHED, testFinished);

std::vector<uint16_t> typesOf(const std::vector<LogRecord> &records) {
    std::vector<uint16_t> types;
    for (const LogRecord &r : records)
        types.push_back(r.type);
    return types;
}

} // namespace

TEST_F(UnitOfWorkTest, SyncpointAndRollbackEndTheUnitOfWorkAndBeginTheNext) {
    TasLU_Start(0);
    ASSERT_EQ(task().CurrentTidValid, 1u);
    EXPECT_EQ(task().CurrentTid.ProcessId, 101u);
    for (bool rollback : {false, true}) {
        const Tid before = task().CurrentTid;
        EXPECT_EQ(syncpoint(rollback), QMV_OK) << rollback;
        EXPECT_EQ(eibResp(), 0u);
        EXPECT_EQ(eibRldbk(), 0u);
        EXPECT_EQ(task().CurrentTidValid, 1u);
        EXPECT_NE(task().CurrentTid.TranTid, before.TranTid);
        EXPECT_EQ(threadTid_Lookup(), task().CurrentTid.TranTid);
        EXPECT_EQ(TasLU_FindTransaction(&before), nullptr); // the ended unit of work finished promptly
        EXPECT_NE(TasLU_FindTransaction(&task().CurrentTid), nullptr);
        EXPECT_EQ(task().SyncpointActive, 0u);
    }
    // Nothing registered: the region logs no state record; only the toolkit's own (restart) records are
    // there.
    for (const LogRecord &r : ownLog())
        EXPECT_EQ(r.type, TASLU_RECTYPE_TRAN);
}

TEST_F(UnitOfWorkTest, VotesOfTheRegistrantDecideOutcomeAndLogRecords) {
    struct Case {
        const char *name;
        uint32_t vote;
        uint32_t wantResponse;
        uint8_t wantRldbk;
        std::vector<uint16_t> wantRecords;
        std::vector<std::string> wantCalls;
    };
    const std::vector<Case> cases = {
        // The only participant voting yes: its prepared record stands for the commit, then the end.
        {"yes",
         TASLU_VOTE_YES,
         QMV_OK,
         0,
         {TASLU_RECTYPE_PREPARED_COMMITTED, TASLU_RECTYPE_FINISHED},
         {"prepare 0", "commit 0"}},
        {"read-only", TASLU_VOTE_READONLY, QMV_OK, 0, {}, {"prepare 0"}},
        // An abstention logs nothing and keeps the registration for the outcome.
        {"abstain", TASLU_VOTE_ABSTAIN, QMV_OK, 0, {}, {"prepare 0", "commit 0"}},
        {"no",
         TASLU_VOTE_NO,
         QMV_CONDITION,
         0xFF,
         {TASLU_RECTYPE_ABORTED, TASLU_RECTYPE_FINISHED},
         {"prepare 0", "abort 0"}},
    };
    TasLU_Start(0);
    for (const Case &c : cases) {
        registrant() = Registrant();
        registrant().votes = {c.vote};
        const size_t before = ownLog().size();
        const Tid tid = task().CurrentTid;
        const TasLU_Upcalls upcalls = testUpcalls();
        ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, 0), QMV_OK) << c.name;
        EXPECT_EQ(syncpoint(false), c.wantResponse) << c.name;
        EXPECT_EQ(eibRldbk(), c.wantRldbk) << c.name;
        if (c.wantResponse == QMV_CONDITION) {
            EXPECT_EQ(eibResp(), 82u) << c.name; // ROLLEDBACK
        }
        EXPECT_EQ(registrant().calls, c.wantCalls) << c.name;
        std::vector<LogRecord> records = ownLog();
        records.erase(records.begin(), records.begin() + long(before));
        EXPECT_EQ(typesOf(records), c.wantRecords) << c.name;
        for (const LogRecord &r : records)
            EXPECT_EQ(r.tranTid, tid.TranTid) << c.name;
        if (c.vote == TASLU_VOTE_YES) {
            // Header {toolkit data length, one entry, user, transaction, entry length 8}, then the entry.
            ASSERT_GE(records[0].payload.size(), 24u + 8u);
            uint16_t entries = 0;
            uint32_t entryLength = 0, tranLength = 0;
            std::memcpy(&tranLength, records[0].payload.data(), 4);
            std::memcpy(&entries, records[0].payload.data() + 4, 2);
            std::memcpy(&entryLength, records[0].payload.data() + 20, 4);
            EXPECT_EQ(entries, 1u);
            EXPECT_EQ(entryLength, 8u);
            EXPECT_EQ(records[0].payload.size(), 24u + ((tranLength + 3) & ~3u) + 8u);
        }
        EXPECT_EQ(task().CurrentTidValid, 1u) << c.name; // the next unit of work is in place
    }
}

TEST_F(UnitOfWorkTest, OutcomeFunctionsRunInRegistrationOrder) {
    TasLU_Start(0);
    const TasLU_Upcalls upcalls = testUpcalls();
    for (bool rollback : {false, true}) {
        registrant() = Registrant();
        const Tid tid = task().CurrentTid;
        for (uint32_t arg : {0u, 1u, 2u})
            ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, arg), QMV_OK);
        EXPECT_EQ(TasLU_FindTransaction(&tid)->RegistrationCount, 3u);
        ASSERT_EQ(syncpoint(rollback), QMV_OK);
        const std::vector<std::string> want =
            rollback ? std::vector<std::string>{"abort 0", "abort 1", "abort 2"}
                     : std::vector<std::string>{"prepare 0", "prepare 1", "prepare 2",
                                                "commit 0",  "commit 1",  "commit 2"};
        EXPECT_EQ(registrant().calls, want) << rollback;
        // The backed-out unit of work's abort hand-shake does not carry over to the next one.
        EXPECT_EQ(task().AbortAnnounced, 0u) << rollback;
        EXPECT_EQ(task().AbortPhase, uint32_t(TASLU_ABORT_NONE)) << rollback;
    }
}

// A registration without a vote (as file control's): its outcome function, and its finished function when it
// has one, run once for each unit of work, committed or backed out; after each syncpoint the ended unit of
// work is gone from the table and its registration block was given back (the next registration reuses it).
// A registration that votes beside it is still asked.
TEST_F(UnitOfWorkTest, OutcomeFunctionsWithoutAVoteRunOnceAndTheirUnitOfWorkEndsAtTheSyncpoint) {
    TasLU_Start(0);
    const uint32_t me = task().CurrentTid.ProcessId;
    const TasLU_Registration *previous = nullptr;
    for (bool finished : {false, true})
        for (bool rollback : {false, true, false}) {
            const std::string name =
                std::string(finished ? "finished " : "") + (rollback ? "rollback" : "commit");
            TasLU_Upcalls upcalls = {
                0, 0, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_ABORT, TASLU_UC_TEST_ABORT,
                0, 0};
            if (finished) upcalls.FinishedName = upcalls.FinishedFn = TASLU_UC_TEST_FINISHED;
            registrant() = Registrant();
            const Tid tid = task().CurrentTid;
            ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, 4), QMV_OK) << name;
            const TasLU_Registration *r = TasLU_FindTransaction(&tid)->Registrations;
            if (previous != nullptr) {
                EXPECT_EQ(r, previous) << name;
            }
            previous = r;
            ASSERT_EQ(syncpoint(rollback), QMV_OK) << name;
            std::vector<std::string> want = {rollback ? "abort 4" : "commit 4"};
            if (finished) want.push_back("finished 4");
            EXPECT_EQ(registrant().calls, want) << name;
            EXPECT_EQ(TasLU_FindTransaction(&tid), nullptr) << name;
            EXPECT_EQ(structuresOf(me), 0u) << name << ": the next unit of work has begun nothing yet";
            EXPECT_NE(task().CurrentTid.TranTid, tid.TranTid) << name;
            EXPECT_EQ(TasLU_FindTransaction(&task().CurrentTid)->Registrations.get(), nullptr) << name;
        }
    // Beside it a registration that votes is asked (read-only, it leaves), and the first hears the commit.
    registrant() = Registrant();
    registrant().votes.assign(6, TASLU_VOTE_READONLY);
    const Tid tid = task().CurrentTid;
    const TasLU_Upcalls outcomeOnly = {
        0, 0, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_ABORT, TASLU_UC_TEST_ABORT, 0, 0};
    const TasLU_Upcalls voter = testUpcalls();
    ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &outcomeOnly, 4), QMV_OK);
    ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &voter, 5), QMV_OK);
    ASSERT_EQ(syncpoint(false), QMV_OK);
    EXPECT_EQ(registrant().calls, (std::vector<std::string>{"prepare 5", "commit 4"}));
    for (const LogRecord &r : ownLog())
        EXPECT_EQ(r.type, TASLU_RECTYPE_TRAN) << "no state record of a read-only unit of work";
    EXPECT_EQ(TasLU_ISyncpoint(0, 0), 0u);
    EXPECT_EQ(structuresOf(me), 0u);
}

TEST_F(UnitOfWorkTest, FirstNoVoteEndsTheWalkAndBacksOut) {
    TasLU_Start(0);
    registrant().votes = {TASLU_VOTE_READONLY, TASLU_VOTE_NO, TASLU_VOTE_YES};
    const Tid tid = task().CurrentTid;
    const TasLU_Upcalls upcalls = testUpcalls();
    for (uint32_t arg : {0u, 1u, 2u})
        ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, arg), QMV_OK);
    EXPECT_EQ(syncpoint(false), QMV_CONDITION);
    // The read-only registration left the unit of work; the third was never asked.
    EXPECT_EQ(registrant().calls, (std::vector<std::string>{"prepare 0", "prepare 1", "abort 1", "abort 2"}));
}

// Read-only voters leave the list and the others keep their order, whether the task's own thread (no
// structure mutex) or another thread (under it) registers and acts on the votes; a requested abort backs
// out even when every registration voted read-only.
TEST_F(UnitOfWorkTest, ReadOnlyVotersLeaveInOrderOnAnyThreadAndARequestedAbortStillBacksOut) {
    struct Case {
        const char *name;
        bool taskThread;
        std::vector<uint32_t> votes;
        bool requestAbort;
        uint32_t wantResponse;
        std::vector<std::string> wantCalls;
        std::vector<uint16_t> wantRecords;
    };
    // Read-only, yes, read-only: the yes voter alone is left, and commits.
    const Case mixed = {"mixed, task thread",
                        true,
                        {TASLU_VOTE_READONLY, TASLU_VOTE_YES, TASLU_VOTE_READONLY},
                        false,
                        QMV_OK,
                        {"prepare 0", "prepare 1", "prepare 2", "commit 1"},
                        {TASLU_RECTYPE_PREPARED_COMMITTED, TASLU_RECTYPE_FINISHED}};
    Case mixedElsewhere = mixed;
    mixedElsewhere.name = "mixed, other thread";
    mixedElsewhere.taskThread = false;
    const std::vector<Case> cases = {
        mixed,
        mixedElsewhere,
        {"read-only, abort requested",
         true,
         {TASLU_VOTE_READONLY, TASLU_VOTE_READONLY},
         true,
         QMV_CONDITION,
         {"prepare 0", "prepare 1"},
         {TASLU_RECTYPE_ABORTED, TASLU_RECTYPE_FINISHED}},
        // Nothing to vote on, but the abort asked for still decides: the unit of work does not commit.
        {"nothing registered, abort requested",
         true,
         {},
         true,
         QMV_CONDITION,
         {},
         {TASLU_RECTYPE_ABORTED, TASLU_RECTYPE_FINISHED}},
    };
    TasLU_Start(0);
    const drav_Thread own = tca_->TaskThread;
    const TasLU_Upcalls upcalls = testUpcalls();
    for (const Case &c : cases) {
        registrant() = Registrant();
        registrant().votes = c.votes;
        const size_t before = ownLog().size();
        const Tid tid = task().CurrentTid;
        // The upcalls still run directly (this is the process's first thread); only the tests of the task's
        // thread in registration and in the Prepare upcall see another one.
        if (!c.taskThread) tca_->TaskThread = own + 1;
        for (uint32_t arg = 0; arg < c.votes.size(); ++arg)
            ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, arg), QMV_OK) << c.name;
        if (c.requestAbort) TasLU_RequestAbort(const_cast<Tid *>(&tid));
        EXPECT_EQ(syncpoint(false), c.wantResponse) << c.name;
        tca_->TaskThread = own;
        EXPECT_EQ(registrant().calls, c.wantCalls) << c.name;
        std::vector<LogRecord> records = ownLog();
        records.erase(records.begin(), records.begin() + long(before));
        EXPECT_EQ(typesOf(records), c.wantRecords) << c.name;
        EXPECT_EQ(TasLU_FindTransaction(&tid), nullptr) << c.name;
        EXPECT_EQ(task().CurrentTidValid, 1u) << c.name;
    }
}

TEST_F(UnitOfWorkTest, RegisteringWithoutAStructureStoresA167) {
    TasLU_Start(0);
    Tid unknown = {101, 0x7FFFFFF0};
    const TasLU_Upcalls upcalls = testUpcalls();
    EXPECT_EQ(TasLU_Register(&unknown, &upcalls, 0), QMV_ABEND);
    EXPECT_EQ(task().A167Pending, 1u);
    EXPECT_STREQ(abendCode(), "A167");
    EXPECT_TRUE(kovatest::abends([] { TasLU_CheckAbendA167(); }));
}

TEST_F(UnitOfWorkTest, AbendArmedAfterSyncpointFollowsTheCommit) {
    TasLU_Start(0);
    const Tid before = task().CurrentTid;
    registrant().votes = {TASLU_VOTE_YES};
    const TasLU_Upcalls upcalls = testUpcalls();
    ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&before), &upcalls, 0), QMV_OK);
    TasLU_ABEND_After_Syncpoint();
    EXPECT_TRUE(kovatest::abends([this] { syncpoint(false); }));
    EXPECT_STREQ(abendCode(), "A16Y");
    EXPECT_EQ(registrant().calls, (std::vector<std::string>{"prepare 0", "commit 0"})); // committed first
    EXPECT_EQ(task().AbendAfterSyncpoint, 0u);
    EXPECT_EQ(threadTid_Lookup(), 0u);     // the next unit of work's association was ended
    EXPECT_EQ(task().SyncpointActive, 1u); // a failed syncpoint stays failed
    EXPECT_EQ(TasLU_ISyncpoint(0, 1), QMV_ABEND);
}

// The toolkit's record of a unit of work holds its commit decision when no registrant voted yes: the log is
// not cut past it, whatever checkpoints come, until the unit of work's FINISHED record.
TEST_F(UnitOfWorkTest, TheToolkitsRecordOfAUnitOfWorkKeepsTheLogFromItUntilTheUnitOfWorkFinishes) {
    TasLU_Start(0);
    const Tid tid = task().CurrentTid;
    const char decision[] = "decision";
    TasLU_Write(tca_->Perm.TCA_PermTasLU.RecoveryServiceId, tid.TranTid,
                tran_LogRecordCons(decision, sizeof decision, 0), 0);
    const auto toolkitRecords = [&] {
        size_t n = 0;
        for (const LogRecord &r : ownLog())
            n += r.type == TASLU_RECTYPE_TRAN && r.tranTid == tid.TranTid;
        return n;
    };
    // A checkpoint begins and ends after a later record; the server's next record cuts its log.
    DamJO_RCA *a = damjo::rca();
    const auto checkpointAndWrite = [&] {
        DamJO_RecordHandle handle = {};
        DamJO_Write(KOVA_COMP_LU, TASLU_RECTYPE_FINISHED, DAMJO_WRITE_FORCE, "x", 1, &handle);
        a->CkptStartRsn = a->CurrentRsn;
        a->CkptEndRsn = a->CurrentRsn;
        a->LastCkptRsn = a->CkptStartRsn;
        DamJO_Write(KOVA_COMP_LU, TASLU_RECTYPE_FINISHED, DAMJO_WRITE_FORCE, "y", 1, &handle);
    };
    checkpointAndWrite();
    EXPECT_EQ(toolkitRecords(), 1u);
    EXPECT_EQ(syncpoint(false), QMV_OK);
    checkpointAndWrite();
    EXPECT_EQ(toolkitRecords(), 0u) << "the unit of work's end lets the log go";
}

// After a SYNCPOINT the next unit of work has its tid and nothing begun: a SYNCPOINT or ROLLBACK of it
// answers as for an empty one and moves to a new tid; its first registration begins the toolkit's transaction
// under the tid the task had, which commits as any; the final syncpoint of an unbegun one leaves nothing.
TEST_F(UnitOfWorkTest, TheNextUnitOfWorkBeginsOnlyAtItsFirstRecoverableWork) {
    TasLU_Start(0);
    const uint32_t me = task().CurrentTid.ProcessId;
    Tid before = task().CurrentTid;
    for (bool rollback : {false, false, true}) {
        EXPECT_EQ(syncpoint(rollback), QMV_OK) << rollback;
        EXPECT_EQ(eibResp(), 0u);
        EXPECT_EQ(eibRldbk(), 0u);
        EXPECT_EQ(task().CurrentTidValid, 1u);
        EXPECT_FALSE(task().CurrentTransaction) << "nothing begun";
        EXPECT_GT(task().CurrentTid.TranTid, before.TranTid) << "a new tid at each syncpoint";
        EXPECT_EQ(task().CurrentTid.ProcessId, me);
        EXPECT_EQ(threadTid_Bound(), task().CurrentTid.TranTid);
        EXPECT_EQ(threadTid_IsDeferred(), 1);
        EXPECT_EQ(structuresOf(me), 0u);
        uint32_t state = 99;
        EXPECT_EQ(TasLU_GetLUWState(&task(), &state), 1u);
        EXPECT_EQ(state, TASLU_STATE_ACTIVE);
        before = task().CurrentTid;
    }
    registrant() = Registrant();
    const TasLU_Upcalls outcomeOnly = {
        0, 0, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_COMMIT, TASLU_UC_TEST_ABORT, TASLU_UC_TEST_ABORT, 0, 0};
    Tid tid = task().CurrentTid;
    ASSERT_EQ(TasLU_Register(&tid, &outcomeOnly, 7), QMV_OK);
    EXPECT_EQ(task().CurrentTid.TranTid, before.TranTid) << "begun under the tid it had";
    EXPECT_TRUE(task().CurrentTransaction) << "begun";
    EXPECT_EQ(threadTid_IsDeferred(), 0);
    EXPECT_EQ(task().CurrentTransaction.get(), TasLU_FindTransaction(&tid));
    EXPECT_EQ(structuresOf(me), 1u);
    EXPECT_EQ(syncpoint(false), QMV_OK);
    EXPECT_EQ(registrant().calls, (std::vector<std::string>{"commit 7"}));
    EXPECT_FALSE(task().CurrentTransaction) << "nothing begun";
    for (const LogRecord &r : ownLog())
        EXPECT_EQ(r.type, TASLU_RECTYPE_TRAN);
    EXPECT_EQ(TasLU_ISyncpoint(0, 0), 0u);
    EXPECT_EQ(task().CurrentTidValid, 0u);
    EXPECT_EQ(threadTid_Bound(), 0u);
    EXPECT_EQ(structuresOf(me), 0u);
}

// An abort asked for a unit of work with nothing begun begins it, and its SYNCPOINT backs it out; a forced
// end of one begins and aborts it, and the task's syncpoint then finds it aborted behind its back (A161).
TEST_F(UnitOfWorkTest, AnAbortOrAForcedEndOfAnUnbegunUnitOfWorkEndsItAsAnEmptyOne) {
    TasLU_Start(0);
    ASSERT_EQ(syncpoint(false), QMV_OK);
    ASSERT_FALSE(task().CurrentTransaction) << "nothing begun";
    Tid tid = task().CurrentTid;
    TasLU_RequestAbort(&tid);
    EXPECT_TRUE(task().CurrentTransaction) << "begun";
    EXPECT_EQ(syncpoint(false), QMV_CONDITION);
    EXPECT_EQ(eibRldbk(), 0xFFu);
    ASSERT_FALSE(task().CurrentTransaction) << "nothing begun";
    const uint32_t me = task().CurrentTid.ProcessId;
    TasLU_ForceAbend();
    EXPECT_EQ(task().CurrentTidValid, 0u);
    EXPECT_EQ(task().ForceAbendActive, 0u);
    EXPECT_EQ(threadTid_Bound(), 0u);
    EXPECT_EQ(structuresOf(me), 0u);
    EXPECT_EQ(TasLU_ISyncpoint(1, 0), QMV_ABEND);
    EXPECT_STREQ(abendCode(), "A161");
}

// A forced end on another thread (the task's thread bound to the unit of work's tid) begins the unit of work
// and aborts it as a begun one: nothing is left of it, and its tid cannot begin again.
TEST_F(UnitOfWorkTest, AForcedEndOnAnotherThreadOfAnUnbegunUnitOfWorkLeavesNothingToBegin) {
    TasLU_Start(0);
    ASSERT_EQ(syncpoint(false), QMV_OK);
    ASSERT_FALSE(task().CurrentTransaction) << "nothing begun";
    const Tid tid = task().CurrentTid;
    const uint32_t me = tid.ProcessId;
    std::thread([] { TasLU_ForceAbend(); }).join();
    EXPECT_EQ(task().CurrentTidValid, 0u);
    EXPECT_EQ(task().ForceAbendActive, 0u);
    uint32_t state = 0;
    EXPECT_EQ(tran_GetLocalState(tid.TranTid, &state), uint32_t(TRAN_TID_NOT_VALID));
    EXPECT_EQ(structuresOf(me), 0u);
    EXPECT_EQ(tran_BeginAllotted(tid.TranTid), uint32_t(TRAN_TID_NOT_VALID));
    EXPECT_EQ(TasLU_ISyncpoint(1, 0), QMV_ABEND);
    EXPECT_STREQ(abendCode(), "A161");
    threadTid_End();
}

TEST_F(UnitOfWorkTest, FinalSyncpointLeavesNoUnitOfWork) {
    TasLU_Start(0);
    EXPECT_EQ(TasLU_ISyncpoint(0, 0), 0u);
    EXPECT_EQ(task().CurrentTidValid, 0u);
    EXPECT_FALSE(task().CurrentTransaction);
    EXPECT_EQ(threadTid_Lookup(), 0u);
}

TEST_F(UnitOfWorkTest, ServerStartUpRecordsItsRecoveryServiceAndBinding) {
    EXPECT_NE(tca_->Perm.TCA_PermTasLU.RecoveryServiceId, 0u);
    ASSERT_TRUE(tca_->Perm.TCA_PermTasLU.TrpcBinding);
    EXPECT_EQ(std::string(tca_->Perm.TCA_PermTasLU.TrpcBinding.get()).rfind("ncacn_kova_ipc:", 0), 0u)
        << tca_->Perm.TCA_PermTasLU.TrpcBinding.get();
    ASSERT_NE(FSSwitchTable, nullptr);
    EXPECT_EQ(FSSwitchTable->SSTStart(), 0u); // the relational switch has no server-side transactions
    EXPECT_EQ(TasLU_ServerSideTransEnabled(), 0u);
    const TasLU_Control *c = TasLU_TheControl();
    EXPECT_STREQ(TasLU_GlobalTidText(c->UnknownGlobalTid), "Unknown");
    EXPECT_EQ(c->HashTable->HTECount, 4u);
}

TEST_F(UnitOfWorkTest, MissingSwitchLibraryEndsTheTaskWithItsKindsAbend) {
    const std::string empty = region_.dataPath() + "/noinstall";
    kovatest::writeFile(empty + "/bin/.keep", "");
    region_.writeRegistry("[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nDataPath=" + region_.dataPath() +
                          "\nInstallPath=" + empty + "\n");
    const char *kovapath = std::getenv("KOVAPATH");
    const std::string saved = kovapath != nullptr ? kovapath : "";
    unsetenv("KOVAPATH");
    ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u);
    const TasLU_SwitchTable *before = FSSwitchTable;
    EXPECT_TRUE(kovatest::abends([] { TasLU_LoadFSSwitch(); }));
    EXPECT_STREQ(abendCode(), "U1687");
    EXPECT_EQ(FSSwitchTable, before);
    if (!saved.empty()) setenv("KOVAPATH", saved.c_str(), 1);
}

TEST_F(UnitOfWorkTest, TheStructuredFileSwitchBringsItsResourceManagerToTheXAService) {
    EXPECT_EQ(TasLU_FSSwitchXA(), nullptr) << "the relational switch has no manager of its own";
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 0);
    def_->FileSystemType = REGRE_FS_JORV;
    FSSwitchTable = nullptr;
    TasLU_LoadFSSwitch();
    ASSERT_NE(FSSwitchTable, nullptr);
    ASSERT_NE(TasLU_FSSwitchXA(), nullptr);
    // The XA service's start registers it without an XA definition; a server it cannot reach (a socket
    // directory that does not exist) leaves it closed.
    kovatest::ScopedEnv host("PGHOST", "/nonexistent");
    // Not under server-side transactions, whose transactions on the file server stand in for its branches.
    TasLU_TheControl()->ServerSideTrans = 1;
    TasLU_TMXAInitialise();
    TasLU_TheControl()->ServerSideTrans = 0;
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 0);
    TasLU_TMXAInitialise();
    EXPECT_EQ(TasLU_TMXAGetXARegistered(), 1);
    EXPECT_EQ(tmxa_OpenRMIs(), TMXA_STATUS_OPEN_FAILED);
    def_->FileSystemType = REGRE_FS_ORACLE;
    FSSwitchTable = nullptr;
    TasLU_LoadFSSwitch();
    EXPECT_EQ(TasLU_FSSwitchXA(), nullptr);
}

namespace {
uint32_t gSstAnswer = 1;
uint32_t sstCommit() {
    return gSstAnswer;
}
} // namespace

// Where the switch ends the backend's work (a Qolm region without its XA definition) its commit comes before
// the others': committed, the unit of work commits; refused, it is backed out (ROLLEDBACK); an outcome the
// database could not tell may be a commit, so the others commit and the task learns of the hazard (A16H).
TEST_F(UnitOfWorkTest, TheSwitchsCommitAnswerDecidesTheUnitOfWork) {
    ASSERT_NE(FSSwitchTable, nullptr);
    const TasLU_SwitchTable *loaded = FSSwitchTable;
    TasLU_SwitchTable table = *loaded;
    table.SSTCommit = sstCommit;
    FSSwitchTable = &table;
    const auto kind = def_->FileSystemType;
    def_->FileSystemType = REGRE_FS_QOLM;
    struct Case {
        const char *name;
        uint32_t answer, response;
        const char *call;
    };
    TasLU_Start(0);
    testing::internal::CaptureStderr();
    for (const Case &c :
         {Case{"committed", 1, QMV_OK, "commit 0"}, Case{"refused", 0, QMV_CONDITION, "abort 0"},
          Case{"unknown", TASLU_SST_UNKNOWN, QMV_ABEND, "commit 0"}}) {
        registrant() = Registrant();
        registrant().votes = {TASLU_VOTE_YES};
        const Tid tid = task().CurrentTid;
        const TasLU_Upcalls upcalls = testUpcalls();
        ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, 0), QMV_OK) << c.name;
        gSstAnswer = c.answer;
        EXPECT_EQ(syncpoint(false), c.response) << c.name;
        ASSERT_FALSE(registrant().calls.empty()) << c.name;
        EXPECT_EQ(registrant().calls.back(), c.call) << c.name;
    }
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(abendCode(), "A16H");
    EXPECT_NE(shown.find(kovatest::messageName(0x040240E2u)), std::string::npos) << shown;
    task().HeuristicDamage = 0;
    FSSwitchTable = loaded;
    def_->FileSystemType = kind;
}

// Heuristic damage of the task's unit of work is a catalogue message that names it, its task and its user;
// the task learns of it at its syncpoint (A16H).
TEST_F(UnitOfWorkTest, HeuristicDamageOfTheCurrentUnitOfWorkIsACatalogueMessage) {
    TasLU_Start(0);
    std::memcpy(tca_->Task.TranId, "HEUR", 5);
    std::memcpy(tca_->Task.UserId, "DAMUSER", 8);
    const std::string tid = TasLU_TidToString(&task().CurrentTid);
    testing::internal::CaptureStderr();
    TasLU_ReportHeuristicDamage(task().CurrentTid.TranTid, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(kovatest::messageName(0x040240E2u)), std::string::npos) << out;
    EXPECT_NE(out.find(tid), std::string::npos) << out;
    EXPECT_NE(out.find("HEUR"), std::string::npos) << out;
    EXPECT_NE(out.find("DAMUSER"), std::string::npos) << out;
    EXPECT_EQ(out.find("SERVICE_MESSAGE"), std::string::npos) << "a console line without a message id";
    EXPECT_EQ(task().HeuristicDamage, 1u);
    EXPECT_STREQ(abendCode(), "A16H");
    task().HeuristicDamage = 0;
}

namespace taslu_forced_end {

// A forced end of the task (a purge) while its unit of work is in doubt, prepared as another system's
// subordinate and waiting for its decision: the transaction definition's InDoubt decides, wait_backout
// (1) backs the work out and wait_commit (0) commits it, and the task is left without a unit of work.
TEST_F(UnitOfWorkTest, AForcedEndOfAUnitOfWorkInDoubtEndsItAsTheTransactionsInDoubtSays) {
    void *block = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(RegTR_IEntry), "TESTTRDF", KOVA_COMP_LU, &block), QMV_OK);
    auto *def = new (block) RegTR_IEntry{};
    tca_->Task.TranDef = def;
    const TasLU_Upcalls upcalls = testUpcalls();
    for (const uint32_t inDoubt : {1u, 0u}) {
        SCOPED_TRACE(inDoubt == 1 ? "wait_backout" : "wait_commit");
        def->InDoubt = inDoubt;
        TasLU_Start(0);
        registrant() = Registrant();
        const Tid tid = task().CurrentTid;
        ASSERT_EQ(TasLU_Register(const_cast<Tid *>(&tid), &upcalls, 0), QMV_OK);
        threadTid_End(); // as the syncpoint that waits for the decision leaves it
        ASSERT_EQ(tran_BecomeSubordinate(tid.TranTid), 0u);
        ASSERT_EQ(tran_End(tid.TranTid), uint32_t(TRAN_STATUS_PREPARED));
        uint32_t state = 0;
        ASSERT_EQ(tran_GetLocalState(tid.TranTid, &state), 0u);
        ASSERT_EQ(state, uint32_t(TRAN_STATE_IN_DOUBT));
        TasLU_ForceAbend();
        const std::vector<std::string> want = {"prepare 0", inDoubt == 1 ? "abort 0" : "commit 0"};
        EXPECT_EQ(registrant().calls, want);
        EXPECT_EQ(tran_GetLocalState(tid.TranTid, &state), uint32_t(TRAN_TID_NOT_VALID)) << "forgotten";
        EXPECT_EQ(task().CurrentTidValid, 0u);
        EXPECT_EQ(task().ForceAbendActive, 0u);
    }
    tca_->Task.TranDef = nullptr;
    StoRE_RegionDeallocate(block, 0);
}

} // namespace taslu_forced_end
