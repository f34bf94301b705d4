// Commit and abort through the recovery service: the order of upcalls and callbacks, the read-only and the
// no vote, and the finish that follows on a toolkit thread when no prompt finish was asked.

#include "tran_test_support.h"

using namespace trantest;
using Events = std::vector<std::string>;

namespace tran_commit_test {

TEST_F(TranTest, CommitRunsPrepareCommitAfterResolutionAndFinishedInOrder) {
    tran_tid_t tid = begin();
    EXPECT_EQ(threadTid_Lookup(), tid);
    EXPECT_EQ(commit(tid), 0u);
    // Alone, the service's prepared record stands for the commit, and nothing is left after the commit.
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "prepare:1", "commit:4", "after", "finished"}));
    EXPECT_TRUE(forgotten(tid));
    EXPECT_EQ(threadTid_Lookup(), TRAN_TID_NULL);
    ASSERT_GE(recorder.log.size(),
              2u); // the restart record, then the prepared record with the toolkit's data
    EXPECT_EQ(recorder.log[1].type, "PREPARED");
    EXPECT_EQ(recorder.log[1].tid, tid);
    EXPECT_FALSE(recorder.log[1].data.empty());
}

TEST_F(TranTest, AbortAnnouncesThenAbortsThenResolvesAndFinishes) {
    tran_tid_t tid = begin();
    threadTid_End();
    EXPECT_EQ(tran_Abort(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "before", "abort", "after", "finished"}));
    EXPECT_TRUE(forgotten(tid));
    EXPECT_EQ(tran_Abort(tid), TRAN_TID_NOT_VALID);
    EXPECT_EQ(tran_End(tid), TRAN_TID_NOT_VALID);
}

TEST_F(TranTest, ReadOnlyVoteHearsTheOutcomeOnlyWhenItAskedForIt) {
    recorder.vote = Vote::ReadOnly;
    tran_tid_t tid = begin();
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "prepare:1", "commit:4", "after", "finished"}));
    reset_events();
    tid = begin();
    threadTid_End();
    EXPECT_EQ(tran_End(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "prepare:1", "after", "finished"}));
    for (const LogEntry &e : recorder.log)
        EXPECT_NE(e.type, "PREPARED") << "a read-only vote logs no prepared record";
}

// A service that knows before the prepare that it has nothing to log votes read-only ahead: it gets no
// Prepare upcall, and hears the commit or the abort by the same rule as a read-only vote in the prepare.
TEST_F(TranTest, AReadOnlyVoteAheadOfThePrepareTakesThePrepareUpcallsPlace) {
    tran_tid_t tid = begin();
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), 0u);
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), TRAN_STATUS_WRONG_STATE) << "one vote ahead";
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "commit:4", "after", "finished"}));
    EXPECT_TRUE(forgotten(tid));

    reset_events();
    tid = begin();
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), 0u);
    threadTid_End();
    EXPECT_EQ(tran_End(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "after", "finished"})) << "the outcome not asked for";

    reset_events();
    tid = begin();
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), 0u);
    EXPECT_EQ(tran_RequireDistributedOutcome(tid, 1), 0u);
    threadTid_End();
    EXPECT_EQ(tran_Abort(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "before", "abort", "after", "finished"}));

    // No vote ahead for a transaction already doomed or gone, nor from another service.
    tid = begin();
    threadTid_End();
    EXPECT_EQ(tran_RecReadOnly(recorder.service + 1, tid), TRAN_STATUS_BAD_SERVICE);
    EXPECT_EQ(tran_RecRefuse(recorder.service, tid), 0u);
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), TRAN_STATUS_WRONG_STATE);
    EXPECT_EQ(tran_Abort(tid), 0u);
    EXPECT_EQ(tran_RecReadOnly(recorder.service, tid), TRAN_TID_NOT_VALID);
    for (const LogEntry &e : recorder.log)
        EXPECT_NE(e.type, "PREPARED");
}

TEST_F(TranTest, NoVoteAbortsAndTheEndReportsTheTransactionGone) {
    recorder.vote = Vote::No;
    uint32_t reason = 0;
    recorder.on_abort = [&reason](tran_tid_t t) { EXPECT_EQ(tran_AbortReason(t, &reason), 0u); };
    tran_tid_t tid = begin();
    EXPECT_EQ(commit(tid), TRAN_TID_NOT_VALID);
    EXPECT_EQ(events(),
              (Events{"active:1", "active:0", "prepare:1", "before", "abort", "after", "finished"}));
    EXPECT_EQ(reason, TRAN_ABORT_REASON_REFUSED);
    EXPECT_TRUE(forgotten(tid));
}

