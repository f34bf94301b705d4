// Two real regions over SNA on 127.0.0.1, each with its own node (kovasnad), the two nodes proven to each
// other by the secret their configurations share: A's front ends allocate over its local_sna connection to
// B's LU (the DTP programs' sysid WXB names it), B's SNA listener starts the back ends; B's node killed
// mid-conversation ends A's receive as a session failure, and once the node runs again the next
// conversation goes through.
#include "platform/appc/test/nodeprocess.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace comsn_tworegions_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr long TERMERR = 81, SENSE_FAILED = 0xA0000100;
// A node's lines after its name and socket: its port, the shared secret, its partner and the LU there.
std::string nodeLines(int port, const char *partner, int partnerPort, const char *lu) {
    std::ostringstream out;
    out << "listen " << port << "\nsecret two-region-sna-test-shared-secret\npartner " << partner
        << " 127.0.0.1 " << partnerPort << "\nlu " << lu << " " << partner << "\n";
    return out.str();
}

// A local_sna connection key to the partner's LU.
std::string snaConnection(const std::string &key, const std::string &lu) {
    return "\n" + key + ":\nGroupName=\"SNA\"\nActivateOnStartup=yes\nResourceDescription=\"Partner " + lu +
           "\"\nAmendCounter=0\nPermanent=no\nConnectionType=local_sna\nRemoteLUName=\"" + lu +
           "\"\nRemoteNetworkName=\"\"\nSNAConnectName=\"\"\nDefaultSNAModeName=\"LU62\"\nGatewayName=\"\"\n"
           "ListenerName=\"\"\nRemoteTCPAddress=\"\"\nRemoteTCPPort=0\nAllocateTimeout=0\n"
           "RemoteCodePageTR=\"Xelm-850\"\nInService=yes\nOutboundUserIds=not_sent\nRemoteSysSecurity=local\n"
           "LinkUserId=\"\"\nTSLKeyMask=none\nRSLKeyMask=none\nRemoteSysEncrypt=none\n\n";
}

class OverSNA : public kovatest::TwoRegions {
  protected:
    void SetUp() override {
        TwoRegions::SetUp();
        const int portA = kovatest::freeTcpPort();
        int portB = 0;
        do
            portB = kovatest::freeTcpPort();
        while (portB == portA);
        nodeA_ = std::make_unique<kovatest::NodeProcess>("NODEA", nodeLines(portA, "NODEB", portB, "LUB"));
        nodeB_ = std::make_unique<kovatest::NodeProcess>("NODEB", nodeLines(portB, "NODEA", portA, "LUA"));
        ASSERT_TRUE(nodeA_->start());
        ASSERT_TRUE(nodeB_->start());
    }
    void TearDown() override {
        TwoRegions::TearDown();
        nodeA_.reset();
        nodeB_.reset();
    }
    void startPair() {
        addPrograms(KOVA_COMDP_PROGRAMS "/DTPR.so");
        for (const char *tran : {"DTNA", "DTKA"})
            a_.addStanza("TD", "\n" + kovatest::transactionStanza(tran, "DTPR"));
        for (const char *tran : {"DTNB", "DTKB"})
            b_.addStanza("TD", "\n" + kovatest::replaced(kovatest::transactionStanza(tran, "DTPR"),
                                                         "IsBackEndDTP=no", "IsBackEndDTP=yes"));
        a_.addStanza("CD", snaConnection("WXB", "LUB"));
        b_.addStanza("CD", snaConnection("WXA", "LUA"));
        for (kovatest::RegionRun *r : {&a_, &b_})
            r->addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
        envA_ = {{"KOVA_APPC_NODE", nodeA_->socket}, {"KOVA_APPC_LU", "LUA"}};
        envB_ = {{"KOVA_APPC_NODE", nodeB_->socket}, {"KOVA_APPC_LU", "LUB"}};
        extraB_ = {"MaxServer=4"}; // DTKB keeps its server after its conversation failed
        startBoth();
        ASSERT_FALSE(HasFatalFailure());
        for (kovatest::RegionRun *r : {&a_, &b_})
            ASSERT_TRUE(kovatest::eventually(
                [&] { return r->messages().find("QMV063006I") != std::string::npos; }, 60s))
                << consoles();
        // B's listener has asked its node for the back ends' allocations.
        ASSERT_TRUE(b_.consoleHas("QMV058472I")) << consoles();
    }
    long noteOf(const kovatest::RegionRun &r, const std::string &key) {
        return noted(r, key) ? std::stol(notes(r)[key]) : -1;
    }
    std::unique_ptr<kovatest::NodeProcess> nodeA_, nodeB_;
};

TEST_F(OverSNA, AConversationCrossesBothNodesAndANodeLostEndsItAsFailed) {
    startPair();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(rpcc(a_, {"run", "DTNA"}).exit, 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.connect"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.resp"), 0) << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();

    const kovatest::Ran scheduled = rpcc(a_, {"schedule", "DTKA", "", "", "async"});
    ASSERT_EQ(scheduled.exit, 0) << scheduled.out << scheduled.err << consoles();
    ASSERT_TRUE(noted(b_, "kb.started")) << consoles();
    const Clock::time_point killed = Clock::now();
    nodeB_->stop(SIGKILL);
    ASSERT_TRUE(noted(a_, "k.resp")) << consoles();
    EXPECT_LT(Clock::now() - killed, 40s);
    EXPECT_EQ(noteOf(a_, "k.resp"), TERMERR) << consoles();
    EXPECT_EQ(noteOf(a_, "k.errcd"), SENSE_FAILED) << consoles();

    // The node back: B's listener registers its LU there again (it retries every second while the node is
    // away), and the next conversation goes through.
    ASSERT_TRUE(nodeB_->start());
    kovatest::Ran ran;
    for (const auto until = Clock::now() + 90s; Clock::now() < until;) {
        ran = rpcc(a_, {"run", "DTNA"});
        if (ran.exit == 0) break;
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(ran.exit, 0) << ran.out << ran.err << consoles();
    EXPECT_EQ(noteOf(a_, "n.match"), 1) << consoles();
}

} // namespace
} // namespace comsn_tworegions_test
