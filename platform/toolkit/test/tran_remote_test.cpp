// Remote participants beside the XA branches: another system's part of the unit of work is asked to
// prepare after the branches voted and told the outcome only after the decision is logged; its vote (yes,
// no, read-only, no answer) decides as a branch's would; one not told of a commit is told again by its
// name, which the logged data carries, also in a process that replays the log after a crash.

#include "tran_test_support.h"

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace trantest;
using Calls = std::vector<std::string>;

namespace tran_remote_test {

struct Remote {
    uint32_t vote = TRAN_REMOTE_YES;
    uint32_t ack = TRAN_REMOTE_YES;
    std::atomic<int> released{0};
};

uint32_t remotePrepare(void *arg) {
    note("remote-prepare");
    return static_cast<Remote *>(arg)->vote;
}

uint32_t remoteDecide(void *arg, uint32_t commit) {
    note("remote-decide:" + std::to_string(commit));
    return static_cast<Remote *>(arg)->ack;
}

void remoteRelease(void *arg) {
    static_cast<Remote *>(arg)->released.fetch_add(1);
}

constexpr char kName[] = "REGIONB/unit-0001";

// What the recovery function was asked, and its answer.
struct Recovered {
    std::mutex m;
    std::vector<std::string> calls; // "NAME commit GIDLENGTH"
    uint32_t answer = TRAN_REMOTE_YES;
};
Recovered recovered;

uint32_t recoverRemote(const void *name, uint32_t length, const void *, uint32_t gidLength, uint32_t commit) {
    std::lock_guard<std::mutex> hold(recovered.m);
    recovered.calls.push_back(std::string(static_cast<const char *>(name), length) + " " +
                              std::to_string(commit) + " " + std::to_string(gidLength));
    note("recover:" + std::to_string(commit));
    return recovered.answer;
}

void resetRecovered(uint32_t answer = TRAN_REMOTE_YES) {
    std::lock_guard<std::mutex> hold(recovered.m);
    recovered.calls.clear();
    recovered.answer = answer;
}

std::vector<std::string> recoveredCalls() {
    std::lock_guard<std::mutex> hold(recovered.m);
    return recovered.calls;
}

void remoteSend(void *) {
    note("remote-send");
}

tran_status_t enlist(tran_tid_t tid, Remote *r, const char *name = kName) {
    const tran_remoteParticipant_t p{remotePrepare, remoteDecide, remoteRelease, r, remoteSend};
    return tran_AddRemoteParticipant(tid, name, static_cast<uint32_t>(std::strlen(name)), &p);
}

// The data of the first record of that type logged for tid, or "".
std::string logged(tran_tid_t tid, const char *type) {
    std::lock_guard<std::mutex> hold(recorder.m);
    for (const LogEntry &e : recorder.log)
        if (e.tid == tid && e.type == type) return e.data;
    return {};
}

std::string rmCall(const char *op, tran_tid_t tid) {
    return std::string(op) + "(" + std::to_string(tid) + ")";
}

// Each vote of the remote participant beside one XA branch: the branch is never committed one-phase, the
// remote is asked after it, and told only after the decision was logged (yes), not at all (read-only, no),
// or the abort (no answer).
TEST_F(TranXATest, ARemoteParticipantsVoteDecidesAsABranchWouldAndItHearsTheLoggedDecision) {
    const struct {
        const char *name;
        uint32_t vote;
        tran_status_t end;
        Calls events;
        const char *branchEnd;
    } rows[] = {
        {"yes",
         TRAN_REMOTE_YES,
         0,
         {"active:0", "prepare:0", "remote-prepare", "commit:0", "remote-decide:1", "after", "finished"},
         "commit"},
        {"read-only",
         TRAN_REMOTE_READ_ONLY,
         0,
         {"active:0", "prepare:0", "remote-prepare", "commit:0", "after", "finished"},
         "commit"},
        {"no",
         TRAN_REMOTE_NO,
         TRAN_TID_NOT_VALID,
         {"active:0", "prepare:0", "remote-prepare", "before", "abort", "after", "finished"},
         "rollback"},
        {"no answer",
         TRAN_REMOTE_FAILED,
         TRAN_TID_NOT_VALID,
         {"active:0", "prepare:0", "remote-prepare", "before", "abort", "remote-decide:0", "after",
          "finished"},
         "rollback"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        testrm::reset();
        Remote remote;
        remote.vote = row.vote;
        const tran_tid_t tid = begin();
        ASSERT_EQ(enlist(tid, &remote), 0u);
        reset_events();
        EXPECT_EQ(commit(tid), row.end);
        EXPECT_EQ(events(), row.events);
        EXPECT_EQ(testrm::calls(), (Calls{rmCall("start", tid), rmCall("end", tid), rmCall("prepare", tid),
                                          rmCall(row.branchEnd, tid)}))
            << "prepared, never one-phase";
        EXPECT_EQ(remote.released.load(), 1);
        EXPECT_TRUE(forgotten(tid));
        EXPECT_NE(logged(tid, "PREPARED").find(kName), std::string::npos)
            << "the logged data names the participant";
    }
}

// With no XA work and a service that has nothing to log, the remote's yes still needs a logged decision
// before it is told: the engine writes it (Write) between the vote and the commit, and its data before the
// remote is asked (a replay of that data alone tells the abort: the commit does not go ahead of the record).
TEST_F(TranTest, ARemoteAloneGetsTheDecisionWrittenBeforeItIsTold) {
    recorder.vote = Vote::ReadOnly;
    Remote remote;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    reset_events();
    EXPECT_EQ(commit(tid), 0u);
    // The engine's data goes first, naming the remote for a replay that tells it a presumed abort.
    EXPECT_EQ(events(), (Calls{"active:0", "prepare:0", "write:1", "remote-prepare", "write:1", "commit:0",
                               "remote-decide:1", "after", "finished"}));
    EXPECT_NE(logged(tid, "TRAN").find(kName), std::string::npos);
    EXPECT_EQ(logged(tid, "PREPARED"), "");
}

// A coordinator's commit goes to its remote ahead of the decision's record only while that remote alone
// waits for the outcome: the remotes recorded by the process, the service read-only, no other remote or
// branch voting yes.
TEST_F(TranTest, ACommitGoesAheadOfItsRecordOnlyToTheOneRemoteThatWaitsForIt) {
    ASSERT_EQ(tran_SetRemotesRecorded(1), 0u);
    const struct {
        const char *name;
        Vote service;
        uint32_t secondVote; // the second remote's, or ~0u for none
        Calls events;
    } rows[] = {
        {"alone",
         Vote::ReadOnly,
         ~0u,
         {"active:0", "prepare:0", "remote-prepare", "remote-send", "write:1", "commit:0", "remote-decide:1",
          "after", "finished"}},
        {"beside a read-only remote",
         Vote::ReadOnly,
         TRAN_REMOTE_READ_ONLY,
         {"active:0", "prepare:0", "remote-prepare", "remote-prepare", "remote-send", "write:1", "commit:0",
          "remote-decide:1", "after", "finished"}},
        {"beside a second yes",
         Vote::ReadOnly,
         TRAN_REMOTE_YES,
         {"active:0", "prepare:0", "remote-prepare", "remote-prepare", "write:1", "commit:0",
          "remote-decide:1", "remote-decide:1", "after", "finished"}},
        {"the service's own work",
         Vote::Yes,
         ~0u,
         {"active:0", "prepare:0", "remote-prepare", "commit:0", "remote-decide:1", "after", "finished"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        recorder.vote = row.service;
        Remote first, second;
        second.vote = row.secondVote;
        const tran_tid_t tid = begin();
        ASSERT_EQ(enlist(tid, &first), 0u);
        if (row.secondVote != ~0u) {
            ASSERT_EQ(enlist(tid, &second, "REGIONC/unit-0001"), 0u);
        }
        reset_events();
        EXPECT_EQ(commit(tid), 0u);
        EXPECT_EQ(events(), row.events);
        EXPECT_TRUE(forgotten(tid));
    }
}

TEST_F(TranXATest, ACommitWaitsForItsRecordWhenABranchIsPreparedBesideTheRemote) {
    ASSERT_EQ(tran_SetRemotesRecorded(1), 0u);
    recorder.vote = Vote::ReadOnly;
    testrm::reset();
    Remote remote;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    reset_events();
    EXPECT_EQ(commit(tid), 0u);
    const Calls ev = events();
    EXPECT_EQ(std::find(ev.begin(), ev.end(), "remote-send"), ev.end()) << ::testing::PrintToString(ev);
    EXPECT_NE(std::find(ev.begin(), ev.end(), "remote-decide:1"), ev.end());
}

// A process that records its remotes itself (tran_SetRemotesRecorded) logs no data before they are asked,
// only the decision; that record alone replays as the commit, told by name. Earlier lives' units of work
// that nothing replayed names are presumed aborted; a replayed one, this life's or another process's are
// not.
TEST_F(TranTest, RecordedRemotesLogOnlyTheDecisionAndUnreplayedEarlierLivesArePresumedAborted) {
    recorder.vote = Vote::ReadOnly;
    ASSERT_EQ(tran_SetRemotesRecorded(1), 0u);
    Remote remote;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    std::string gid;
    {
        tran_propertyValueArray_t *values = nullptr;
        ASSERT_EQ(tran_PropertyRetrieve(tid, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &values), 0u);
        gid.assign(static_cast<const char *>(tran_PropertyValueData(values->values[0])),
                   tran_PropertyValueLength(values->values[0]));
        tran_PropertyValueArrayDestroy(values);
    }
    EXPECT_EQ(tran_PresumedAborted(gid.data(), uint32_t(gid.size())), 0u) << "this life's";
    reset_events();
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(events(), (Calls{"active:0", "prepare:0", "remote-prepare", "remote-send", "write:1",
                               "commit:0", "remote-decide:1", "after", "finished"}));
    const std::string decision = logged(tid, "TRAN"), restart = logged(TRAN_TID_NULL, "TRAN");
    ASSERT_NE(decision.find(kName), std::string::npos);
    EXPECT_EQ(tran_Terminate(), 0u);

    // A later life that replays the decision alone.
    start_engine(false);
    resetRecovered(TRAN_REMOTE_KEPT);
    ASSERT_EQ(tran_SetRemoteRecovery(recoverRemote), 0u);
    for (const auto &[at, data] : {std::pair{TRAN_TID_NULL, restart}, std::pair{tid, decision}}) {
        tran_logRecord_t r = tran_LogRecordCons(data.data(), uint32_t(data.size()), 0);
        ASSERT_EQ(tran_RecReplay(recorder.service, at, r), 0u);
        tran_LogRecordDestroy(r);
    }
    EXPECT_EQ(tran_PresumedAborted(gid.data(), uint32_t(gid.size())), 0u) << "before tran_Ready";
    std::string other = gid;
    other[other.size() - 4] ^= 0x55; // another tid of the same life
    std::string foreign = gid;
    foreign[0] ^= 0x55; // another process's
    // A restart callback, run before tran_Ready returns and before the replayed one is driven, sees both.
    static std::string seen[2];
    static uint32_t presumed[2];
    seen[0] = other;
    seen[1] = gid;
    ASSERT_EQ(tran_CallDuringRestart(
                  [](void *) {
                      for (int i = 0; i < 2; ++i)
                          presumed[i] = tran_PresumedAborted(seen[i].data(), uint32_t(seen[i].size()));
                  },
                  nullptr),
              0u);
    ASSERT_EQ(tran_Ready(), 0u);
    EXPECT_EQ(presumed[0], 1u) << "nothing replayed names it";
    EXPECT_EQ(presumed[1], 0u) << "replayed";
    EXPECT_EQ(tran_PresumedAborted(other.data(), uint32_t(other.size())), 1u);
    EXPECT_EQ(tran_PresumedAborted(foreign.data(), uint32_t(foreign.size())), 0u);
    EXPECT_EQ(tran_PresumedAborted(gid.data(), uint32_t(gid.size() - 1)), 0u);
    ASSERT_TRUE(eventually([] { return !recoveredCalls().empty(); }));
    EXPECT_EQ(recoveredCalls()[0].substr(0, sizeof kName + 1), std::string(kName) + " 1");
    ASSERT_TRUE(eventually([tid] { return forgotten(tid); }));
    EXPECT_EQ(tran_PresumedAborted(gid.data(), uint32_t(gid.size())), 1u) << "finished: nothing names it";
    tran_tid_t now = 0;
    ASSERT_EQ(tran_Begin(0, &now), 0u);
    tran_propertyValueArray_t *values = nullptr;
    ASSERT_EQ(tran_PropertyRetrieve(now, TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER, &values), 0u);
    std::string mine(static_cast<const char *>(tran_PropertyValueData(values->values[0])),
                     tran_PropertyValueLength(values->values[0]));
    tran_PropertyValueArrayDestroy(values);
    EXPECT_EQ(tran_PresumedAborted(mine.data(), uint32_t(mine.size())), 0u) << "this life's";
    EXPECT_EQ(tran_Abort(now), 0u);
}

// An abort before the end tells the remote participant, never asked to prepare, to back out.
TEST_F(TranTest, AnAbortTellsARemoteThatWasNeverAsked) {
    Remote remote;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    threadTid_End();
    reset_events();
    EXPECT_EQ(tran_Abort(tid), 0u);
    EXPECT_EQ(events(), (Calls{"active:0", "before", "abort", "remote-decide:0", "after", "finished"}));
    EXPECT_EQ(remote.released.load(), 1);
}

// A remote that does not acknowledge the commit is told again by its name through the recovery function,
// every second until it answers; the transaction stays committed and pending meanwhile. A heuristic
// backout it reports is damage.
TEST_F(TranTest, ACommitNotAcknowledgedIsToldAgainByNameUntilItIs) {
    ASSERT_EQ(tran_SetRemoteRecovery(recoverRemote), 0u);
    tran_DeclareReportableHeuristicDecisions(0, TRAN_HEURISTIC_REPORT_MIXED);
    ASSERT_EQ(tran_CallOnHeuristicDamage(0, damage, nullptr), 0u);
    resetRecovered(TRAN_REMOTE_FAILED);
    Remote remote;
    remote.ack = TRAN_REMOTE_FAILED;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    EXPECT_EQ(commit(tid), 0u) << "the outcome is commit";
    EXPECT_EQ(remote.released.load(), 1) << "its session is given up after the failed decide";
    ASSERT_TRUE(eventually([] { return recoveredCalls().size() >= 1; }));
    uint32_t state = 0;
    ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
    EXPECT_EQ(state, uint32_t(TRAN_STATE_COMMIT_PENDING));
    EXPECT_EQ(recoveredCalls()[0].rfind(std::string(kName) + " 1 ", 0), 0u) << recoveredCalls()[0];
    {
        std::lock_guard<std::mutex> hold(recovered.m);
        recovered.answer = TRAN_REMOTE_HEURISTIC_ABORT;
    }
    ASSERT_TRUE(eventually([tid] { return forgotten(tid); }));
    const Calls ev = events();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "damage"), ev.end()) << "a heuristic mix is reported";
}

// A remote whose decide answers that it keeps the outcome for the participant's own question is done:
// the transaction finishes at once, without telling it again.
TEST_F(TranTest, ACommitTheRemoteKeepsFinishesWithoutTellingItAgain) {
    ASSERT_EQ(tran_SetRemoteRecovery(recoverRemote), 0u);
    resetRecovered(TRAN_REMOTE_FAILED);
    Remote remote;
    remote.ack = TRAN_REMOTE_KEPT;
    const tran_tid_t tid = begin();
    ASSERT_EQ(enlist(tid, &remote), 0u);
    EXPECT_EQ(commit(tid), 0u);
    ASSERT_TRUE(eventually([tid] { return forgotten(tid); }));
    const Calls ev = events();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "finished"), ev.end());
    EXPECT_TRUE(recoveredCalls().empty()) << "not told again by its name";
}