TEST_F(TranTest, WithoutPromptFinishTheFinishFollowsOnAToolkitThread) {
    tran_tid_t tid = begin(false);
    EXPECT_EQ(commit(tid), 0u);
    ASSERT_TRUE(eventually([] { return recorder.finished.load() == 1; }));
    EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
    std::lock_guard<std::mutex> hold(recorder.m);
    ASSERT_EQ(recorder.events.back(), "finished");
    EXPECT_NE(recorder.threads.back(), dce_thread_id());
    EXPECT_EQ(recorder.threads[recorder.events.size() - 2], dce_thread_id())
        << "after-resolution before return";
}

TEST_F(TranTest, EndingTwiceOrAnUnknownTidIsRefused) {
    tran_tid_t tid = begin();
    EXPECT_EQ(tran_Begin(7, &tid), TRAN_STATUS_INVALID) << "no nested transactions";
    EXPECT_EQ(threadTid_Begin(tid), 0) << "already bound";
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(tran_End(tid), TRAN_TID_NOT_VALID);
    EXPECT_EQ(tran_End(0x7FFFFFF0), TRAN_TID_NOT_VALID);
    EXPECT_EQ(threadTid_Begin(tid), 0);
    uint32_t state;
    EXPECT_EQ(tran_GetLocalState(tid, &state), TRAN_TID_NOT_VALID);
}

// The entry of a forgotten transaction is the next one's: asked for by its old tid, right after a look-up
// of that tid, it answers for neither, whether the first ended by commit or abort.
TEST_F(TranTest, AForgottenTidStaysUnknownWhenTheNextTransactionTakesItsEntry) {
    for (const bool aborts : {false, true}) {
        SCOPED_TRACE(aborts ? "abort" : "commit");
        const tran_tid_t first = begin();
        uint32_t state = 99;
        ASSERT_EQ(tran_GetLocalState(first, &state), 0u);
        if (aborts) {
            threadTid_End();
            ASSERT_EQ(tran_Abort(first), 0u);
        } else {
            ASSERT_EQ(commit(first), 0u);
        }
        ASSERT_TRUE(forgotten(first));
        const tran_tid_t next = begin();
        ASSERT_NE(next, first);
        EXPECT_EQ(tran_GetLocalState(first, &state), TRAN_TID_NOT_VALID);
        EXPECT_EQ(tran_PrePrepare(first), TRAN_TID_NOT_VALID);
        EXPECT_EQ(tran_RequireDistributedOutcome(first, 1), TRAN_TID_NOT_VALID);
        EXPECT_EQ(tran_End(first), TRAN_TID_NOT_VALID);
        EXPECT_EQ(tran_GetLocalState(next, &state), 0u);
        EXPECT_EQ(state, uint32_t(TRAN_STATE_ACTIVE));
        EXPECT_EQ(commit(next), 0u);
        EXPECT_TRUE(forgotten(next));
    }
}

