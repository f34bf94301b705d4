// The Qolm kind's executor on the private cluster: a read by key prepares its statement once per server and
// runs from the cache after, a monitored task's file clock counts its runtime calls, a missing row is the
// end of the file, a range delete reports what it deleted, a browse runs in key order to its end, a
// statement whose PREPARE failed gives its slot back so that its next use prepares again, with one free slot
// left only cached statements run, and a deadlock answers in the EIB with or without its message.
#include "dam/db/test/qolm/damdbqolm_fixture.h"
#include "inf/ev/infev.h"
#include "inf/ev/infev_fields.h"
#include "sto/re/store.h"
#include "test/support/realregion.h"

#include <chrono>
#include <thread>

using namespace damdbtest;

namespace {

struct DamDBQolmExec : DamDBQolm {
    DamFS_Handle *h = nullptr;
    DamDB_ASFBlock *asf = nullptr;
    std::string t;
    void SetUp() override {
        DamDBQolm::SetUp();
        if (HasFatalFailure()) return;
        t = qtable("X1", {"K CHAR 6 0", "D CHAR 4 0"}, {"K"});
        sql("INSERT INTO kova." + t +
            " VALUES ('\\x414141414141', '\\x61616161'), ('\\x424242424242', '\\x62626262'),"
            " ('\\x434343434343', '\\x63636363')");
        h = handle(t);
        ASSERT_NE(h, nullptr);
        asf = h->ASFPtr.get();
    }
    // Reads the record of key by the equal-key statement: the result and the record.
    uint32_t read(const char *key, std::string *record) {
        char buffer[10] = {};
        EXPECT_EQ(DamDB_SetBindVarSelEq(h, key, 6), 0u);
        EXPECT_EQ(DamDB_SetSelectListData(asf->SelectSqlda, buffer, sizeof buffer, h), 0u);
        const uint32_t counted = clockCount();
        const uint32_t rc = DamDB_ExecuteSQL(h, DAMDB_STMT_SELECT, DAMDB_REQUEST_OPENFETCH,
                                             asf->EqualBindSqlda, asf->SelectSqlda);
        intervals = clockCount() - counted;
        uint32_t length = 0;
        if (rc == 0) DamDB_ProcessFetchedData(asf->SelectSqlda, buffer, sizeof buffer, &length, h);
        *record = std::string(buffer, length);
        EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_SELECT, DAMDB_REQUEST_CLOSE, 0, 0), 0u);
        return rc;
    }
    // Intervals the file clock of the task's monitoring area has counted (0 without one).
    uint32_t clockCount() {
        const InfEV_Timer *clock = InfEV_FieldTimer(&TasTA_TheTCA->Task, INFEV_F_FILE_CLOCK);
        return clock != nullptr ? clock->Count : 0;
    }
    uint32_t intervals = 0; // those of the last read's OPEN and FETCH
    // Statements prepared on the backend's connection.
    int32_t prepared() {
        int32_t n = -1;
        std::vector<SqlRt_HostVar> out{{&n, 4, SQLRT_TYPE_INTEGER, nullptr}};
        sqlrttest::Sql s;
        EXPECT_EQ(s.run(SQLRT_SELECT_INTO, "SELECT count(*)::int4 FROM pg_prepared_statements", {}, &out), 0)
            << s.message();
        return n;
    }
};

} // namespace

TEST_F(DamDBQolmExec, AReadByKeyPreparesOnceAndRunsFromTheCacheAfter) {
    std::string record;
    const int32_t before = prepared();
    EXPECT_EQ(read("BBBBBB", &record), 0u);
    EXPECT_EQ(record, "BBBBBBbbbb");
    const int32_t slot = asf->StatementSlot[DAMDB_STMT_SELECT];
    EXPECT_GE(slot, 0);
    EXPECT_EQ(prepared(), before + 1);
    EXPECT_EQ(read("AAAAAA", &record), 0u);
    EXPECT_EQ(record, "AAAAAAaaaa");
    EXPECT_EQ(read("ZZZZZZ", &record), DAMFS_WENDFILE) << "no such key";
    EXPECT_EQ(prepared(), before + 1) << "the cached statement is not prepared again";
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_SELECT], slot);
}

