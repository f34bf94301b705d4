// XA branches driven through the test resource manager: association with the thread, two-phase commit with
// the service, rollback, the votes of the resource manager, one-phase commit, the commit decision logged
// before the branches hear it, and disabling after an XA error.

#include "tran_test_support.h"

using namespace trantest;
using Calls = std::vector<std::string>;

namespace tran_xa_test {

std::string n(const char *op, tran_tid_t tid, const char *flag = "") {
    return std::string(op) + "(" + std::to_string(tid) + flag + ")";
}

TEST_F(TranXATest, BranchFollowsTheThreadAndCommitsInTwoPhasesAfterTheDecision) {
    testrm::reset();
    tran_tid_t tid = begin();
    EXPECT_EQ(threadTid_IsCertified(), 1);
    EXPECT_EQ(threadTid_Decertify(), 0u);
    EXPECT_EQ(threadTid_IsCertified(), 0);
    EXPECT_EQ(threadTid_Certify(), 0u);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(testrm::calls(), (Calls{n("start", tid), n("end", tid, ",SUSPEND"), n("start", tid, ",RESUME"),
                                      n("end", tid), n("prepare", tid), n("commit", tid)}));
    EXPECT_EQ(recorder.rm_calls_at_commit, 5u) << "the Commit upcall logs the decision before xa_commit";
    EXPECT_EQ(events(), (Calls{"active:1", "active:0", "prepare:0", "commit:0", "after", "finished"}));
}

TEST_F(TranXATest, ATransactionAfterOneThatAbortedStartsAfreshInTheRecordTheEngineKeptFromIt) {
    // The first leaves all it can behind: a rolled-back branch, an abort reason, a prompt finish and an
    // after-resolution callback. The next one, made in the record kept from it, must show none of it.
    testrm::reset();
    tran_tid_t first = begin();
    ASSERT_EQ(tran_CallAfterResolution(first, after_resolution, nullptr), 0u);
    ASSERT_EQ(tran_Abort(first), 0u);
    ASSERT_EQ(threadTid_End(), 0u);
    ASSERT_TRUE(forgotten(first));
    testrm::reset();
    reset_events();
    tran_tid_t next = begin(false);
    ASSERT_NE(next, first);
    uint32_t state = 99;
    EXPECT_EQ(tran_GetLocalState(next, &state), 0u);
    EXPECT_EQ(state, uint32_t(TRAN_STATE_ACTIVE));
    EXPECT_EQ(commit(next), 0u);
    EXPECT_TRUE(eventually([next] { return forgotten(next); }));
    EXPECT_EQ(testrm::calls(),
              (Calls{n("start", next), n("end", next), n("prepare", next), n("commit", next)}));
    EXPECT_EQ(events(), (Calls{"active:1", "active:0", "prepare:0", "commit:0", "after", "finished"}));
    std::lock_guard<std::mutex> hold(recorder.m);
    ASSERT_EQ(recorder.threads.size(), 6u);
    EXPECT_NE(recorder.threads.back(), dce_thread_id())
        << "no prompt finish asked: a toolkit thread finishes";
}

TEST_F(TranXATest, AbortEndsTheThreadsAssociationAndRollsBack) {
    testrm::reset();
    tran_tid_t tid = begin();
    EXPECT_EQ(tran_Abort(tid), 0u); // the thread is still bound: the engine ends its association
    EXPECT_EQ(testrm::calls(), (Calls{n("start", tid), n("end", tid, ",FAIL"), n("rollback", tid)}));
    EXPECT_EQ(threadTid_End(), 0u);
}

struct VoteCase {
    const char *name;
    int prepare_rc;     // the resource manager's answer to xa_prepare (0: yes)
    Vote service;       // the service's vote
    bool bind;          // whether the thread did XA work at all
    tran_status_t end;  // tran_End's result
    const char *events; // upcalls after active:1 and active:0
    const char *calls;  // the resource manager's calls after start and end
};

std::string join(const std::vector<std::string> &v, size_t from) {
    std::string s;
    for (size_t i = from; i < v.size(); ++i)
        s += (s.empty() ? "" : " ") + v[i];
    return s;
}

// The flags the service gets say when its record may stand for more, and one branch alone commits in one
// phase when the service had nothing to log.
TEST_F(TranXATest, VotesAndOnePhaseFlags) {
    const VoteCase cases[] = {
        {"service alone", 0, Vote::Yes, false, 0, "prepare:1 commit:4 after finished", ""},
        {"both vote yes", 0, Vote::Yes, true, 0, "prepare:0 commit:0 after finished", "prepare commit"},
        {"branch read-only", XA_RDONLY, Vote::Yes, true, 0, "prepare:0 commit:4 after finished", "prepare"},
        {"service read-only", 0, Vote::ReadOnly, true, 0, "prepare:0 commit:4 after finished", "commit+1p"},
        {"branch votes no", XA_RBROLLBACK, Vote::Yes, true, TRAN_TID_NOT_VALID,
         "prepare:0 before abort after finished", "prepare"},
    };
    for (const VoteCase &c : cases) {
        SCOPED_TRACE(c.name);
        testrm::reset();
        reset_events();
        recorder.vote = c.service;
        if (c.prepare_rc != 0) testrm::fail("prepare", c.prepare_rc);
        tran_tid_t tid = 0;
        ASSERT_EQ(tran_Begin(0, &tid), 0u);
        tran_RequestPromptFinish(tid);
        tran_CallAfterResolution(tid, after_resolution, nullptr);
        tran_CallBeforeAbort(tid, before_abort, nullptr);
        if (c.bind) {
            ASSERT_EQ(threadTid_Begin(tid), 1);
        }
        EXPECT_EQ(commit(tid), c.end);
        EXPECT_EQ(join(events(), 2), c.events);
        // The expected calls with the tid spelled in.
        std::string want, rest = c.calls;
        while (!rest.empty()) {
            size_t sp = rest.find(' ');
            std::string w = rest.substr(0, sp);
            rest = sp == std::string::npos ? "" : rest.substr(sp + 1);
            want += (want.empty() ? "" : " ") +
                    (w == "commit+1p" ? n("commit", tid, ",ONEPHASE") : n(w.c_str(), tid));
        }
        EXPECT_EQ(join(testrm::calls(), c.bind ? 2 : 0), want);
        EXPECT_TRUE(forgotten(tid));
    }
}

// A branch whose association ended badly holds work that is not whole: whether the manager failed the end
// or marked the branch rollback-only, and whether it ended at the thread's end or at a suspension, the
// transaction rolls the branch back instead of preparing or committing it in one phase.
TEST_F(TranXATest, AFailedEndOfTheThreadsAssociationBacksTheTransactionOut) {
    struct Case {
        const char *name;
        int end_rc;
        bool suspend; // the failure comes at a decertification, not at the thread's end
        Vote service; // read-only: the branch alone would commit in one phase
        uint32_t reason;
    };
    const Case cases[] = {
        {"manager error, two phases", XAER_RMERR, false, Vote::Yes, TRAN_ABORT_REASON_PARTICIPANT_FAILED},
        {"manager error, one phase", XAER_RMERR, false, Vote::ReadOnly, TRAN_ABORT_REASON_PARTICIPANT_FAILED},
        {"rollback-only, two phases", XA_RBROLLBACK, false, Vote::Yes, TRAN_ABORT_REASON_REFUSED},
        {"rollback-only, one phase", XA_RBDEADLOCK, false, Vote::ReadOnly, TRAN_ABORT_REASON_REFUSED},
        {"failed suspension", XAER_RMERR, true, Vote::ReadOnly, TRAN_ABORT_REASON_PARTICIPANT_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testrm::reset();
        reset_events();
        recorder.vote = c.service;
        tran_tid_t tid = begin();
        testrm::fail("end", c.end_rc);
        if (c.suspend) {
            EXPECT_EQ(threadTid_Decertify(), 0u);
        }
        uint32_t reason = 0;
        EXPECT_EQ(tran_PrePrepare(tid), 0u);
        threadTid_End();
        EXPECT_EQ(tran_AbortReason(tid, &reason), 0u);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(tran_End(tid), TRAN_TID_NOT_VALID);
        const Calls calls = testrm::calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), n("rollback", tid));
        for (const std::string &call : calls) {
            EXPECT_EQ(call.find("prepare"), std::string::npos) << call;
            EXPECT_EQ(call.find("commit"), std::string::npos) << call;
        }
        EXPECT_TRUE(forgotten(tid));
        // A manager's error disables it: the next case needs it again.
        uint32_t count = 0, *ids = nullptr;
        if (tmxa_ListRMIs(&count, &ids) == 0) {
            for (uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(tmxa_EnableRMI(ids[i]), 0u);
            tmxa_Free(ids);
        }
    }
}

// Voted read-only ahead, the service leaves the one branch to commit in one phase, as after a read-only
// vote in the prepare.
TEST_F(TranXATest, AServiceVotingReadOnlyAheadLeavesTheBranchItsOnePhaseCommit) {
    testrm::reset();
    tran_tid_t tid = begin();
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), 0u);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(testrm::calls(), (Calls{n("start", tid), n("end", tid), n("commit", tid, ",ONEPHASE")}));
    EXPECT_EQ(events(), (Calls{"active:1", "active:0", "commit:4", "after", "finished"}));
}

