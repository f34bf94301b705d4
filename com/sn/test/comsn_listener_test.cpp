// The SNA listener of a real region over a real node: it receives allocations through the APPC library
// (received-allocate mode), schedules each as a work item, and refuses one that cannot run by deallocating
// it with the sense of its reason, which the partner (an appcpeer process) reads back.
#include "platform/appc/test/nodeprocess.h"
#include "test/support/realregion.h"
#include "test/support/stanzas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace comsnlistener {
namespace {

using namespace std::chrono_literals;
using kovatest::eventually;

const char kOk[] = "0x0000 0x00000000";

class SNAListenerNode : public kovatest::RealRegion {
  protected:
    void SetUp() override {
        RealRegion::SetUp();
        ASSERT_TRUE(node_.start());
    }
    void TearDown() override {
        RealRegion::TearDown();
        node_.stop();
    }
    // A's allocation of TPN at LUB, retried while the listener has not registered its LU yet.
    static std::string allocate(kovatest::AppcEnd &a, const std::string &tpn) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while ((got = a.say("allocate LUB " + tpn + " 1 0")) == "0x0100 0x5B010000" &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(100ms);
        return got;
    }
    kovatest::NodeProcess node_{"NODEB"};
};

TEST_F(SNAListenerNode, AnAttachThatCannotRunIsRefusedWithTheSenseOfItsReason) {
    addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
    start({"StartType=cold", "FileSystemType=Jorv"},
          {{"KOVA_APPC_NODE", node_.socket}, {"KOVA_APPC_LU", "LUB"}, {"KOVA_SNA_WILDCARDTPN", "1"}});
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(eventually([&] { return messages().find("QMV063006I") != std::string::npos; }, 60s))
        << messages();
    kovatest::AppcEnd a(node_.socket, "LUA");
    ASSERT_EQ(a.say("started LUA"), kOk);
    // A transaction the region does not define, and TP names of 5 and 6 characters, too long to be
    // transaction ids.
    for (const char *tpn : {"ZZZZ", "FIVE5", "LONGTP"}) {
        ASSERT_EQ(allocate(a, tpn), std::string(kOk) + " group") << tpn;
        EXPECT_EQ(a.say("recv"), "0x0300 0x21600810 what 0") << tpn << console();
    }
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = console();
            return text.find("QMV063002E") != std::string::npos && text.find("LONGTP") != std::string::npos;
        },
        30s))
        << console();
    const std::string text = console();
    EXPECT_NE(text.find("ZZZZ"), std::string::npos) << text;
    EXPECT_NE(text.find("FIVE5"), std::string::npos) << text;
    EXPECT_NE(text.find("0x10086021"), std::string::npos) << text;
}

// A back-end DTP transaction offered to SNA partners (no wildcard): the listener asks for its allocations,
// the application server takes over the conversation the partner allocated and answers it through the
// listener's workers, then ends it.
TEST_F(SNAListenerNode, ABackEndTakesOverThePartnersConversationAndAnswersIt) {
    const std::string program = KOVA_COMDP_PROGRAMS "/DTPR.so";
    std::filesystem::copy_file(program, dir() + "/bin/DTPR.so");
    addStanza("PD", kovatest::programStanza("DTPR"));
    addStanza("TD", "\n" + kovatest::replaced(kovatest::transactionStanza("DTNB", "DTPR"), "IsBackEndDTP=no",
                                              "IsBackEndDTP=yes"));
    addStanza(
        "CD",
        "\nSNA1:\nGroupName=\"SNA\"\nActivateOnStartup=yes\nResourceDescription=\"Partner LUA\"\n"
        "AmendCounter=0\nPermanent=no\nConnectionType=local_sna\nRemoteLUName=\"LUA\"\n"
        "RemoteNetworkName=\"\"\nSNAConnectName=\"\"\nDefaultSNAModeName=\"LU62\"\nGatewayName=\"\"\n"
        "ListenerName=\"\"\nRemoteTCPAddress=\"\"\nRemoteTCPPort=0\nAllocateTimeout=0\n"
        "RemoteCodePageTR=\"Xelm-850\"\nInService=yes\nOutboundUserIds=not_sent\nRemoteSysSecurity=local\n"
        "LinkUserId=\"\"\nTSLKeyMask=none\nRSLKeyMask=none\nRemoteSysEncrypt=none\n");
    addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
    start({"StartType=cold", "FileSystemType=Jorv"},
          {{"KOVA_APPC_NODE", node_.socket}, {"KOVA_APPC_LU", "LUB"}});
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(consoleHas("QMV058470I")) << console();
    kovatest::AppcEnd a(node_.socket, "LUA");
    ASSERT_EQ(a.say("started LUA"), kOk);
    ASSERT_EQ(allocate(a, "DTNB"), std::string(kOk) + " group") << console();
    // Held, not flushed: the receive below passes it with the turn, so that the back end's RECEIVE has both
    // and may answer at once. A record flushed alone could reach it before the turn.
    EXPECT_EQ(a.say("sendtextheld again").rfind(kOk, 0), 0u);
    // SEND LAST: the answer comes with the back end's normal end.
    EXPECT_EQ(a.say("recvtext"), "0x0900 0x00000000 text again?") << console();
}

// A listener whose region names no node: it says which setting is missing, not only the library's codes.
using SNAListenerWithoutNode = kovatest::RealRegion;

TEST_F(SNAListenerWithoutNode, SaysTheNodeSettingIsNotGiven) {
    addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
    start({"StartType=cold", "FileSystemType=Jorv"},
          {{"KOVA_APPC_NODE", ""}, {"KOVA_APPC_LU", "LUB"}, {"KOVA_SNA_WILDCARDTPN", "1"}});
    ASSERT_TRUE(running()) << console();
    EXPECT_TRUE(eventually(
        [&] {
            const std::string text = console();
            const size_t at = text.find("QMV058495E");
            return at != std::string::npos && text.find("KOVA_APPC_NODE", at) != std::string::npos;
        },
        60s))
        << console();
    EXPECT_EQ(console().find("QMV058450E"), std::string::npos) << console();
}

} // namespace
} // namespace comsnlistener