// A monitored task's file clock counts each runtime call of a read by key: its first the PREPARE, the
// cursor's declaration, OPEN and FETCH; a cached one OPEN and FETCH. With monitoring off nothing counts.
TEST_F(DamDBQolmExec, TheFileClockCountsFourIntervalsForAFirstReadAndTwoForACachedOne) {
    struct Area {
        void *block = nullptr;
        ~Area() {
            TasTA_TheTCA->Task.MonitorArea = nullptr;
            if (block != nullptr) StoRE_RegionDeallocate(block, 1);
        }
    } area;
    ASSERT_EQ(StoRE_RegionAllocate(1024, nullptr, 22, &area.block), QMV_OK);
    std::memset(area.block, 0, 1024);
    uint32_t *active = &static_cast<uint32_t *>(area.block)[2];
    *active = 1;
    TasTA_TheTCA->Task.MonitorArea = area.block;
    InfEV_Timer *clock = InfEV_FieldTimer(&TasTA_TheTCA->Task, INFEV_F_FILE_CLOCK);
    ASSERT_NE(clock, nullptr);
    clock->Type = INFEV_CLOCK_ELAPSED;
    std::string record;
    EXPECT_EQ(read("BBBBBB", &record), 0u);
    EXPECT_EQ(intervals, 4u) << "PREPARE, the cursor's declaration, OPEN and FETCH";
    EXPECT_EQ(read("AAAAAA", &record), 0u);
    EXPECT_EQ(intervals, 2u) << "a cached read: OPEN and FETCH";
    EXPECT_EQ(read("ZZZZZZ", &record), DAMFS_WENDFILE);
    EXPECT_EQ(intervals, 2u) << "the read that finds no row too";
    const uint32_t before = clock->Count;
    *active = 0;
    EXPECT_EQ(read("CCCCCC", &record), 0u);
    EXPECT_EQ(clock->Count, before) << "monitoring off: no clock call";
    EXPECT_EQ(clock->Flags & INFEV_TIMER_RUNNING, 0) << "every interval ended";
}

// A deadlock with another session answers DEADLOCK, with SQLCODE -911 in EIBRESP2 and in EIBRCODE bytes 2-5
// (least significant first) and QMV082300E on CSMT; KOVA_NOQOLMERRS leaves out only the message. The other
// session waits for the branch's row with a long deadlock timeout, so that the branch is the one that finds
// the deadlock.
TEST_F(DamDBQolmExec, ADeadlockAnswersInTheEibAndKovaNoQolmErrsLeavesOutOnlyItsMessage) {
    const std::string message = kovatest::messageName(0x1481F4B1u);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "KOVA_NOQOLMERRS" : "with the message");
        std::unique_ptr<kovatest::ScopedEnv> env;
        if (quiet) env = std::make_unique<kovatest::ScopedEnv>("KOVA_NOQOLMERRS", "1");
        std::memset(r->eib()->EIBRCODE, 0, sizeof r->eib()->EIBRCODE);
        r->eib()->EIBRESP2 = 0;
        const std::string a = "'\\x414141414141'", b = "'\\x424242424242'";
        DamFS_Handle *reader = handle(t);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(inBranch("SELECT 'held' FROM kova." + t + " WHERE k = " + a + " FOR UPDATE"), "held");
        std::string other = "not run";
        std::thread outside([&] {
            other = sql("SET deadlock_timeout = '60s'; SELECT 1 FROM kova." + t + " WHERE k = " + b +
                        " FOR UPDATE; SELECT 1 FROM kova." + t + " WHERE k = " + a + " FOR UPDATE");
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (sql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE "
                   "'SET deadlock_timeout%" +
                   t + "%'") != "1\n" &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char buffer[10];
        uint32_t length = 0;
        testing::internal::CaptureStderr();
        const uint32_t rc =
            DamDB_ReadByKey(reader, 6, "BBBBBB", 0, DAMFS_WRITELOCK, sizeof buffer, buffer, &length);
        const std::string logged = testing::internal::GetCapturedStderr();
        // The branch's end lets the other session go on.
        EXPECT_EQ(sqlrttest::xa().xa_rollback_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
        outside.join();
        EXPECT_EQ(other.find("ERROR"), std::string::npos) << other;
        EXPECT_EQ(rc, DAMFS_EDEADLOCK);
        EXPECT_EQ(int32_t(r->eib()->EIBRESP2), -911);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->eib()->EIBRCODE + 2), 4),
                  std::string("\x71\xFC\xFF\xFF", 4));
        EXPECT_EQ(logged.find(message) != std::string::npos, !quiet) << logged;
        ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    }
}

TEST_F(DamDBQolmExec, ARangeDeleteReportsItsRowsAndOneThatDeletesNothingIsTheEndOfTheFile) {
    DamDB_SetBindVarSelRange(h, "BBBBBB", "AAAAAA", 6, 6);
    EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_DELETERANGE, DAMDB_REQUEST_EXECUTE, asf->RangeBindSqlda, 0), 0u);
    EXPECT_EQ(DamDB_GetNumberRowsProcessed(), 2u);
    EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_DELETERANGE, DAMDB_REQUEST_EXECUTE, asf->RangeBindSqlda, 0),
              DAMFS_WENDFILE);
    EXPECT_EQ(countInBranch(t), 1);
}

