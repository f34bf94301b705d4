// Work run apart from the task's unit of work inside its syncpoint: a unit of work of its own, whose
// registrant's vote alone decides it, and the task's unit of work left as it was.
#include "tas/lu/test/taslu_fixture.h"

using namespace taslutest;

namespace {

// (The test registrant's functions are bound once for this program, in taslu_syncpoint_test.cpp.)
// What the work saw: the unit of work the thread was bound to, which it registers the test registrant for.
struct Work {
    uint32_t processId = 0;
    tran_tid_t bound = 0;
};

uint32_t work(void *arg) {
    auto *w = static_cast<Work *>(arg);
    w->bound = threadTid_Lookup();
    Tid tid{w->processId, w->bound};
    const TasLU_Upcalls upcalls = testUpcalls();
    return TasLU_Register(&tid, &upcalls, 0) == QMV_OK ? 7u : 0u;
}

} // namespace

TEST_F(UnitOfWorkTest, WorkRunApartIsCommittedOrBackedOutOnItsOwn) {
    TasLU_Start(0);
    const Tid task0 = task().CurrentTid;
    Work w{task0.ProcessId};
    uint32_t result = 0;
    // Outside a syncpoint, and on a thread still bound to the task's unit of work, it runs in that one.
    EXPECT_EQ(TasLU_RunApart(work, &w, &result), TASLU_RC_NOT_APART);
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(w.bound, task0.TranTid);

    // As the post-syncpoint hooks run: the task's unit of work ended, the thread bound to none.
    task().SyncpointActive = 1;
    threadTid_End();
    struct Case {
        uint32_t vote, rc;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {{TASLU_VOTE_YES, 0, {"prepare 0", "commit 0"}},
                                     {TASLU_VOTE_NO, TASLU_RC_ROLLEDBACK, {"prepare 0", "abort 0"}}};
    for (const Case &c : cases) {
        registrant() = Registrant();
        registrant().votes = {c.vote};
        w = Work{task0.ProcessId};
        result = 0;
        EXPECT_EQ(TasLU_RunApart(work, &w, &result), c.rc) << c.vote;
        EXPECT_EQ(result, 7u);
        EXPECT_NE(w.bound, 0u);
        EXPECT_NE(w.bound, task0.TranTid);
        EXPECT_EQ(registrant().calls, c.calls) << c.vote;
        EXPECT_EQ(threadTid_Lookup(), 0u) << "bound to none again";
        EXPECT_EQ(task().CurrentTid.TranTid, task0.TranTid);
        EXPECT_EQ(task().CurrentTidValid, 1u);
        EXPECT_EQ(task().AbortedInSyncpoint, 0u) << "the task's own syncpoint was not aborted";
        EXPECT_EQ(task().AsyncAborted, 0u);
    }
    // The task's unit of work goes on to its end unharmed, with the registration of the first run only.
    task().SyncpointActive = 0;
    ASSERT_TRUE(threadTid_Begin(task0.TranTid));
    registrant() = Registrant();
    EXPECT_EQ(syncpoint(false), QMV_OK);
    EXPECT_EQ(registrant().calls, (std::vector<std::string>{"prepare 0", "commit 0"}));
}
