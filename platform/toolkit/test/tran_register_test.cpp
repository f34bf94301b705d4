// Dynamic registration through the test resource manager's TMREGISTER switch: the engine starts no branch
// of it, its work joins the thread's branch with ax_reg, and a joined branch ends, commits and rolls back as
// a started one; under each serialisation setting, single association holding a second thread's join.

#include "tran_test_support.h"

using namespace trantest;
using Calls = std::vector<std::string>;
using Events = std::vector<std::string>;

namespace tran_register_test {

std::string n(const char *op, tran_tid_t tid, const char *flag = "") {
    return std::string(op) + "(" + std::to_string(tid) + flag + ")";
}

// The engine with the dynamic manager registered under the serialisation setting of the parameter.
class TranRegisterTest : public TranTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        TranTest::SetUp();
        testrm::reset();
        ASSERT_EQ(tmxa_RegisterRMI("", "", testrm::dynamicSwitch(), GetParam(), &rmid), 0u);
        ASSERT_EQ(tmxa_Init(), 0u);
        ASSERT_EQ(tmxa_OpenRMIs(), 0u);
        ASSERT_EQ(testrm::calls(), Calls{"open"});
        testrm::reset();
    }
    int work() const { return testrm::work(static_cast<int>(rmid)); }
    uint32_t rmid = 0;
};

INSTANTIATE_TEST_SUITE_P(Serialisations, TranRegisterTest,
                         ::testing::Values(TMXA_SERIALIZE_ALL_OPERATIONS, TMXA_SERIALIZE_START_END,
                                           TMXA_SERIALIZE_SINGLE_ASSOCIATION,
                                           TMXA_SERIALIZE_MULTIPLE_ASSOCIATION));

TEST_P(TranRegisterTest, AnIdleTransactionMakesNoCallAndWorkJoinsEndsAndCommitsItsBranch) {
    const tran_tid_t idle = begin();
    EXPECT_EQ(commit(idle), 0u);
    EXPECT_EQ(testrm::calls(), Calls{}) << "no start, end or commit for a manager that did nothing";

    const tran_tid_t tid = begin();
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(work(), TM_JOIN) << "asked again while associated: the same branch";
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(testrm::calls(), (Calls{n("reg", tid), n("reg", tid, ",JOIN"), n("end", tid), n("prepare", tid),
                                      n("commit", tid)}));
    // Unbound, the work is outside any transaction.
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(testrm::calls().back(), "reg(NULL)");
}

// A dynamic manager's first work on a thread bound to a deferred transaction begins it: the work is in it.
TEST_P(TranRegisterTest, ADeferredTransactionBeginsAtItsManagersFirstWork) {
    tran_tid_t tid = 0;
    ASSERT_EQ(threadTid_BeginDeferred(&tid), 0u);
    EXPECT_EQ(threadTid_IsDeferred(), 1) << "no manager is started: nothing begins with the binding";
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(threadTid_IsDeferred(), 0);
    EXPECT_EQ(events(), (Events{"active:1"}));
    EXPECT_EQ(tran_RequestPromptFinish(tid), 0u);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(testrm::calls(), (Calls{n("reg", tid), n("end", tid), n("prepare", tid), n("commit", tid)}));
    EXPECT_TRUE(forgotten(tid));
}

TEST_P(TranRegisterTest, AJoinedBranchRollsBackWithItsTransactionAndTheNextJoinsAfresh) {
    const tran_tid_t tid = begin();
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(tran_Abort(tid), 0u); // the thread is still bound: the engine ends its association
    EXPECT_EQ(testrm::calls(), (Calls{n("reg", tid), n("end", tid, ",FAIL"), n("rollback", tid)}));
    EXPECT_EQ(work(), TMER_PROTO) << "the aborted transaction takes no more work";
    threadTid_End();
    testrm::reset();
    const tran_tid_t next = begin();
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(commit(next), 0u);
    EXPECT_EQ(testrm::calls(),
              (Calls{n("reg", next), n("end", next), n("prepare", next), n("commit", next)}));
}

TEST_P(TranRegisterTest, ADecertifiedThreadWorksOutsideAndItsSuspendedAssociationResumesAtTheNextWork) {
    const tran_tid_t tid = begin();
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(threadTid_Decertify(), 0u);
    EXPECT_EQ(work(), TM_OK);
    EXPECT_EQ(threadTid_Certify(), 0u);
    EXPECT_EQ(threadTid_Decertify(), 0u); // still suspended: not suspended again
    EXPECT_EQ(threadTid_Certify(), 0u);
    EXPECT_EQ(work(), TM_RESUME);
    EXPECT_EQ(commit(tid), 0u);
    EXPECT_EQ(testrm::calls(),
              (Calls{n("reg", tid), n("end", tid, ",SUSPEND"), "reg(NULL)", n("reg", tid, ",RESUME"),
                     n("end", tid), n("prepare", tid), n("commit", tid)}));
}

// A second thread's join while this thread is associated: held until this one ends under single
// association, at once under the others.
TEST_P(TranRegisterTest, SingleAssociationHoldsASecondThreadsJoinUntilTheFirstEnds) {
    const tran_tid_t mine = begin();
    ASSERT_EQ(work(), TM_OK);
    std::atomic<bool> asking{false}, joined{false};
    tran_tid_t theirs = 0;
    std::thread other([&] {
        EXPECT_EQ(tran_Begin(0, &theirs), 0u);
        EXPECT_EQ(threadTid_Begin(theirs), 1);
        asking.store(true);
        EXPECT_EQ(work(), TM_OK);
        joined.store(true);
        threadTid_End();
        EXPECT_EQ(tran_End(theirs), 0u);
    });
    ASSERT_TRUE(eventually([&] { return asking.load(); }));
    const bool single = GetParam() == TMXA_SERIALIZE_SINGLE_ASSOCIATION;
    if (single) {
        for (int i = 0; i < 100 && !joined.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(joined.load()) << "joined while this thread is associated";
    } else {
        EXPECT_TRUE(eventually([&] { return joined.load(); }));
    }
    EXPECT_EQ(commit(mine), 0u);
    other.join();
    const Calls calls = testrm::calls();
    const auto at = [&](const std::string &call) { return std::find(calls.begin(), calls.end(), call); };
    ASSERT_NE(at(n("reg", theirs)), calls.end());
    EXPECT_EQ(at(n("reg", theirs)) > at(n("end", mine)), single) << ::testing::PrintToString(calls);
}

TEST_F(TranXATest, AxRegRefusesBadArgumentsStartedAndClosedManagers) {
    uint32_t dynamic = 0;
    ASSERT_EQ(tmxa_RegisterRMI("", "", testrm::dynamicSwitch(), TMXA_SERIALIZE_ALL_OPERATIONS, &dynamic), 0u);
    XID x;
    EXPECT_EQ(ax_reg(static_cast<int>(dynamic), nullptr, TMNOFLAGS), TMER_INVAL);
    EXPECT_EQ(ax_reg(static_cast<int>(dynamic), &x, TMJOIN), TMER_INVAL);
    const tran_tid_t tid = begin();
    EXPECT_EQ(ax_reg(99, &x, TMNOFLAGS), TMER_INVAL) << "no such manager";
    EXPECT_EQ(ax_reg(1, &x, TMNOFLAGS), TMER_PROTO) << "the fixture's manager is started by xa_start";
    EXPECT_EQ(ax_reg(static_cast<int>(dynamic), &x, TMNOFLAGS), TMER_TMERR) << "registered, not opened";
    EXPECT_EQ(commit(tid), 0u);
}

} // namespace tran_register_test