// The region's syncpoint ends a unit of work with the pre-prepare, the outcome's requirement and the end as
// one call: the same upcalls and answers as the three calls, and a failure names the call that failed.
TEST_F(TranTest, TheOneCallEndsAsThePrePrepareTheRequirementAndTheEndDo) {
    struct Case {
        const char *name;
        Vote vote;
        bool aheadReadOnly, refused;
    };
    const Case cases[] = {{"yes", Vote::Yes, false, false},
                          {"read-only", Vote::ReadOnly, false, false},
                          {"no", Vote::No, false, false},
                          {"read-only ahead", Vote::Yes, true, false},
                          {"refused before the end", Vote::Yes, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        recorder.vote = c.vote;
        std::vector<Events> seen;
        std::vector<tran_status_t> answers;
        for (const bool oneCall : {false, true}) {
            reset_events();
            const tran_tid_t tid = begin();
            if (c.aheadReadOnly) {
                ASSERT_EQ(tran_RecReadOnly(recorder.service, tid), 0u);
            }
            if (c.refused) {
                ASSERT_EQ(tran_RecRefuse(recorder.service, tid), 0u);
            }
            uint32_t failed = 99;
            if (oneCall) {
                threadTid_End();
                answers.push_back(tran_EndRequiringOutcome(tid, 1, &failed));
                EXPECT_EQ(failed, 2u);
            } else {
                answers.push_back(commit(tid));
            }
            seen.push_back(events());
            EXPECT_TRUE(forgotten(tid));
        }
        EXPECT_EQ(answers[1], answers[0]);
        EXPECT_EQ(seen[1], seen[0]);
    }
    recorder.vote = Vote::Yes;

    // Gone before the call: the first step asked for fails, and nothing else runs.
    const tran_tid_t gone = begin();
    ASSERT_EQ(commit(gone), 0u);
    for (const uint32_t prePrepare : {1u, 0u}) {
        reset_events();
        uint32_t failed = 99;
        EXPECT_EQ(tran_EndRequiringOutcome(gone, prePrepare, &failed), TRAN_TID_NOT_VALID);
        EXPECT_EQ(failed, prePrepare != 0 ? 0u : 1u);
        EXPECT_TRUE(events().empty());
    }
    EXPECT_EQ(tran_EndRequiringOutcome(gone, 1, nullptr), TRAN_TID_NOT_VALID) << "no step asked for";
}

// Each restart record reserves a block of tids; the next one is logged before a tid of the next block is
// used.
TEST_F(TranTest, TidsComeFromBlocksTheRestartRecordsReserve) {
    auto restarts = [] {
        std::lock_guard<std::mutex> hold(recorder.m);
        return std::count_if(recorder.log.begin(), recorder.log.end(),
                             [](const LogEntry &e) { return e.tid == TRAN_TID_NULL; });
    };
    EXPECT_EQ(restarts(), 1);
    tran_tid_t first = 0, tid = 0;
    for (int i = 0; i < 65537; ++i) {
        ASSERT_EQ(tran_Begin(0, &tid), 0u);
        if (i == 0) first = tid;
        ASSERT_EQ(tran_Abort(tid), 0u);
    }
    EXPECT_EQ(tid, first + 65536);
    EXPECT_EQ(restarts(), 2);
}

// A deferred binding allots its tid and begins nothing: ended unused it leaves no upcall and no record, and
// the tids after it are new; its first look-up begins the transaction with that tid, which then ends as any.
TEST_F(TranTest, ADeferredTransactionBeginsAtItsFirstUseWithItsAllottedTid) {
    tran_tid_t unused = 0;
    ASSERT_EQ(threadTid_BeginDeferred(&unused), 0u);
    EXPECT_NE(unused, TRAN_TID_NULL);
    EXPECT_EQ(threadTid_IsDeferred(), 1);
    EXPECT_EQ(threadTid_Bound(), unused);
    EXPECT_EQ(threadTid_IsCertified(), 1);
    EXPECT_EQ(threadTid_Certify(), 0u);
    EXPECT_EQ(threadTid_Decertify(), 0u);
    EXPECT_EQ(threadTid_Certify(), 0u);
    tran_tid_t other = 0;
    EXPECT_EQ(threadTid_BeginDeferred(&other), TRAN_STATUS_WRONG_STATE) << "the thread is bound";
    EXPECT_EQ(threadTid_Begin(unused), 0) << "nothing to bind to: it is not begun";
    uint32_t state = 0;
    EXPECT_EQ(tran_GetLocalState(unused, &state), TRAN_TID_NOT_VALID);
    EXPECT_EQ(threadTid_End(), 0u);
    EXPECT_EQ(threadTid_Bound(), TRAN_TID_NULL);
    EXPECT_EQ(events(), (Events{})) << "an unused deferred transaction makes no upcall";
    EXPECT_EQ(tran_BeginAllotted(unused), TRAN_TID_NOT_VALID) << "its tid is let go";

    tran_tid_t tid = 0;
    ASSERT_EQ(threadTid_BeginDeferred(&tid), 0u);
    EXPECT_GT(tid, unused);
    EXPECT_EQ(events(), (Events{}));
    EXPECT_EQ(threadTid_Lookup(), tid) << "the first use begins it";
    EXPECT_EQ(threadTid_IsDeferred(), 0);
    EXPECT_EQ(events(), (Events{"active:1"}));
    EXPECT_EQ(tran_GetLocalState(tid, &state), 0u);
    EXPECT_EQ(tran_RequestPromptFinish(tid), 0u);
    EXPECT_EQ(tran_CallAfterResolution(tid, after_resolution, nullptr), 0u);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(events(), (Events{"active:1", "active:0", "prepare:1", "commit:4", "after", "finished"}));
    EXPECT_TRUE(forgotten(tid));

    // Anapart thread may begin it: the binding then holds it begun, and its look-up begins nothing more.
    reset_events();
    tran_tid_t apart = 0;
    ASSERT_EQ(threadTid_BeginDeferred(&apart), 0u);
    tran_status_t began = 1;
    std::thread([&] { began = tran_BeginAllotted(apart); }).join();
    EXPECT_EQ(began, 0u);
    EXPECT_EQ(tran_BeginAllotted(apart), 0u) << "begun already";
    EXPECT_EQ(threadTid_Lookup(), apart);
    EXPECT_EQ(events(), (Events{"active:1"}));
    EXPECT_EQ(tran_RequestPromptFinish(apart), 0u);
    EXPECT_EQ(commit(apart), 0u);
    EXPECT_TRUE(forgotten(apart));

    const tran_tid_t next = begin();
    EXPECT_GT(next, apart) << "an allotted tid is never handed out again";
    EXPECT_EQ(commit(next), 0u);
}

} // namespace tran_commit_test
