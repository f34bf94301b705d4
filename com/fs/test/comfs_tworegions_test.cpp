// A LINK shipped between two real regions over TCP/IP on 127.0.0.1: A's program FSP1 LINKs PROG2 with
// SYSID("RGB") and B's mirror runs it.
#include "reg/co/regco.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <fstream>

#include <gtest/gtest.h>

namespace {

const std::string COSTART = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

class Shipped : public kovatest::TwoRegions {
  protected:
    // Starts both with A's FSP1 waiting, tells it to go and waits until it is done.
    void run() {
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(COSTART);
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSP1", "FSP1"));
        b_.addStanza("TD", kovatest::transactionStanza("CPMI", "KJWMIRS"));
        envA_ = {{"KOVATEST_START", "FSP1"}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
};

// B's mirror runs PROG2 under A's transaction id with the 10 bytes that travelled, zeros behind them; A
// sees PROG2's marker and the rest of the COMMAREA as PROG2 left it.
TEST_F(Shipped, ALinkToBRunsBsProgramAndItsCommareaComesBack) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["link.resp"], "0") << consoles();
    EXPECT_EQ(b["prog2.tran"], "FSP1");
    EXPECT_EQ(b["prog2.length"], "100");
    EXPECT_EQ(b["prog2.head"], "736869700000000000000000");
    EXPECT_EQ(a["link.head"], "4D41524B4544000000000000"); // "MARKED"
    EXPECT_EQ(a["link.tail"], "1");
}

} // namespace
