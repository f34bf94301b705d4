// Two real regions over TCP/IP on 127.0.0.1: the pair itself first.
#include "test/support/programregion.h"
#include "test/support/tcppartner.h"
#include "test/support/tworegions.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

namespace {

using kovatest::Bytes;
using kovatest::TcpPartner;

class Pair : public kovatest::TwoRegions {
  protected:
    // Starts both with A's front end ISCA, tells it to go and waits until it is done.
    void converse() {
        addPrograms(KOVA_COMIP_PROGRAMS);
        a_.addStanza("TD", kovatest::runningTransactionStanza("ISCA", "ISCA"));
        a_.addStanza("CD", connectionStanza("RGX", "NOBODY", kovatest::freeTcpPort(), {}));
        startBoth({"StartupProgList=ISCS"});
        ASSERT_FALSE(HasFatalFailure());
        std::ofstream(notesFile(a_), std::ios::app) << "go=1\n";
        ASSERT_TRUE(noted(a_, "done")) << consoles();
    }
};

// Both listeners answer a connection query on their own ports; ended, the pair leaves no process and no
// shared memory.
TEST_F(Pair, BothListenOnTheirOwnPortsAndLeaveNothingWhenEnded) {
    startBoth();
    ASSERT_FALSE(HasFatalFailure());
    for (int port : {portA_, portB_}) {
        TcpPartner p;
        ASSERT_TRUE(p.connectTo(port)) << port;
        ASSERT_TRUE(p.send({0, 0, 0, 12, 0, 0, 0, 0, 2, 0, 0x90, 0}));
        EXPECT_EQ(p.readMessage(), Bytes({0, 0, 0, 12, 0, 0, 0, 0, 4, 0, 0x90, 0})) << port;
    }
    EXPECT_NE(a_.region_.dataPath(), b_.region_.dataPath());
    const pid_t mainA = a_.main_, mainB = b_.main_;
    b_.end();
    a_.end();
    EXPECT_TRUE(kovatest::sessionProcesses(mainA).empty());
    EXPECT_TRUE(kovatest::sessionProcesses(mainB).empty());
    EXPECT_TRUE(a_.shmObjects().empty());
    EXPECT_TRUE(b_.shmObjects().empty());
}

// A's task allocates conversations to B through both listeners: the connection acquired through the install
// exchange with B's CCIN, then a request that B's CCIN answers, an unknown transaction refused by B's
// listener, a sync level TCP/IP cannot carry, a connection that is not up.
TEST_F(Pair, ATaskAllocatesToBAndDataGoesBothWays) {
    converse();
    ASSERT_FALSE(HasFatalFailure());
    auto n = notes(a_);
    EXPECT_EQ(n["sync3.rc"], "15A00004");
    EXPECT_EQ(n["sync3.sub"], "15A0010D");
    EXPECT_EQ(n["ccin.rc"], "0") << consoles();
    EXPECT_EQ(n["ccin.send"], "0");
    EXPECT_EQ(n["ccin.recv"], "0");
    EXPECT_EQ(n["ccin.length"], "12");
    EXPECT_EQ(n["ccin.class"], "4");
    EXPECT_EQ(n["ccin.code"], "6");
    EXPECT_EQ(n["ccin.wc"], "13");
    EXPECT_EQ(n["nope.rc"], "0");
    EXPECT_EQ(n["nope.recv"], "10086021");
    EXPECT_EQ(n["nope.mapped"], "15A00007");
    EXPECT_EQ(n["nowait.rc"], "15A00002");
    EXPECT_EQ(n["nowait.sub"], "15A00101");
    EXPECT_NE(a_.console().find(kovatest::messageName(0x0B00F03Du)), std::string::npos) << consoles();
    // B's connection says local: the claimed user is not taken, and nothing is said of it.
    EXPECT_EQ(n["claim.class"], "4");
    // Neither region said anything else of an error or a warning.
    const std::regex warning("QMV[0-9]{6}[EW]/");
    EXPECT_FALSE(std::regex_search(b_.messages(), warning)) << consoles();
    EXPECT_FALSE(std::regex_search(std::regex_replace(a_.messages(), std::regex("QMV044015E/"), ""), warning))
        << consoles();
    EXPECT_EQ(b_.messages().find(kovatest::messageName(0x078250CEu)), std::string::npos);
}

// B verifies what A's attaches claim: a user with a wrong password is refused with QMV030051W and the back
// end runs under B's default user.
TEST_F(Pair, AClaimedUserWithAWrongPasswordIsRefused) {
    secureConnection(b_, {"verify", "", "not_sent"});
    converse();
    ASSERT_FALSE(HasFatalFailure());
    auto n = notes(a_);
    EXPECT_EQ(n["claim.rc"], "0");
    EXPECT_EQ(n["claim.class"], "4") << consoles();
    EXPECT_TRUE(kovatest::eventually(
        [&] {
            const std::string m = b_.messages();
            const size_t at = m.find(kovatest::messageName(0x078250CEu) + "/5002");
            return at != std::string::npos && m.find("CLAIMED", at) != std::string::npos;
        },
        std::chrono::seconds(30)))
        << consoles();
}

} // namespace
