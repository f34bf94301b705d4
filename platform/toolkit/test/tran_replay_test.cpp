// Restart: a process crashes inside the Commit upcall, with its branch prepared; the records its service
// logged are replayed into a fresh engine (as a recovery server does) and tran_Ready drives the transaction
// to its end: committed when the commit record made it to the log, rolled back (presumed abort) when not,
// and an orphan branch that no replayed record names is rolled back too.

#include "tran_test_support.h"

#include <algorithm>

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

// Tids near 2^32: a reserved block never wraps, so each block still costs one restart record (not one per
// tid), and a later life that replays the records, in either order, goes on after the block reserved last.
TEST(Replay, TidsWrapPast2To32WithOneRestartRecordPerBlock) {
    auto restartRecord = [](uint32_t limit) {
        std::string r;
        for (uint32_t v : {0x524D4F52u, 1u, 1u, limit}) // magic, version, epoch, limit
            for (int i = 0; i < 4; ++i)
                r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return r;
    };
    const struct {
        const char *name;
        uint32_t replayedLimit;
        uint32_t begins;
        size_t records; // restart records written
    } cases[] = {
        {"the first block would wrap", UINT32_MAX - 10, 20, 1},
        {"a block is used up at the top", UINT32_MAX - 65536 - 5, 65536 + 10, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start_engine(false);
        tran_logRecord_t r = tran_LogRecordCons(restartRecord(c.replayedLimit).data(), 16, 0);
        ASSERT_EQ(tran_RecReplay(recorder.service, TRAN_TID_NULL, r), 0u);
        tran_LogRecordDestroy(r);
        ASSERT_EQ(tran_Ready(), 0u);
        tran_tid_t tid = 0, last = 0;
        for (uint32_t i = 0; i < c.begins; ++i) {
            ASSERT_EQ(tran_Begin(0, &tid), 0u);
            ASSERT_NE(tid, TRAN_TID_NULL);
            last = tid;
        }
        EXPECT_LT(last, 100u) << "the numbering went on at 1";
        std::vector<std::string> written;
        for (const LogEntry &e : recorder.log)
            if (e.tid == TRAN_TID_NULL) written.push_back(e.data);
        EXPECT_EQ(written.size(), c.records);
        EXPECT_EQ(tran_Terminate(), 0u);

        // The next life, from the records of both lives, oldest first and newest first.
        written.insert(written.begin(), restartRecord(c.replayedLimit));
        for (bool reversed : {false, true}) {
            start_engine(false);
            std::vector<std::string> order = written;
            if (reversed) std::reverse(order.begin(), order.end());
            for (const std::string &data : order) {
                tran_logRecord_t rec = tran_LogRecordCons(data.data(), uint32_t(data.size()), 0);
                ASSERT_EQ(tran_RecReplay(recorder.service, TRAN_TID_NULL, rec), 0u);
                tran_LogRecordDestroy(rec);
            }
            ASSERT_EQ(tran_Ready(), 0u);
            tran_tid_t fresh = 0;
            ASSERT_EQ(tran_Begin(0, &fresh), 0u);
            EXPECT_GT(fresh, last) << "reversed " << reversed;
            EXPECT_LE(fresh, last + 65536) << "reversed " << reversed << ": the old limit won";
            EXPECT_EQ(tran_Terminate(), 0u);
        }
    }
}

} // namespace tran_replay_test