TEST_F(DamDBQolmExec, ABrowseRunsInKeyOrderToItsEndAndItsCloseFreesTheHandle) {
    DamDB_SetBindVarSelGteq(h, "B", 1, 1);
    ASSERT_EQ(DamDB_SetSelectListRA(h, asf->SelectSqlda), 0u);
    std::vector<std::string> seen;
    uint32_t rc = DamDB_ExecuteSQL(h, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda,
                                   asf->SelectSqlda);
    for (int i = 0; rc == 0 && i < 5; ++i) {
        EXPECT_EQ(DamDB_ProcessFetchedRA(h, asf->SelectSqlda), 0u);
        seen.emplace_back(static_cast<const char *>(h->RABuffer.get()), h->RALength);
        rc = DamDB_ExecuteSQL(h, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_FETCH, asf->RangeBindSqlda,
                              asf->SelectSqlda);
    }
    EXPECT_EQ(rc, DAMFS_WENDFILE);
    EXPECT_EQ(seen, (std::vector<std::string>{"BBBBBBbbbb", "CCCCCCcccc"}));
    EXPECT_GE(h->NextBrowseSlot, 0) << "the browse's slot is the handle's";
    EXPECT_EQ(asf->StatementSlot[DAMDB_STMT_BROWSENEXT], -1);
    EXPECT_EQ(DamDB_CleanBrowse(h, DAMDB_STMT_BROWSENEXT), 0u);
    EXPECT_EQ(h->State, int32_t(DAMFS_STATE_FREE));
    EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_BROWSEPREV, DAMDB_REQUEST_CLOSE, 0, 0), 0u)
        << "a close of a browse the handle never began runs nothing";
}

TEST_F(DamDBQolmExec, AStatementWhosePrepareFailedGivesItsSlotBackAndPreparesAgainOnItsNextUse) {
    DamDB_MasterBlock *m = asf->MasterPtr.get();
    char *text = m->SqlInfo.StatementText[DAMDB_STMT_SELECT].get();
    const std::string good = text;
    text[0] = 'X'; // "XELECT": the server refuses the text
    std::string record;
    testing::internal::CaptureStderr();
    char buffer[10];
    EXPECT_EQ(DamDB_SetBindVarSelEq(h, "BBBBBB", 6), 0u);
    EXPECT_EQ(DamDB_SetSelectListData(asf->SelectSqlda, buffer, sizeof buffer, h), 0u);
    EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_SELECT, DAMDB_REQUEST_OPENFETCH, asf->EqualBindSqlda,
                               asf->SelectSqlda),
              DAMFS_EILLOGIC);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("PREPARE SX - XELECT"), std::string::npos) << logged;
    const int32_t slot = asf->StatementSlot[DAMDB_STMT_SELECT];
    EXPECT_EQ(slot, -1) << "the file holds no slot for the statement";
    const auto *cache = static_cast<const DamDB_StatementCache *>(asf->StatementCache.get());
    EXPECT_EQ(cache->Slot[cache->FreeListHead].OwnerASF.get(), nullptr) << "the slot is the next one taken";
    text[0] = good[0];
    // The failure ended the branch's transaction: a new one, and the statement is prepared again.
    ASSERT_EQ(sqlrttest::xa().xa_rollback_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    ASSERT_EQ(sqlrttest::xa().xa_start_entry(&r->xid(), 0, TMNOFLAGS), XA_OK);
    EXPECT_EQ(read("BBBBBB", &record), 0u);
    EXPECT_EQ(record, "BBBBBBbbbb");
}

TEST_F(DamDBQolmExec, WithOneSlotLeftANewStatementAbendsTheTaskAndACachedOneStillRuns) {
    std::string record;
    EXPECT_EQ(read("AAAAAA", &record), 0u);
    // Every browse holds its slot while it is open; the last free slot is never taken.
    std::vector<DamFS_Handle *> browsing;
    for (int i = 0; i < DAMDB_CACHE_SLOTS - 1; ++i) {
        DamFS_Handle *b = nullptr;
        ASSERT_EQ(DamDB_DupHandle(asf->MasterPtr.get(), nullptr, &b), 0u);
        DamDB_SetBindVarSelGteq(b, "A", 1, 1);
        ASSERT_EQ(DamDB_SetSelectListRA(b, asf->SelectSqlda), 0u);
        ASSERT_EQ(DamDB_ExecuteSQL(b, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda,
                                   asf->SelectSqlda),
                  0u)
            << i;
        browsing.push_back(b);
    }
    testing::internal::CaptureStderr();
    DamDB_SetBindVarSelGteq(h, "A", 1, 1);
    EXPECT_EQ(DamDB_ExecuteSQL(h, DAMDB_STMT_BROWSENEXT, DAMDB_REQUEST_BROWSE, asf->RangeBindSqlda,
                               asf->SelectSqlda),
              QMV_ABEND);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(kovatest::messageName(0x1481308Du)), std::string::npos) << logged;
    EXPECT_EQ(r->tca()->Perm.AbendInfo.LatestAbend, SupER_StrToAb("A82C", 0));
    EXPECT_EQ(read("BBBBBB", &record), 0u) << "the cached read is the last free slot's";
    EXPECT_EQ(record, "BBBBBBbbbb");
    for (DamFS_Handle *b : browsing)
        EXPECT_EQ(DamDB_CleanBrowse(b, DAMDB_STMT_BROWSENEXT), 0u);
}