TEST_F(TranXATest, ReadOnlyServiceWithTwoBranchesLogsTheDecisionBeforeTheyCommit) {
    uint32_t second = 0;
    ASSERT_EQ(tmxa_RegisterRMI("", "", KOVA_XA_Init(), TMXA_SERIALIZE_MULTIPLE_ASSOCIATION, &second), 0u);
    ASSERT_EQ(tmxa_OpenRMIs(), 0u);
    testrm::reset();
    reset_events();
    recorder.vote = Vote::ReadOnly;
    tran_tid_t tid = begin();
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(join(events(), 2), "prepare:0 write:1 commit:0 after finished");
    ASSERT_EQ(recorder.log.size(), 3u);
    EXPECT_EQ(recorder.log[1].type, "TRAN") << "the decision record, before the Commit upcall";
    EXPECT_EQ(recorder.log[1].tid, tid);
    EXPECT_EQ(recorder.rm_calls_at_commit, 6u) << "two starts, ends and prepares; no commit yet";
    EXPECT_EQ(testrm::calls().size(), 8u);
}

TEST_F(TranXATest, AnXAErrorDisablesTheResourceManagerUntilEnabled) {
    uint32_t count = 0, *ids = nullptr;
    EXPECT_EQ(tmxa_ListRMIs(&count, &ids), TMXA_STATUS_NONE);
    testrm::fail("prepare", XAER_RMERR);
    tran_tid_t tid = begin();
    EXPECT_EQ(commit(tid), TRAN_TID_NOT_VALID);
    ASSERT_EQ(tmxa_ListRMIs(&count, &ids), 0u);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(tmxa_EnableRMI(ids[0]), 0u);
    tmxa_Free(ids);
    EXPECT_EQ(tmxa_ListRMIs(&count, &ids), TMXA_STATUS_NONE);
    testrm::reset();
    tid = begin();
    EXPECT_EQ(testrm::calls(), (Calls{n("start", tid)})) << "enabled again: new work reaches it";
    EXPECT_EQ(commit(tid), 0u);
}

