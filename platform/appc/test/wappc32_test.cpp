// The APPC library over a real node: two processes (appcpeer), each with the library loaded, converse
// through kovasnad; what one end does reaches the other as the codes the region maps, and a node that is
// lost fails both ends and is used again once it is back.
#include "platform/appc/test/nodeprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using End = kovatest::AppcEnd;

const char kOk[] = "0x0000 0x00000000";

bool startsWith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// Command asked again (a partner's frame may be on its way) until its answer holds Expected, within 10
// seconds.
bool until(End &end, const std::string &command, const std::string &expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (end.say(command).find(expected) == std::string::npos)
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

class Wappc32 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(node_.start()); }
    // A allocates the conversation B's receive-allocate for TPN takes: retried while B's LU is not
    // registered yet. B's answer.
    std::string converse(End &a, End &b, const std::string &tpn = "DTP1", const std::string &pip = "0") {
        b.ask("ra " + tpn);
        EXPECT_EQ(a.say("started LUA"), kOk);
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            got = a.say("allocate LUB " + tpn + " 1 " + pip);
            if (got != "0x0100 0x5B010000") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        EXPECT_EQ(got, std::string(kOk) + " group");
        return b.answer();
    }
    kovatest::NodeProcess node_{"NODEA"};
};

TEST_F(Wappc32, AConversationCarriesMessagesTurnsAndConfirmations) {
    End a(node_.socket, "LUA"), b(node_.socket, "LUB");
    EXPECT_EQ(converse(a, b, "DTP1", "40"), std::string(kOk) + " sync 1 pip 1 lu LUB      plu LUA     ");
    EXPECT_TRUE(startsWith(b.say("recv"), std::string(kOk) + " msg 36 "));
    // A hundred messages, one of them longer than a record, arrive whole and in order.
    for (int i = 0; i < 100; ++i) {
        const std::string size = i == 50 ? "40000" : std::to_string(300 + i);
        const std::string sent = a.say("send " + size);
        ASSERT_TRUE(startsWith(sent, std::string(kOk) + " " + size + " ")) << sent;
        ASSERT_EQ(b.say("recv"), std::string(kOk) + " msg " + sent.substr(std::strlen(kOk) + 1)) << i;
    }
    // The turn passes with a confirmation; B's answer then ends the conversation once A confirms it.
    a.ask("ptr 0");
    EXPECT_EQ(b.say("recv"), std::string(kOk) + " what 3");
    EXPECT_EQ(b.say("confirmed"), kOk);
    EXPECT_EQ(a.answer(), kOk);
    const std::string reply = b.say("sendheld 100");
    b.ask("dealloc 0");
    // The record held comes with the confirm of the end.
    EXPECT_EQ(a.say("recv"), std::string(kOk) + " msg " + reply.substr(std::strlen(kOk) + 1) + " what 4");
    EXPECT_EQ(a.say("confirmed"), kOk);
    EXPECT_EQ(b.answer(), kOk);
    EXPECT_EQ(a.say("recv"), "0x0100 0x02000000 what 0");
    EXPECT_TRUE(startsWith(b.say("send 1"), "0x0100 0x02000000"));
    // A record not flushed goes with a normal deallocation: the partner receives it with the end.
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    const std::string last = a.say("sendheld 50");
    EXPECT_EQ(a.say("dealloc 1"), kOk);
    EXPECT_EQ(b.say("recv"), "0x0900 0x00000000 msg " + last.substr(std::strlen(kOk) + 1));
    // The turn passed after a record goes with it: the partner's receive of the record has the turn too.
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    const std::string passed = a.say("sendheld 20");
    EXPECT_EQ(a.say("ptr 1"), kOk);
    EXPECT_EQ(b.say("recv"), std::string(kOk) + " msg " + passed.substr(std::strlen(kOk) + 1) + " turn");
    const std::string back = b.say("send 30");
    EXPECT_TRUE(startsWith(back, std::string(kOk) + " 30 ")) << back;
    EXPECT_EQ(a.say("recv"), std::string(kOk) + " msg " + back.substr(std::strlen(kOk) + 1));
}

TEST_F(Wappc32, WhatOneEndDoesReachesTheOtherAsItsCodes) {
    End a(node_.socket, "LUA"), b(node_.socket, "LUB");
    EXPECT_EQ(a.say("started LUA"), kOk);
    EXPECT_EQ(a.say("allocate LUB DTP1 2 0"), "0x0100 0x41000000"); // sync point is not carried
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    EXPECT_EQ(a.say("allocate LUX DTP1 1 0"), "0x0100 0x5B010000"); // no such LU at the node
    // Nothing to receive yet; a receiver may not send; its request to send reaches the sender.
    EXPECT_EQ(b.say("immediate"), "0x1400 0x00000000 what 0");
    EXPECT_TRUE(startsWith(b.say("send 5"), "0x0200 0x32000000"));
    EXPECT_EQ(b.say("rts"), kOk);
    EXPECT_TRUE(until(a, "send 10", " rts"));
    EXPECT_EQ(a.say("send 10").find(" rts"), std::string::npos);
    // B's error takes the turn: a send of A's after it reaches A reports it; what A sent before is let
    // go, and A receives what B sends then.
    EXPECT_EQ(b.say("error 0"), kOk);
    EXPECT_TRUE(until(a, "send 10", "0x0C00 0x00000000"));
    const std::string sent = b.say("send 20");
    EXPECT_EQ(a.say("recv"), std::string(kOk) + " msg " + sent.substr(std::strlen(kOk) + 1));
    EXPECT_EQ(b.say("dealloc 40"), "0x0100 0x51000000"); // a type the library does not know
    // B refuses the conversation with a sense code: A reads it back in the allocation error.
    EXPECT_EQ(b.say("dealloc 8"), kOk);
    EXPECT_EQ(a.say("recv"), "0x0300 0x21600810 what 0");
    // An abend by program, and a TP that ends with a conversation open.
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    EXPECT_EQ(a.say("dealloc 2"), kOk);
    EXPECT_EQ(b.say("recv"), "0x0600 0x00000000 what 0");
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    EXPECT_EQ(b.say("ended"), kOk);
    EXPECT_TRUE(until(a, "send 1", "0x0600 0x00000000"));
}

