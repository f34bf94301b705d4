// Program checks and abends of STARTed transactions in a real region: C programs run by its servers, what
// the console says of each task's end, and whether the server that ran it goes on.
#include "test/support/programregion.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace std::chrono_literals;
using kovatest::eventually;
using kovatest::messageName;

class TaskEnds : public kovatest::ProgramRegion {
  protected:
    void SetUp() override {
        ProgramRegion::SetUp(KOVA_TASPR_PROGRAMS);
        if (HasFatalFailure()) return;
        for (const auto &[tran, program] : {std::pair{"PRSY", "PRSYNC"}, {"PRFC", "PRFRST"}, {"PRAB", "PRABND"}})
            addStanza("TD", kovatest::transactionStanza(tran, program));
    }
    // Starts the region; its start-up program STARTs the transactions of list.
    void startStarting(const std::string &list) {
        startWith("PRSTRT", {"MinServer=1", "MaxServer=2"}, {{"KOVATEST_START", list}});
        ASSERT_TRUE(running()) << console();
    }
};

// After a command the program, not the region, runs: the check is the program's (ASRA, the message names
// the program) and its server ends after the task.
TEST_F(TaskEnds, AProgramCheckAfterACommandAbendsASRAAndEndsItsServer) {
    startStarting("PRSY");
    EXPECT_EQ(notes()["start.PRSY"], "0");
    ASSERT_TRUE(noted("sync.pid")) << console();
    EXPECT_TRUE(consoleLine({messageName(0x03C17072u), "PRSYNC"})) << console();
    EXPECT_TRUE(consoleLine({messageName(0x0380F041u), "PRSY", "ASRA"})) << console();
    EXPECT_EQ(console().find(messageName(0x03C1606Du)), std::string::npos) << console();
    EXPECT_EQ(notes()["sync.resp"], "0");
    EXPECT_EQ(notes().count("sync.after"), 0u);
    const std::string pid = notes()["sync.pid"];
    EXPECT_TRUE(eventually(
        [&] {
            for (const auto &[id, p] : running("kovaas"))
                if (std::to_string(p) == pid) return false;
            return true;
        },
        60s));
    EXPECT_EQ(state(), 1);
}

// Before the first command the task is still in region code: a runtime exception there (A158), which
// ends the task's process; the region goes on.
TEST_F(TaskEnds, AProgramCheckBeforeTheFirstCommandIsARuntimeExceptionInRegionCode) {
    startStarting("PRFC");
    EXPECT_TRUE(consoleLine({messageName(0x03C1606Du)})) << console();
    EXPECT_TRUE(eventually([&] { return symptoms().find("A158") != std::string::npos; }, 60s)) << symptoms();
    EXPECT_EQ(console().find(messageName(0x03C17072u)), std::string::npos) << console();
    EXPECT_EQ(state(), 1);
}

// A task without a terminal that abends says so with its transaction, program and code.
TEST_F(TaskEnds, AnUnhandledAbendOfATaskWithoutATerminalIsReported) {
    startStarting("PRAB");
    EXPECT_TRUE(consoleLine({messageName(0x03C1104Au), "PRAB", "PRABND", "WXYZ"})) << console();
    EXPECT_EQ(notes().count("abend.came.back"), 0u);
    EXPECT_EQ(state(), 1);
}

} // namespace
