// A LINK shipped between two real regions over TCP/IP on 127.0.0.1: A's program FSP1 LINKs PROG2 with
// SYSID("RGB") and B's mirror runs it.
#include "reg/co/regco.h"
#include "test/support/stanzas.h"
#include "test/support/tworegions.h"

#include <cstddef>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const std::string COSTART = std::string(KOVA_COMFS_PROGRAMS) + "/../conco_programs/COSTART.so";

class Shipped : public kovatest::TwoRegions {
  protected:
    // Starts both with A's FSP1 waiting, tells it to go and waits until it is done.
    void run(const std::string &mode = "") {
        addPrograms(KOVA_COMFS_PROGRAMS);
        addPrograms(COSTART);
        a_.addStanza("TD", kovatest::runningTransactionStanza("FSP1", "FSP1"));
        b_.addStanza("TD", kovatest::transactionStanza("CPMI", "KJWMIRS"));
        envA_ = {{"KOVATEST_START", "FSP1"},
                 {"KOVATEST_STATS_AT", std::to_string(offsetof(RegCO_IEntry, Stats))},
                 {"KOVATEST_FSP1", mode}};
        startBoth({"StartupProgList=COSTART"});
        ASSERT_FALSE(HasFatalFailure());
        if (mode == "down") b_.end();
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        if (mode != "abend") {
            ASSERT_TRUE(noted(a_, "done")) << consoles();
        }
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
    EXPECT_EQ(a["link.shipped"], "1");
}

// Later LINKs of the unit of work: one more on the same conversation (one mirror task in B), one with
// SYNCONRETURN or naming another mirror transaction while it is active (INVREQ 14 and 15, not shipped), one
// to a system A does not define (SYSIDERR, EIBRCODE byte 1 0x0C); A counts the two shipped links.
TEST_F(Shipped, LaterLinksReuseTheConversationOrAreRefusedBeforeShipping) {
    run();
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_), b = notes(b_);
    EXPECT_EQ(a["again.resp"], "0") << consoles();
    size_t tasks = 0;
    for (const auto &[key, value] : b)
        tasks += key.rfind("prog2.task", 0) == 0 ? 1 : 0;
    EXPECT_EQ(tasks, 1u) << "both links ran in one mirror task";
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {"onreturn", "16", "14"}, {"othermirror", "16", "15"}, {"unknown", "53", "0"}};
    for (const auto &[step, resp, resp2] : refused) {
        EXPECT_EQ(a[step + ".resp"], resp) << step;
        EXPECT_EQ(a[step + ".resp2"], resp2) << step;
    }
    EXPECT_EQ(a["unknown.rcode1"], "12");
    EXPECT_EQ(a["done.shipped"], "2");
    EXPECT_NE(a_.messages().find("QMV027001E"), std::string::npos) << consoles();
}

} // namespace

// PROG2 abends ASRA in B: the mirror sends the abend back and A's task abends ASRA in its LINK.
TEST_F(Shipped, AnAbendOfTheRemoteProgramAbendsTheLinkingTask) {
    run("abend");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(noted(b_, "prog2.abending")) << consoles();
    EXPECT_TRUE(kovatest::eventually([&] { return abended(a_, "FSP1", "ASRA"); }, 60s)) << consoles();
    EXPECT_EQ(notes(a_).count("abend.after"), 0u);
}

// B is not running: the LINK ends SYSIDERR with EIBRCODE byte 1 0x04 (the partner cannot be reached).
TEST_F(Shipped, ALinkToARegionThatIsDownEndsSysiderr) {
    run("down");
    ASSERT_FALSE(HasFatalFailure());
    auto a = notes(a_);
    EXPECT_EQ(a["down.resp"], "53") << consoles();
    EXPECT_EQ(a["down.rcode1"], "4");
}