TEST_F(Wappc32, AnAsynchronousReceiveAllocateCompletesOrIsCancelled) {
    End a(node_.socket, "LUA"), b(node_.socket, "LUB"), none(node_.socket, "");
    EXPECT_TRUE(startsWith(b.say("async DTP2 cancel"), "0x2100 0x00000000"));
    b.ask("async DTP2");
    EXPECT_EQ(a.say("started LUA"), kOk);
    std::string got;
    for (int i = 0; i < 500 && (got = a.say("allocate LUB DTP2 0 0")) == "0x0100 0x5B010000"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got, std::string(kOk) + " group");
    EXPECT_EQ(b.answer(), std::string(kOk) + " sync 0 pip 0 lu LUB      plu LUA     ");
    EXPECT_TRUE(startsWith(none.say("ra *"), "0x0100 0x03000000")); // no LU of its own to receive for
    End elsewhere("/nonexistent/node.sock", "LUC");
    EXPECT_EQ(elsewhere.say("started LUC"), kOk);
    EXPECT_EQ(elsewhere.say("allocate LUB DTP1 1 0"), "0x04F0 0x00000000");
}

// The node killed mid-conversation: a receive that waits and the partner's next verb both end as failed;
// once a node serves the socket again, the next allocation is carried.
TEST_F(Wappc32, ALostNodeFailsBothEndsAndIsUsedAgainWhenBack) {
    End a(node_.socket, "LUA"), b(node_.socket, "LUB");
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    const std::string sent = a.say("send 64");
    EXPECT_EQ(b.say("recv"), std::string(kOk) + " msg " + sent.substr(std::strlen(kOk) + 1));
    b.ask("recv");
    node_.stop(SIGKILL);
    EXPECT_EQ(b.answer(), "0x1000 0x00000000 what 0");
    EXPECT_TRUE(until(a, "send 64", "0x1000 0x00000000")); // once A's end has seen the node go
    ASSERT_TRUE(node_.start());
    EXPECT_TRUE(startsWith(converse(a, b), kOk));
    EXPECT_TRUE(startsWith(a.say("send 64"), kOk));
    EXPECT_EQ(b.say("recv"), std::string(kOk) + " msg " + sent.substr(std::strlen(kOk) + 1));
}

} // namespace

namespace {

// Two nodes proven to each other: A's end reaches B's LU at the partner node, before and after that node
// is killed and started again.
TEST(Wappc32Partners, AnLUOfAPartnerNodeIsReachedAgainOnceThatNodeIsBack) {
    const int portA = kovatest::freePort(), portB = kovatest::freePort();
    const std::string secret = "secret wappc32-partners-test-secret\n";
    kovatest::NodeProcess nodeA("NODEA", "listen " + std::to_string(portA) + "\n" + secret +
                                             "partner NODEB 127.0.0.1 " + std::to_string(portB) +
                                             "\nlu LUB NODEB\n");
    kovatest::NodeProcess nodeB("NODEB", "listen " + std::to_string(portB) + "\n" + secret +
                                             "partner NODEA 127.0.0.1 " + std::to_string(portA) +
                                             "\nlu LUA NODEA\n");
    ASSERT_TRUE(nodeA.start());
    ASSERT_TRUE(nodeB.start());
    End a(nodeA.socket, "LUA"), b(nodeB.socket, "LUB");
    for (int round = 0; round < 2; ++round) {
        b.ask("ra DTP1");
        EXPECT_EQ(a.say("started LUA"), kOk);
        std::string got;
        for (int i = 0; i < 500 && (got = a.say("allocate LUB DTP1 1 0")) != std::string(kOk) + " group"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(got, std::string(kOk) + " group") << round;
        EXPECT_TRUE(startsWith(b.answer(), kOk)) << round;
        const std::string sent = a.say("send 30");
        EXPECT_EQ(b.say("recv"), std::string(kOk) + " msg " + sent.substr(std::strlen(kOk) + 1)) << round;
        if (round == 0) {
            b.ask("recv");
            nodeB.stop(SIGKILL);
            EXPECT_EQ(b.answer(), "0x1000 0x00000000 what 0");
            EXPECT_TRUE(until(a, "send 1", "0x1000 0x00000000"));
            ASSERT_TRUE(nodeB.start());
        }
    }
}

} // namespace
