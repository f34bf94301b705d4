// Two real regions over SNA on 127.0.0.1, each with its own node (kovasnad), the two nodes proven to each
// other by the secret their configurations share: A reaches B's LU LUB over its local_sna connection WXB,
// B reaches A's LUA over WXA, and each region's SNA listener SNAL receives its node's allocations.
#pragma once

#include "platform/appc/test/nodeprocess.h"
#include "test/support/stanzas.h"
#include "test/support/tcppartner.h"
#include "test/support/tworegions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>

namespace comsnpair {

// A node's lines after its name and socket: its port, the shared secret, its partner and the LU there.
inline std::string nodeLines(int port, const char *partner, int partnerPort, const char *lu) {
    std::ostringstream out;
    out << "listen " << port << "\nsecret two-region-sna-test-shared-secret\npartner " << partner
        << " 127.0.0.1 " << partnerPort << "\nlu " << lu << " " << partner << "\n";
    return out.str();
}

// A local_sna connection key to the partner's LU.
inline std::string snaConnection(const std::string &key, const std::string &lu) {
    return "\n" + key + ":\nGroupName=\"SNA\"\nActivateOnStartup=yes\nResourceDescription=\"Partner " + lu +
           "\"\nAmendCounter=0\nPermanent=no\nConnectionType=local_sna\nRemoteLUName=\"" + lu +
           "\"\nRemoteNetworkName=\"\"\nSNAConnectName=\"\"\nDefaultSNAModeName=\"LU62\"\nGatewayName=\"\"\n"
           "ListenerName=\"\"\nRemoteTCPAddress=\"\"\nRemoteTCPPort=0\nAllocateTimeout=0\n"
           "RemoteCodePageTR=\"Xelm-850\"\nInService=yes\nOutboundUserIds=not_sent\nRemoteSysSecurity=local\n"
           "LinkUserId=\"\"\nTSLKeyMask=none\nRSLKeyMask=none\nRemoteSysEncrypt=none\n\n";
}

class SNAPair : public kovatest::TwoRegions {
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
    // Before startBoth: each region's connection to the other's LU, its SNA listener and its node (the
    // environment set here; a test adds its own after it).
    void overSNA() {
        a_.addStanza("CD", snaConnection("WXB", "LUB"));
        b_.addStanza("CD", snaConnection("WXA", "LUA"));
        for (kovatest::RegionRun *r : {&a_, &b_})
            r->addStanza("LD", kovatest::listenerStanza("SNAL", "SNA", 1));
        envA_ = {{"KOVA_APPC_NODE", nodeA_->socket}, {"KOVA_APPC_LU", "LUA"}};
        envB_ = {{"KOVA_APPC_NODE", nodeB_->socket}, {"KOVA_APPC_LU", "LUB"}};
    }
    // After startBoth: both SNA listeners run and B's has asked its node for its back ends' allocations.
    void awaitListeners() {
        using namespace std::chrono_literals;
        for (kovatest::RegionRun *r : {&a_, &b_})
            ASSERT_TRUE(kovatest::eventually(
                [&] { return r->messages().find("QMV063006I") != std::string::npos; }, 60s))
                << consoles();
        ASSERT_TRUE(b_.consoleHas("QMV058472I")) << consoles();
    }
    long noteOf(const kovatest::RegionRun &r, const std::string &key) {
        return noted(r, key) ? std::stol(notes(r)[key]) : -1;
    }
    std::unique_ptr<kovatest::NodeProcess> nodeA_, nodeB_;
};

} // namespace comsnpair