// args: the directory of the log and the resource manager's files, and where the process dies: "prepared"
// (after the remote voted yes, before the decision), "decided" (after the commit was logged, before the
// remote was told).
TRANTEST_CHILD(remote_crash) {
    start_engine(true, args[0]);
    recorder.log_file = args[0] + "/log";
    recorder.crash_in_commit = args[1] == "decided" ? 2 : 1;
    TRANTEST_CHECK(tran_Ready() == 0);
    tran_tid_t tid = 0;
    TRANTEST_CHECK(tran_Begin(0, &tid) == 0);
    TRANTEST_CHECK(threadTid_Begin(tid) == 1);
    static Remote remote;
    TRANTEST_CHECK(enlist(tid, &remote) == 0);
    threadTid_End();
    tran_End(tid);
    return 2; // not reached: the Commit upcall ends the process
}

// Replayed in a fresh engine, a coordinator whose commit was logged tells the remote the commit by its
// name; one that died before its decision tells it the presumed abort.
TEST(RemoteParticipant, AReplayedCoordinatorTellsTheRemoteItsOutcomeByName) {
    for (const std::string point : {"decided", "prepared"}) {
        SCOPED_TRACE(point);
        TempDir dir;
        ASSERT_EQ(runChild("remote_crash", {dir.path, point}), 0);
        const std::vector<LogEntry> log = read_log(dir.path + "/log");
        start_engine(true, dir.path);
        resetRecovered();
        ASSERT_EQ(tran_SetRemoteRecovery(recoverRemote), 0u);
        for (const LogEntry &e : log) {
            tran_logRecord_t r =
                e.type == "COMMITTED"
                    ? TRAN_LOG_RECORD_COMMIT
                    : tran_LogRecordCons(e.data.data(), static_cast<uint32_t>(e.data.size()), 0);
            EXPECT_EQ(tran_RecReplay(recorder.service, e.tid, r), 0u) << e.type;
            tran_LogRecordDestroy(r);
        }
        // The replayed transaction counts the remote its record names, before it is told.
        uint32_t remotes = 0;
        EXPECT_EQ(tran_CountRemoteParticipants(log.back().tid, &remotes), 0u);
        EXPECT_EQ(remotes, 1u);
        ASSERT_EQ(tran_Ready(), 0u);
        const char *commit = point == "decided" ? "1" : "0";
        ASSERT_TRUE(eventually([] { return !recoveredCalls().empty(); }));
        EXPECT_EQ(recoveredCalls()[0].substr(0, sizeof kName + 1), std::string(kName) + " " + commit);
        ASSERT_TRUE(eventually([&] { return testrm::outcomes(dir.path).size() == 1; }));
        EXPECT_EQ(testrm::outcomes(dir.path)[0].substr(0, point == "decided" ? 6 : 8),
                  point == "decided" ? "commit" : "rollback");
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

// Bad arguments and a transaction already ending are refused; a replayed record of the older form (no
// remote participants) is still read. The count of remotes is the transaction's, of those added.
TEST_F(TranTest, AddingARemoteIsCheckedAndOnlyBeforeTheEnd) {
    Remote remote;
    const tran_tid_t tid = begin();
    uint32_t remotes = 7;
    EXPECT_EQ(tran_CountRemoteParticipants(tid, &remotes), 0u);
    EXPECT_EQ(remotes, 0u);
    EXPECT_EQ(tran_CountRemoteParticipants(tid, nullptr), uint32_t(TRAN_STATUS_INVALID));
    EXPECT_EQ(tran_CountRemoteParticipants(tid + 1000, &remotes), uint32_t(TRAN_TID_NOT_VALID));
    const tran_remoteParticipant_t noDecide{remotePrepare, nullptr, nullptr, &remote, nullptr};
    EXPECT_EQ(tran_AddRemoteParticipant(tid, kName, 4, &noDecide), uint32_t(TRAN_STATUS_INVALID));
    EXPECT_EQ(enlist(tid, &remote, ""), uint32_t(TRAN_STATUS_INVALID));
    const std::string tooLong(65, 'x');
    EXPECT_EQ(enlist(tid, &remote, tooLong.c_str()), uint32_t(TRAN_STATUS_INVALID));
    EXPECT_EQ(enlist(tid + 1000, &remote), uint32_t(TRAN_TID_NOT_VALID));
    EXPECT_EQ(tran_CountRemoteParticipants(tid, &remotes), 0u);
    EXPECT_EQ(remotes, 0u) << "refused ones are not counted";
    EXPECT_EQ(enlist(tid, &remote), 0u);
    EXPECT_EQ(tran_CountRemoteParticipants(tid, &remotes), 0u);
    EXPECT_EQ(remotes, 1u);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(tran_CountRemoteParticipants(tid, &remotes), uint32_t(TRAN_TID_NOT_VALID));
    EXPECT_EQ(enlist(tid, &remote), uint32_t(TRAN_TID_NOT_VALID));
    EXPECT_EQ(remote.released.load(), 1);
}

// A record's storage serves the next one once the service gives it back: each prepared record holds its own
// transaction's data only (the second, without the remote, is shorter by the remote's entry and reads back
// without it), and a record made from bytes holds those bytes only.
TEST_F(TranTest, EachRecordHoldsItsOwnDataWhenItsStorageServesTheNext) {
    Remote remote;
    const tran_tid_t first = begin();
    ASSERT_EQ(enlist(first, &remote), 0u);
    ASSERT_EQ(commit(first), 0u);
    const tran_tid_t second = begin();
    ASSERT_EQ(commit(second), 0u);
    const std::string withRemote = logged(first, "PREPARED"), alone = logged(second, "PREPARED");
    ASSERT_FALSE(withRemote.empty());
    ASSERT_FALSE(alone.empty());
    EXPECT_NE(withRemote.find(kName), std::string::npos);
    EXPECT_EQ(alone.find(kName), std::string::npos);
    EXPECT_EQ(alone.size() + 4 + std::strlen(kName), withRemote.size());

    const std::string big(300, 'x');
    tran_LogRecordDestroy(tran_LogRecordCons(big.data(), uint32_t(big.size()), 0));
    tran_logRecord_t small = tran_LogRecordCons("ab", 2, 0);
    EXPECT_EQ(record_text(small), "ab");
    tran_LogRecordDestroy(small);
    tran_logRecord_t empty = tran_LogRecordCons(nullptr, 0, 0);
    EXPECT_EQ(tran_LogRecordLength(empty), 0u);
    EXPECT_EQ(tran_LogRecordData(empty), nullptr);
    tran_LogRecordDestroy(empty);

    EXPECT_EQ(tran_Terminate(), 0u);
    start_engine(false);
    for (const auto &[tid, data] : {std::pair{first, withRemote}, std::pair{second, alone}}) {
        tran_logRecord_t r = tran_LogRecordCons(data.data(), uint32_t(data.size()), 0);
        ASSERT_EQ(tran_RecReplay(recorder.service, tid, r), 0u);
        tran_LogRecordDestroy(r);
    }
    uint32_t remotes = 7;
    EXPECT_EQ(tran_CountRemoteParticipants(first, &remotes), 0u);
    EXPECT_EQ(remotes, 1u);
    EXPECT_EQ(tran_CountRemoteParticipants(second, &remotes), 0u);
    EXPECT_EQ(remotes, 0u);
}

} // namespace tran_remote_test
