// The sweep CFTS through interval control in a real region: the region's start queues its first run under
// the request id DF?0CFTS at the region's interval, a run interval control started queues the next under the
// other id DF?1CFTS, and a region whose transactions lack CFTS tells the operator so.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;

class CftsChain : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp();
        if (HasFatalFailure()) return;
        addPrograms(KOVA_CONTI_PROGRAMS);
        addStanza("TD", kovatest::transactionStanza("TICF", "TICFTS"));
    }
    // Waits up to 120 s for the notes to hold "done" (a wait for the first interval of a minute).
    bool done() const {
        return kovatest::eventually([&] { return notes().count("done") == 1; }, 120s);
    }
};

TEST_F(CftsChain, TheRegionStartQueuesTheFirstRunAndThatRunQueuesTheNextUnderTheOtherId) {
    startWith("TIKICK", {"ISCDelayMinutes=1"}, {{"KOVATEST_START", "TICF"}, {"KOVATEST_CFTS_NEXT", "1"}});
    ASSERT_TRUE(kovatest::eventually([&] { return notes().count("first.left") == 1; }, 60s))
        << kovatest::readFile(notes_) << console();
    // Read at once: the region's start queued it, a minute ahead.
    auto n = notes();
    EXPECT_EQ(n["first.transid"], "CFTS");
    EXPECT_EQ(n["first.reqtype"], "635");
    EXPECT_LE(std::stoi(n["first.left"]), 60);
    EXPECT_GE(std::stoi(n["first.left"]), 30);
    ASSERT_TRUE(done()) << kovatest::readFile(notes_) << console();
    n = notes();
    EXPECT_EQ(n["first.resp"], "13") << "the first has run";
    ASSERT_EQ(n["second.resp"], "0") << kovatest::readFile(notes_);
    EXPECT_EQ(n["second.transid"], "CFTS");
    EXPECT_GE(std::stoi(n["second.left"]), 50) << "a whole interval from its run";
    EXPECT_LE(std::stoi(n["second.left"]), 60);
    EXPECT_EQ(console().find("CFTS"), std::string::npos) << console();
    kill(main_, SIGTERM);
    EXPECT_EQ(exitCode(), 666 % 256) << console();
}

TEST_F(CftsChain, ARegionWhoseTransactionsLackCftsTellsTheOperator) {
    removeStanza("TD", "CFTS");
    startWith("TIKICK", {}, {{"KOVATEST_START", "TICF"}});
    // The region cannot run without its sweep: the failed check ends it, and says why.
    EXPECT_NE(exitCode(), 0) << console();
    EXPECT_TRUE(consoleLine({"Assertion", "ComTR_InitCFTS"})) << console();
    EXPECT_TRUE(consoleLine({"Abend code A57A"})) << console();
    EXPECT_NE(symptoms().find("CFTS transaction not found in TD"), std::string::npos) << symptoms();
}

} // namespace
