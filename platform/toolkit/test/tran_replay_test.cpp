// Restart: a process crashes inside the Commit upcall, with its branch prepared; the records its service
// logged are replayed into a fresh engine (as a recovery server does) and tran_Ready drives the transaction
// to its end: committed when the commit record made it to the log, rolled back (presumed abort) when not,
// and an orphan branch that no replayed record names is rolled back too.

#include "tran_test_support.h"

using namespace trantest;

namespace tran_replay_test {

// args: the directory (log and the resource manager's files), then 1 or 2 (recorder.crash_in_commit).
TRANTEST_CHILD(crash_in_commit) {
    start_engine(true, args[0]);
    recorder.log_file = args[0] + "/log";
    recorder.crash_in_commit = std::stoi(args[1]);
    TRANTEST_CHECK(tran_Ready() == 0);
    tran_tid_t tid = 0;
    TRANTEST_CHECK(tran_Begin(0, &tid) == 0);
    TRANTEST_CHECK(threadTid_Begin(tid) == 1);
    threadTid_End();
    tran_End(tid); // does not return: the process ends inside the Commit upcall
    return 3;
}

struct ReplayCase {
    const char *name;
    int crash;            // where the child crashed
    bool replay_prepared; // whether the prepared record is handed back
    const char *outcome;  // the resource manager's outcome for the branch
    const char *upcall;   // the outcome upcall the replayed transaction gets
};

TEST(Replay, CrashedTransactionIsDrivenToItsLoggedOrPresumedOutcome) {
    const ReplayCase cases[] = {
        {"commit record logged", 2, true, "commit", "commit:0"},
        {"prepared only", 1, true, "rollback", "abort"},
        {"orphan branch", 1, false, "rollback", nullptr},
    };
    for (const ReplayCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(runChild("crash_in_commit", {dir.path, std::to_string(c.crash)}), 0);
        std::vector<LogEntry> log = read_log(dir.path + "/log");
        ASSERT_GE(log.size(), 2u);
        ASSERT_EQ(log[0].tid, TRAN_TID_NULL) << "the restart record comes first";
        ASSERT_EQ(log[1].type, "PREPARED");
        const tran_tid_t tid = log[1].tid;
        EXPECT_EQ(log.size(), c.crash == 2 ? 3u : 2u);

        start_engine(true, dir.path);
        tran_recServiceId_t service = recorder.service;
        for (const LogEntry &e : log) {
            if (e.type == "PREPARED" && !c.replay_prepared) continue;
            if (e.type == "COMMITTED") {
                EXPECT_EQ(tran_RecReplay(service, e.tid, TRAN_LOG_RECORD_COMMIT), 0u);
                continue;
            }
            tran_logRecord_t r = tran_LogRecordCons(e.data.data(), static_cast<uint32_t>(e.data.size()), 0);
            EXPECT_EQ(tran_RecReplay(service, e.tid, r), 0u);
            tran_LogRecordDestroy(r); // the engine keeps a copy
        }
        uint32_t state = 0;
        if (c.replay_prepared) {
            ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
            EXPECT_EQ(state, c.crash == 2 ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_IN_DOUBT);
        }
        ASSERT_EQ(tran_Ready(), 0u);
        ASSERT_TRUE(eventually([&] { return testrm::outcomes(dir.path).size() == 1; }));
        EXPECT_EQ(testrm::outcomes(dir.path)[0], std::string(c.outcome) + " " + std::to_string(tid));
        if (c.upcall != nullptr) {
            ASSERT_TRUE(eventually([tid] { return forgotten(tid); }));
            std::vector<std::string> ev = events();
            ASSERT_EQ(ev.size(), 3u); // the new restart record, the outcome, the finish
            EXPECT_EQ(ev[0], "write:0");
            EXPECT_EQ(ev[1], c.upcall);
            EXPECT_EQ(ev[2], "finished");
            EXPECT_NE(recorder.threads[1], dce_thread_id()) << "resolved on a toolkit thread";
        }
        tran_tid_t fresh = 0;
        EXPECT_EQ(tran_Begin(0, &fresh), 0u);
        EXPECT_GT(fresh, tid) << "the restart record reserved the earlier life's tids";
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

TEST(Replay, RefusesRecordsItDidNotWriteAndStrangers) {
    start_engine(false);
    tran_recServiceId_t service = recorder.service;
    tran_logRecord_t junk = tran_LogRecordCons("junk", 4, 0);
    EXPECT_EQ(tran_RecReplay(service, 5, junk), TRAN_STATUS_BAD_LOG_RECORD);
    EXPECT_EQ(tran_RecReplay(service, 0, junk), TRAN_STATUS_BAD_LOG_RECORD);
    EXPECT_EQ(tran_RecReplay(service + 1, 5, TRAN_LOG_RECORD_ABORT), TRAN_STATUS_BAD_SERVICE);
    EXPECT_EQ(tran_RecReplay(service, 0, TRAN_LOG_RECORD_COMMIT), TRAN_STATUS_INVALID);
    EXPECT_EQ(tran_LogRecordCons("x", 1, 1), nullptr);
    tran_LogRecordDestroy(junk);
    tran_LogRecordDestroy(TRAN_LOG_RECORD_COMMIT); // a constant record stays
    EXPECT_EQ(tran_LogRecordLength(TRAN_LOG_RECORD_COMMIT), 0u);
    EXPECT_EQ(tran_RecReplay(service, 5, TRAN_LOG_RECORD_ABORT), 0u) << "an outcome alone";
    ASSERT_EQ(tran_Ready(), 0u);
    EXPECT_TRUE(eventually([] { return forgotten(5); }));
    EXPECT_EQ(tran_RecReplay(service, 6, TRAN_LOG_RECORD_ABORT), TRAN_STATUS_WRONG_STATE)
        << "after tran_Ready";
    EXPECT_EQ(tran_Terminate(), 0u);
}

} // namespace tran_replay_test