TEST_F(TranXATest, ClosedResourceManagerGetsNoBranchUntilOpenedAgain) {
    EXPECT_EQ(tmxa_CloseRMIs(), 0u);
    testrm::reset();
    tran_tid_t tid = begin();
    EXPECT_TRUE(testrm::calls().empty());
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(tmxa_check_for_RMOpen(), 0u);
    EXPECT_EQ(testrm::calls(), (Calls{"open"}));
    tid = begin();
    EXPECT_EQ(testrm::calls().back(), n("start", tid));
    EXPECT_EQ(commit(tid), 0u);
}

// Single association: a second thread's branch waits until the first thread lets go of the resource manager.
TEST_F(TranXATest, SingleAssociationKeepsOneThreadAssociatedAtATime) {
    uint32_t single = 0;
    ASSERT_EQ(tmxa_RegisterRMI("", "", KOVA_XA_Init(), TMXA_SERIALIZE_SINGLE_ASSOCIATION, &single), 0u);
    ASSERT_EQ(tmxa_OpenRMIs(), 0u);
    tran_tid_t mine = begin();
    std::atomic<bool> bound{false};
    std::thread other([&] {
        tran_tid_t tid = 0;
        EXPECT_EQ(tran_Begin(0, &tid), 0u);
        EXPECT_EQ(threadTid_Begin(tid), 1);
        bound.store(true);
        threadTid_End();
        EXPECT_EQ(tran_End(tid), 0u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bound.load()) << "associated while this thread still is";
    EXPECT_EQ(threadTid_Decertify(), 0u);
    other.join();
    EXPECT_TRUE(bound.load());
    EXPECT_EQ(commit(mine), 0u);
}

TEST(TmxaRegistration, RefusesBadArgumentsAndUnknownResourceManagers) {
    uint32_t id;
    EXPECT_EQ(tmxa_RegisterRMI("", "", nullptr, 0, &id), TMXA_STATUS_INVALID);
    EXPECT_EQ(tmxa_RegisterRMI("", "", KOVA_XA_Init(), 4, &id), TMXA_STATUS_INVALID);
    EXPECT_EQ(tmxa_SetRMIOptions(99, 1), TMXA_STATUS_NO_RMI);
    EXPECT_EQ(tmxa_EnableRMI(99), TMXA_STATUS_NO_RMI);
    EXPECT_EQ(tmxa_OpenRMIs(), TMXA_STATUS_NONE);
}

} // namespace tran_xa_test
