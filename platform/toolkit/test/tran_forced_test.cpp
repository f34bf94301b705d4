// Ends forced from outside: a heuristic outcome for an in-doubt transaction, an abort asked by another
// thread while the transaction's own thread goes on, a toolkit thread lost inside an upcall, and forcibly
// finishing a transaction whose resource manager cannot be told.

#include "tran_test_support.h"

using namespace trantest;

namespace tran_forced_test {

// Runs one transaction to its prepared record and hands back that record, as a log would keep it.
LogEntry prepared_record() {
    start_engine(false);
    EXPECT_EQ(tran_Ready(), 0u);
    tran_tid_t tid = 0;
    EXPECT_EQ(tran_Begin(0, &tid), 0u);
    EXPECT_EQ(tran_End(tid), 0u);
    EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
    LogEntry e = recorder.log.at(1);
    EXPECT_EQ(tran_Terminate(), 0u);
    return e;
}

void replay(const LogEntry &e) {
    tran_logRecord_t r = tran_LogRecordCons(e.data.data(), static_cast<uint32_t>(e.data.size()), 0);
    EXPECT_EQ(tran_RecReplay(recorder.service, e.tid, r), 0u);
    tran_LogRecordDestroy(r);
}

size_t count(const std::vector<std::string> &ev, const std::string &what) {
    return static_cast<size_t>(std::count(ev.begin(), ev.end(), what));
}

// Presumed abort decides a prepared transaction of an earlier life whose outcome no log shows: forcing
// commit contradicts it and is reported as damage; forcing abort agrees.
TEST(ForcedEnd, HeuristicOutcomeOfAnInDoubtTransaction) {
    for (uint32_t commit : {1u, 0u}) {
        SCOPED_TRACE(commit ? "forced commit" : "forced abort");
        LogEntry e = prepared_record();
        start_engine(false);
        replay(e);
        ASSERT_EQ(tran_CallOnHeuristicDamage(0, damage, nullptr), 0u);
        ASSERT_EQ(tran_DeclareReportableHeuristicDecisions(0, TRAN_HEURISTIC_REPORT_HAZARD), 0u);
        uint32_t state = 0;
        ASSERT_EQ(tran_GetLocalState(e.tid, &state), 0u);
        ASSERT_EQ(state, TRAN_STATE_IN_DOUBT);
        EXPECT_EQ(tran_ForciblyFinish(e.tid), TRAN_STATUS_WRONG_STATE);
        EXPECT_EQ(tran_ForceHeuristicOutcome(e.tid, commit), 0u);
        ASSERT_EQ(tran_GetLocalState(e.tid, &state), 0u);
        EXPECT_EQ(state, commit ? TRAN_STATE_COMMIT_PENDING : TRAN_STATE_ABORT_PENDING);
        EXPECT_EQ(tran_ForceHeuristicOutcome(e.tid, commit), TRAN_STATUS_NOT_IN_DOUBT);
        ASSERT_EQ(tran_Ready(), 0u);
        ASSERT_TRUE(eventually([&e] { return forgotten(e.tid); }));
        std::vector<std::string> ev = events();
        EXPECT_EQ(count(ev, commit ? "commit:4" : "abort"), 1u);
        EXPECT_EQ(count(ev, "damage"), commit ? 1u : 0u);
        EXPECT_EQ(tran_Terminate(), 0u);
    }
}

TEST_F(TranTest, AbortFromAnotherThreadRunsThereWhileTheOwnerGoesOn) {
    tran_tid_t tid = begin();
    std::vector<std::string> before = events();
    pid_t other = 0;
    std::thread([&] {
        other = dce_thread_id();
        EXPECT_EQ(tran_Abort(tid), 0u);
    }).join();
    std::vector<std::string> ev = events();
    EXPECT_EQ(std::vector<std::string>(ev.begin() + before.size(), ev.end()),
              (std::vector<std::string>{"active:0", "before", "abort", "after", "finished"}));
    {
        std::lock_guard<std::mutex> hold(recorder.m);
        for (size_t i = before.size(); i < recorder.threads.size(); ++i)
            EXPECT_EQ(recorder.threads[i], other);
    }
    // The owner still runs under the tid until it lets go; the toolkit has forgotten it.
    EXPECT_EQ(threadTid_Lookup(), tid);
    EXPECT_TRUE(forgotten(tid));
    EXPECT_EQ(threadTid_End(), 0u);
    EXPECT_EQ(tran_End(tid), TRAN_TID_NOT_VALID);
    EXPECT_EQ(tran_Abort(tid), TRAN_TID_NOT_VALID);
}

// A toolkit thread that ends quietly inside the Commit upcall (the region does that when a forced purge
// cancels it): another toolkit thread makes the upcall again and the transaction ends; the engine goes on.
TEST(LostThread, ThreadEndingInsideAnUpcallIsReplacedAndTheWorkGoesOn) {
    LogEntry e = prepared_record();
    start_engine(false);
    replay(e);
    EXPECT_EQ(tran_RecReplay(recorder.service, e.tid, TRAN_LOG_RECORD_COMMIT), 0u);
    recorder.exit_once_in = "commit";
    ASSERT_EQ(tran_Ready(), 0u);
    ASSERT_TRUE(eventually([&e] { return forgotten(e.tid); }));
    std::vector<std::string> ev = events();
    EXPECT_EQ(count(ev, "commit:4"), 2u) << "made again after the thread was lost";
    EXPECT_EQ(count(ev, "finished"), 1u);
    tran_tid_t tid = 0;
    ASSERT_EQ(tran_Begin(0, &tid), 0u);
    EXPECT_EQ(tran_End(tid), 0u);
    EXPECT_TRUE(eventually([tid] { return forgotten(tid); }));
    EXPECT_EQ(tran_Terminate(), 0u);
}

// The owner's thread leaves the Prepare upcall by the cancel exception: the vote is lost, so a toolkit
// thread aborts the transaction, and the exception goes on to the owner's handler.
// clang-format off
TEST_F(TranTest, VoteLostToAnExceptionAbortsOnAToolkitThread) {
    tran_tid_t tid = begin();
    recorder.cancel_once_in = "prepare";
    volatile bool cancelled = false;
    TRY
        commit(tid);
    CATCH(pthread_cancel_e)
        cancelled = true;
    ENDTRY
    EXPECT_TRUE(cancelled);
    ASSERT_TRUE(eventually([tid] { return forgotten(tid); }));
    std::vector<std::string> ev = events();
    EXPECT_EQ(std::vector<std::string>(ev.begin() + 2, ev.end()),
              (std::vector<std::string>{"prepare:1", "before", "abort", "after", "finished"}));
    std::lock_guard<std::mutex> hold(recorder.m);
    EXPECT_NE(recorder.threads.back(), dce_thread_id());
}
// clang-format on

TEST_F(TranXATest, BranchThatCannotBeToldIsRetriedOrForciblyFinished) {
    ASSERT_EQ(tran_CallOnHeuristicDamage(0, damage, nullptr), 0u);
    ASSERT_EQ(tran_DeclareReportableHeuristicDecisions(0, TRAN_HEURISTIC_REPORT_HAZARD), 0u);
    testrm::fail("commit", XA_RETRY, 1);
    tran_tid_t tid = begin();
    EXPECT_EQ(commit(tid), 0u);
    uint32_t state = 0;
    ASSERT_EQ(tran_GetLocalState(tid, &state), 0u);
    EXPECT_EQ(state, TRAN_STATE_COMMIT_PENDING);
    EXPECT_TRUE(eventually([tid] { return forgotten(tid); })) << "told again a second later";
    EXPECT_EQ(count(events(), "damage"), 0u);

    testrm::fail("commit", XA_RETRY, 1000);
    tid = begin();
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(tran_ForciblyFinish(tid), 0u);
    EXPECT_TRUE(forgotten(tid));
    EXPECT_EQ(count(events(), "damage"), 1u) << "the branch's end is unknown";
}

} // namespace tran_forced_test
