// A subordinate branch of a unit of work another system coordinates: its end prepares every participant and
// logs the vote, then waits in doubt for the coordinator's decision, which commits or rolls back; a
// read-only or refusing one is over at its end; and one replayed after a crash without an outcome stays in
// doubt instead of being presumed aborted, until the decision comes.

#include "tran_test_support.h"

#include <atomic>

using namespace trantest;
using Calls = std::vector<std::string>;

namespace tran_subordinate_test {

std::string n(const char *op, tran_tid_t tid, const char *flag = "") {
    return std::string(op) + "(" + std::to_string(tid) + flag + ")";
}

tran_tid_t beginSubordinate() {
    tran_tid_t tid = 0;
    EXPECT_EQ(tran_Begin(0, &tid), 0u);
    EXPECT_EQ(tran_BecomeSubordinate(tid), 0u);
    EXPECT_EQ(tran_CallAfterResolution(tid, after_resolution, nullptr), 0u);
    EXPECT_EQ(threadTid_Begin(tid), 1);
    return tid;
}

tran_status_t prepare(tran_tid_t tid) {
    EXPECT_EQ(tran_PrePrepare(tid), 0u);
    threadTid_End();
    return tran_End(tid);
}

// What the heuristic notice was told, and whether it takes the forced end.
struct Notice {
    std::vector<std::string> told;
    bool takes = true;
    static Notice &get() {
        static Notice n;
        return n;
    }
    static bool notice(const void *name, uint32_t length, uint32_t commit) {
        get().told.push_back(std::string(static_cast<const char *>(name), length) +
                             (commit ? ":commit" : ":abort"));
        return get().takes;
    }
};

// A forced end of a subordinate in doubt that names its coordinator is told to the notice, with that name,
// before it is carried out; a notice that refuses leaves the branch in doubt for its coordinator.
TEST_F(TranXATest, AForcedEndOfASubordinateIsToldToTheNoticeFirstWhichMayRefuseIt) {
    ASSERT_EQ(tran_SetHeuristicNotice(Notice::notice), 0u);
    const std::string coordinator("LUA\0uow1", 8);
    for (const uint32_t commit : {1u, 0u}) {
        SCOPED_TRACE(commit);
        testrm::reset();
        Notice::get() = Notice();
        const tran_tid_t tid = beginSubordinate();
        ASSERT_EQ(tran_NameCoordinator(tid, coordinator.data(), uint32_t(coordinator.size())), 0u);
        ASSERT_EQ(prepare(tid), TRAN_STATUS_PREPARED);
        Notice::get().takes = false;
        EXPECT_EQ(tran_ForceHeuristicOutcome(tid, commit), uint32_t(TRAN_STATUS_WRONG_STATE));
        uint32_t state = 0;
        ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
        EXPECT_EQ(state, uint32_t(TRAN_STATE_IN_DOUBT)) << "refused: still in doubt";
        Notice::get().takes = true;
        EXPECT_EQ(tran_ForceHeuristicOutcome(tid, commit), 0u);
        const std::string told = coordinator + (commit ? ":commit" : ":abort");
        EXPECT_EQ(Notice::get().told, (std::vector<std::string>{told, told}));
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(testrm::calls().back(), n(commit != 0 ? "commit" : "rollback", tid));
    }
    ASSERT_EQ(tran_SetHeuristicNotice(nullptr), 0u);
}

// One branch would be committed one-phase in a transaction of this process's own; a subordinate's is
// prepared, the vote logged, and nothing more happens until the decision, whichever it is.
TEST_F(TranXATest, ASubordinatePreparesLogsItsVoteAndWaitsForTheDecision) {
    for (const uint32_t commit : {1u, 0u}) {
        SCOPED_TRACE(commit);
        testrm::reset();
        reset_events();
        const tran_tid_t tid = beginSubordinate();
        ASSERT_EQ(prepare(tid), TRAN_STATUS_PREPARED);
        EXPECT_EQ(testrm::calls(), (Calls{n("start", tid), n("end", tid), n("prepare", tid)}));
        EXPECT_EQ(events(), (Calls{"active:1", "active:0", "prepare:0"})) << "not one-phase";
        uint32_t state = 0;
        ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
        EXPECT_EQ(state, uint32_t(TRAN_STATE_IN_DOUBT));
        {
            std::lock_guard<std::mutex> hold(recorder.m);
            ASSERT_FALSE(recorder.log.empty());
            EXPECT_EQ(recorder.log.back().type, "PREPARED");
        }
        // Nobody but the coordinator ends it.
        EXPECT_EQ(tran_Abort(tid), TRAN_STATUS_WRONG_STATE);
        EXPECT_EQ(tran_End(tid), TRAN_STATUS_WRONG_STATE);
        EXPECT_EQ(testrm::calls().size(), 3u);

        EXPECT_EQ(tran_Decide(tid, commit), commit != 0 ? 0u : uint32_t(TRAN_TID_NOT_VALID));
        EXPECT_EQ(testrm::calls().back(), n(commit != 0 ? "commit" : "rollback", tid));
        EXPECT_TRUE(forgotten(tid)) << "finished before the decision's answer";
        const Calls ev = events();
        ASSERT_EQ(ev.size(), 6u);
        EXPECT_EQ(ev[3], commit != 0 ? "commit:0" : "abort");
        EXPECT_EQ(ev[4], "after");
        EXPECT_EQ(ev[5], "finished");
        EXPECT_EQ(tran_Decide(tid, commit), uint32_t(TRAN_TID_NOT_VALID)) << "once";
    }
    // With a service that has nothing to log, the one branch is prepared all the same, and the engine's
    // data is written before the vote, so that a replay finds the branch in doubt.
    testrm::reset();
    recorder.vote = Vote::ReadOnly;
    const tran_tid_t tid = beginSubordinate();
    ASSERT_EQ(prepare(tid), TRAN_STATUS_PREPARED);
    EXPECT_EQ(testrm::calls(), (Calls{n("start", tid), n("end", tid), n("prepare", tid)}));
    {
        std::lock_guard<std::mutex> hold(recorder.m);
        ASSERT_FALSE(recorder.log.empty());
        EXPECT_EQ(recorder.log.back().type, "TRAN");
    }
    EXPECT_EQ(tran_Decide(tid, 1), 0u);
    EXPECT_EQ(testrm::calls().back(), n("commit", tid));
    recorder.vote = Vote::Yes;
}

// A manager that runs calls apart has a subordinate's branch prepared while the vote is logged and
// committed while the coordinator's commit is logged: sent before the upcall, answered after it. A forced
// commit and a transaction of the process's own keep the decision first; a branch's no vote taken apart
// ends the branch as one taken in its own step.
TEST_F(TranXATest, ASubordinatesBranchIsPreparedAndCommittedApartWhileTheServiceLogs) {
    const auto calls = [](tran_tid_t tid, std::initializer_list<const char *> ops) {
        Calls out;
        for (const char *op : ops)
            out.push_back(std::string(op) == "complete" ? "complete"
                          : op[0] == '~'                ? n(op + 1, tid, ",ASYNC")
                                                        : n(op, tid));
        return out;
    };
    ASSERT_EQ(tran_SetHeuristicNotice([](const void *, uint32_t, uint32_t) { return true; }), 0u);
    const struct {
        const char *name;
        bool forced;
    } ends[] = {{"decided", false}, {"forced", true}};
    for (const auto &e : ends) {
        SCOPED_TRACE(e.name);
        testrm::reset();
        testrm::apart(true);
        const tran_tid_t tid = beginSubordinate();
        ASSERT_EQ(tran_NameCoordinator(tid, "LUA\0u", 5), 0u);
        ASSERT_EQ(prepare(tid), TRAN_STATUS_PREPARED);
        EXPECT_EQ(testrm::calls(), calls(tid, {"start", "end", "~prepare", "complete"}));
        EXPECT_EQ(recorder.rm_calls_at_prepare, 3u) << "sent before the vote is logged, answered after";
        EXPECT_EQ(e.forced ? tran_ForceHeuristicOutcome(tid, 1) : tran_Decide(tid, 1), 0u);
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(testrm::calls(),
                  e.forced ? calls(tid, {"start", "end", "~prepare", "complete", "commit"})
                           : calls(tid, {"start", "end", "~prepare", "complete", "~commit", "complete"}));
        EXPECT_EQ(recorder.rm_calls_at_commit, e.forced ? 4u : 5u);
    }
    ASSERT_EQ(tran_SetHeuristicNotice(nullptr), 0u);

    testrm::reset();
    testrm::apart(true);
    const tran_tid_t own = begin();
    EXPECT_EQ(commit(own), 0u);
    EXPECT_EQ(testrm::calls(), calls(own, {"start", "end", "prepare", "commit"}))
        << "a coordinator's branches wait for its decision's record";
    EXPECT_EQ(recorder.rm_calls_at_commit, 3u);

    // A failed manager is opened again for the rollback, as after a failure in its own step (and stays
    // disabled for new branches: this comes last).
    const struct {
        int rc;
        bool rollback;
    } noes[] = {{XA_RBROLLBACK, false}, {XAER_RMFAIL, true}};
    for (const auto &no : noes) {
        SCOPED_TRACE(no.rc);
        testrm::reset();
        testrm::apart(true);
        testrm::fail("prepare", no.rc);
        const tran_tid_t tid = beginSubordinate();
        EXPECT_EQ(prepare(tid), uint32_t(TRAN_TID_NOT_VALID));
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        Calls want = calls(tid, {"start", "end", "~prepare", "complete"});
        if (no.rollback) want.insert(want.end(), {"open", n("rollback", tid)});
        EXPECT_EQ(testrm::calls(), want);
    }
}

// A subordinate with nothing to commit, or whose service votes no, is over at its end: read-only commits
// (0), no aborts; neither waits for a decision. A transaction of the process's own takes none.
TEST_F(TranTest, AReadOnlyOrRefusingSubordinateIsOverAtItsEnd) {
    const struct {
        Vote vote;
        tran_status_t end;
    } rows[] = {{Vote::ReadOnly, 0u}, {Vote::No, TRAN_TID_NOT_VALID}};
    for (const auto &r : rows) {
        recorder.vote = r.vote;
        const tran_tid_t tid = beginSubordinate();
        EXPECT_EQ(prepare(tid), r.end);
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(tran_Decide(tid, 1), uint32_t(TRAN_TID_NOT_VALID));
    }
    recorder.vote = Vote::Yes;
    tran_tid_t own = 0;
    ASSERT_EQ(tran_Begin(0, &own), 0u);
    EXPECT_EQ(tran_Decide(own, 1), uint32_t(TRAN_STATUS_NOT_IN_DOUBT));
    EXPECT_EQ(tran_End(own), 0u);
    uint32_t length = 1;
    EXPECT_EQ(tran_GetCoordinator(own + 1000, nullptr, 0, &length), uint32_t(TRAN_TID_NOT_VALID));
    tran_tid_t ending = beginSubordinate();
    EXPECT_EQ(tran_GetCoordinator(ending, nullptr, 0, &length), 0u);
    EXPECT_EQ(length, 0u) << "none named";
    EXPECT_EQ(tran_NameCoordinator(ending, "x", 0), uint32_t(TRAN_STATUS_INVALID));
    EXPECT_EQ(tran_NameCoordinator(ending, std::string(65, 'c').data(), 65), uint32_t(TRAN_STATUS_INVALID));
    threadTid_End();
    EXPECT_EQ(tran_Abort(ending), 0u) << "before its prepare a subordinate aborts as any";
}

// The coordinator's name of the tests: a partner and its unit of work, bytes of any value.
const std::string kCoordinator("REGIONA\0unit\x01\xff", 14);

// args: the directory (log and the resource manager's files). The process ends once its subordinate
// branch is prepared, with its coordinator's decision not yet come.
TRANTEST_CHILD(crash_in_doubt) {
    start_engine(true, args[0]);
    recorder.log_file = args[0] + "/log";
    TRANTEST_CHECK(tran_Ready() == 0);
    tran_tid_t tid = 0;
    TRANTEST_CHECK(tran_Begin(0, &tid) == 0);
    TRANTEST_CHECK(tran_BecomeSubordinate(tid) == 0);
    TRANTEST_CHECK(tran_NameCoordinator(tid, kCoordinator.data(), uint32_t(kCoordinator.size())) == 0);
    TRANTEST_CHECK(threadTid_Begin(tid) == 1);
    threadTid_End();
    TRANTEST_CHECK(tran_End(tid) == TRAN_STATUS_PREPARED);
    _exit(0);
}

// The log of a child process that crashed with its subordinate branch in doubt, in directory dir.
std::vector<LogEntry> crashInDoubt(const std::string &dir) {
    EXPECT_EQ(runChild("crash_in_doubt", {dir}), 0);
    return read_log(dir + "/log");
}

// Replays the records of a log into the engine.
void replay(const std::vector<LogEntry> &log) {
    for (const LogEntry &e : log) {
        tran_logRecord_t r = tran_LogRecordCons(e.data.data(), static_cast<uint32_t>(e.data.size()), 0);
        EXPECT_EQ(tran_RecReplay(recorder.service, e.tid, r), 0u);
        tran_LogRecordDestroy(r);
    }
}

// Replayed into a fresh engine, the prepared subordinate stays in doubt past tran_Ready (its branch neither
// committed nor rolled back) until the decision, given before or after tran_Ready, and names its
// coordinator as its vote's record did.
TEST(Subordinate, ReplayedWithoutAnOutcomeItStaysInDoubtUntilTheDecision) {
    for (const bool beforeReady : {false, true}) {
        SCOPED_TRACE(beforeReady);
        TempDir dir;
        const std::vector<LogEntry> log = crashInDoubt(dir.path);
        ASSERT_EQ(log.size(), 2u);
        ASSERT_EQ(log[1].type, "PREPARED");
        const tran_tid_t tid = log[1].tid;

        start_engine(true, dir.path);
        replay(log);
        char name[64];
        uint32_t length = 0;
        EXPECT_EQ(tran_GetCoordinator(tid, name, sizeof name, &length), 0u);
        EXPECT_EQ(std::string(name, length), kCoordinator);
        EXPECT_EQ(tran_GetCoordinator(tid, name, 4, &length), uint32_t(TRAN_STATUS_INVALID)) << "no room";
        if (beforeReady) {
            EXPECT_EQ(tran_Decide(tid, 1), 0u) << "kept for tran_Ready";
        }
        ASSERT_EQ(tran_Ready(), 0u);
        if (!beforeReady) {
            // tran_Ready returns after the replayed transactions' outcomes were settled.
            uint32_t state = 0;
            ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
            EXPECT_EQ(state, uint32_t(TRAN_STATE_IN_DOUBT)) << "not presumed aborted";
            EXPECT_TRUE(testrm::outcomes(dir.path).empty());
            EXPECT_EQ(tran_Abort(tid), TRAN_STATUS_WRONG_STATE);
            EXPECT_EQ(tran_Decide(tid, 1), 0u);
        }
        ASSERT_TRUE(eventually([&] { return testrm::outcomes(dir.path).size() == 1; }));
        EXPECT_EQ(testrm::outcomes(dir.path)[0], "commit " + std::to_string(tid));
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

// What the coordinator answers the replayed branch's questions: not known at first, then the outcome.
std::atomic<int> asked{0};
std::atomic<uint32_t> answer{TRAN_OUTCOME_UNKNOWN};
std::string askedName;
uint32_t askCoordinator(tran_tid_t, const void *name, uint32_t length) {
    if (asked++ == 0) {
        askedName.assign(static_cast<const char *>(name), length);
        return TRAN_OUTCOME_UNKNOWN;
    }
    return answer.load();
}

// A replayed subordinate in doubt asks its coordinator by the name its vote's record gave, again while the
// outcome is not known, and ends as the coordinator says.
TEST(Subordinate, ReplayedInDoubtItAsksItsCoordinatorUntilItIsToldTheOutcome) {
    for (const uint32_t outcome : {uint32_t(TRAN_OUTCOME_COMMIT), uint32_t(TRAN_OUTCOME_ABORT)}) {
        SCOPED_TRACE(outcome);
        TempDir dir;
        const std::vector<LogEntry> log = crashInDoubt(dir.path);
        ASSERT_EQ(log.size(), 2u);
        const tran_tid_t tid = log[1].tid;
        start_engine(true, dir.path);
        asked = 0;
        answer = outcome;
        ASSERT_EQ(tran_SetCoordinatorRecovery(askCoordinator), 0u);
        replay(log);
        ASSERT_EQ(tran_Ready(), 0u);
        ASSERT_TRUE(eventually([&] { return testrm::outcomes(dir.path).size() == 1; }));
        EXPECT_EQ(testrm::outcomes(dir.path)[0],
                  (outcome == TRAN_OUTCOME_COMMIT ? "commit " : "rollback ") + std::to_string(tid));
        EXPECT_GE(asked.load(), 2) << "asked again after the first answer";
        EXPECT_EQ(askedName, kCoordinator);
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

// The coordinators the committed notice was told of.
std::vector<std::string> committedTold;
void committedNotice(const void *name, uint32_t length) {
    committedTold.emplace_back(static_cast<const char *>(name), length);
}

// A replayed subordinate whose log holds the commit tells the committed notice its coordinator's name,
// since the acknowledgement may have been lost with the process; one whose log holds the abort, or none
// (it asks), does not.
TEST(Subordinate, ReplayedWithALoggedCommitItsCoordinatorIsToldToTheCommittedNotice) {
    const struct {
        tran_logRecord_t outcome;
        const char *resolved;
        bool told;
    } cases[] = {{TRAN_LOG_RECORD_COMMIT, "commit ", true},
                 {TRAN_LOG_RECORD_ABORT, "rollback ", false},
                 {nullptr, nullptr, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.told);
        TempDir dir;
        const std::vector<LogEntry> log = crashInDoubt(dir.path);
        ASSERT_EQ(log.size(), 2u);
        const tran_tid_t tid = log[1].tid;
        start_engine(true, dir.path);
        committedTold.clear();
        ASSERT_EQ(tran_SetCommittedNotice(committedNotice), 0u);
        replay(log);
        if (c.outcome != nullptr) {
            EXPECT_EQ(tran_RecReplay(recorder.service, tid, c.outcome), 0u);
        }
        ASSERT_EQ(tran_Ready(), 0u);
        if (c.resolved != nullptr) {
            ASSERT_TRUE(eventually([&] { return testrm::outcomes(dir.path).size() == 1; }));
            EXPECT_EQ(testrm::outcomes(dir.path)[0], c.resolved + std::to_string(tid));
        } else {
            uint32_t state = 0;
            EXPECT_EQ(tran_GetLocalState(tid, &state), 0u);
            EXPECT_EQ(state, uint32_t(TRAN_STATE_IN_DOUBT));
            EXPECT_EQ(tran_Decide(tid, 1), 0u) << "decided here, not from the log";
        }
        EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
        EXPECT_EQ(committedTold,
                  c.told ? std::vector<std::string>{kCoordinator} : std::vector<std::string>{});
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

} // namespace tran_subordinate_test
