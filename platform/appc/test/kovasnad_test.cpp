// The node process: two regions' connections on its local socket, one registering an LU and the other
// allocating to it, carry a conversation's frames both ways; what a peer may not do ends only its own
// connection; an end lost fails the conversation at its partner's end; the program's exits.
#include "platform/appc/appc_config.h"
#include "platform/appc/test/nodeprocess.h"
#include "test/support/execargs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <chrono>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kovatest::freePort;
using kovatest::NodeProcess;
using kovatest::Peer;

const char *const kNode = KOVASNAD_PATH;

AppcFrame frame(uint8_t type, uint32_t session) {
    AppcFrame f{};
    f.Type = type;
    f.Session = session;
    return f;
}

// LUA's allocation of a conversation with TPN DTP1 at Partner.
AppcFrame allocation(uint32_t session, const char *partner) {
    AppcFrame f = frame(APPC_FRAME_ALLOCATE, session);
    std::strcpy(f.Lu, "LUA");
    std::strncpy(f.Partner, partner, APPC_FRAME_MAX_NAME);
    std::strcpy(f.Tpn, "DTP1");
    return f;
}

// The node's result of A's allocation; ~0 when none came.
uint32_t allocated(Peer &a, uint32_t session, const char *partner) {
    AppcFrame got{};
    if (!a.send(allocation(session, partner)) || !a.next(&got) || got.Type != APPC_FRAME_RESULT ||
        got.Session != session)
        return ~0u;
    return got.Code;
}

// B registers LUB; A allocates a conversation to it, which B is told of.
void converse(Peer &a, Peer &b, uint32_t *bSession, bool registered = false) {
    AppcFrame f = frame(APPC_FRAME_REGISTER, 0);
    std::strcpy(f.Lu, "LUB");
    AppcFrame r{};
    if (!registered) {
        ASSERT_TRUE(b.send(f));
        ASSERT_TRUE(b.next(&r));
        ASSERT_EQ(r.Type, APPC_FRAME_RESULT);
        ASSERT_EQ(r.Code, APPC_RESULT_OK);
    }
    f = allocation(7, "LUB");
    f.SyncLevel = 1;
    ASSERT_TRUE(a.send(f));
    ASSERT_TRUE(a.next(&r));
    ASSERT_EQ(r.Type, APPC_FRAME_RESULT);
    ASSERT_EQ(r.Session, 7u);
    ASSERT_EQ(r.Code, APPC_RESULT_OK);
    ASSERT_TRUE(b.next(&r));
    ASSERT_EQ(r.Type, APPC_FRAME_ALLOCATE);
    EXPECT_STREQ(r.Tpn, "DTP1");
    EXPECT_STREQ(r.Lu, "LUA");
    EXPECT_EQ(r.SyncLevel, 1);
    *bSession = r.Session;
}

class Kovasnad : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(node_.start()); }
    NodeProcess node_{"NODEA"};
    const std::string &socket_ = node_.socket;
};

TEST_F(Kovasnad, AConversationCarriesRecordsConfirmAndDeallocation) {
    Peer a(socket_), b(socket_);
    uint32_t sb = 0;
    converse(a, b, &sb);
    const std::string record(200, 'R');
    for (int i = 0; i < 100; ++i) {
        AppcFrame d = frame(APPC_FRAME_DATA, 7);
        const std::string text = record + std::to_string(i);
        d.Data = reinterpret_cast<const uint8_t *>(text.data());
        d.DataLength = uint32_t(text.size());
        ASSERT_TRUE(a.send(d));
        AppcFrame got{};
        ASSERT_TRUE(b.next(&got)) << i;
        ASSERT_EQ(got.Type, APPC_FRAME_DATA);
        ASSERT_EQ(got.Session, sb);
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(got.Data), got.DataLength), text);
    }
    AppcFrame c = frame(APPC_FRAME_CONFIRM, 7);
    c.Flags = APPC_CONFIRM_TURN;
    ASSERT_TRUE(a.send(c));
    AppcFrame got{};
    ASSERT_TRUE(b.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_CONFIRM);
    EXPECT_EQ(got.Flags, APPC_CONFIRM_TURN);
    ASSERT_TRUE(b.send(frame(APPC_FRAME_CONFIRMED, sb)));
    ASSERT_TRUE(a.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_CONFIRMED);
    EXPECT_EQ(got.Session, 7u);
    AppcFrame dealloc = frame(APPC_FRAME_DEALLOCATE, sb);
    ASSERT_TRUE(b.send(dealloc));
    ASSERT_TRUE(a.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_DEALLOCATE);
    EXPECT_EQ(got.Flags, APPC_DEALLOCATE_NORMAL);
    // The conversation is over: its id may be used again.
    EXPECT_EQ(allocated(a, 7, "LUB"), uint32_t(APPC_RESULT_OK));
}

TEST_F(Kovasnad, AllocationsAndRegistrationsTheNodeCannotTakeAreAnswered) {
    Peer a(socket_), b(socket_);
    uint32_t sb = 0;
    converse(a, b, &sb);
    AppcFrame got{};
    EXPECT_EQ(allocated(a, 8, "NOSUCH"), uint32_t(APPC_RESULT_NO_LU));
    EXPECT_EQ(allocated(a, 7, "LUB"), uint32_t(APPC_RESULT_REFUSED)); // a session id in use
    AppcFrame r = frame(APPC_FRAME_REGISTER, 0);
    std::strcpy(r.Lu, "LUB");
    ASSERT_TRUE(a.send(r)); // another connection's LU
    ASSERT_TRUE(a.next(&got));
    EXPECT_EQ(got.Code, APPC_RESULT_REFUSED);
}

TEST_F(Kovasnad, WhatAPeerMayNotSendEndsOnlyItsConnection) {
    Peer a(socket_), b(socket_);
    uint32_t sb = 0;
    converse(a, b, &sb);
    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
    } const rows[] = {
        {"not a frame", {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'}},
        {"a frame between nodes", {'K', 'S', 1, APPC_FRAME_PROVE, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a frame never finished", {'K', 'S', 1, APPC_FRAME_DATA, 0, 0, 0, 1, 0, 0, 0, 40, 0}},
    };
    for (const Row &row : rows) {
        Peer bad(socket_);
        ASSERT_TRUE(bad.ok()) << row.what;
        ASSERT_TRUE(bad.raw(row.bytes.data(), row.bytes.size())) << row.what;
        EXPECT_TRUE(bad.closed()) << row.what;
    }
    // The conversation goes on.
    ASSERT_TRUE(a.send(frame(APPC_FRAME_REQUEST_TO_SEND, 7)));
    AppcFrame got{};
    ASSERT_TRUE(b.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_REQUEST_TO_SEND);
}

TEST_F(Kovasnad, AnEndLostFailsTheConversationAtItsPartner) {
    auto a = std::make_unique<Peer>(socket_);
    Peer b(socket_);
    uint32_t sb = 0;
    converse(*a, b, &sb);
    a.reset();
    AppcFrame got{};
    ASSERT_TRUE(b.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_DEALLOCATE);
    EXPECT_EQ(got.Session, sb);
    EXPECT_EQ(got.Flags, APPC_DEALLOCATE_FAILED);
    // The node stopping ends every connection; a node started again takes the LU's registration anew.
    Peer c(socket_);
    converse(c, b, &sb, true);
    const int status = node_.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(b.next(&got));
    EXPECT_EQ(got.Flags, APPC_DEALLOCATE_FAILED);
    EXPECT_TRUE(b.closed());
    ASSERT_TRUE(node_.start());
    Peer a2(socket_), b2(socket_);
    converse(a2, b2, &sb);
}

// Two nodes of one secret: NODEA's region allocates to LUB, which NODEB's region registered.
class KovasnadPartners : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(b_.start());
        ASSERT_TRUE(a_.start());
    }
    const uint16_t portA_ = freePort(), portB_ = freePort();
    const std::string secret_ = "secret a-secret-of-some-length\ntimeout 2\n";
    NodeProcess b_{"NODEB", "listen " + std::to_string(portB_) + "\npartner NODEA 127.0.0.1 " +
                                std::to_string(portA_) + "\n" + secret_};
    NodeProcess a_{"NODEA", "listen " + std::to_string(portA_) + "\npartner NODEB 127.0.0.1 " +
                                std::to_string(portB_) + "\nlu LUB NODEB\n" + secret_};
};

TEST_F(KovasnadPartners, AConversationCrossesToAPartnerNodeAndFailsWhenItStops) {
    Peer ra(a_.socket), rb(b_.socket);
    uint32_t sb = 0;
    converse(ra, rb, &sb);
    AppcFrame got{};
    for (int i = 0; i < 100; ++i) {
        const std::string text = "record " + std::to_string(i);
        AppcFrame d = frame(APPC_FRAME_DATA, i % 2 ? sb : 7);
        d.Data = reinterpret_cast<const uint8_t *>(text.data());
        d.DataLength = uint32_t(text.size());
        ASSERT_TRUE((i % 2 ? rb : ra).send(d));
        ASSERT_TRUE((i % 2 ? ra : rb).next(&got)) << i;
        ASSERT_EQ(got.Session, i % 2 ? 7u : sb);
        ASSERT_EQ(std::string(reinterpret_cast<const char *>(got.Data), got.DataLength), text);
    }
    EXPECT_EQ(allocated(ra, 9, "LUC"), uint32_t(APPC_RESULT_NO_LU)); // an LU that no node has
    // NODEB ends mid-conversation: NODEA's region is told its conversation failed.
    b_.stop(SIGKILL);
    ASSERT_TRUE(ra.next(&got));
    EXPECT_EQ(got.Type, APPC_FRAME_DEALLOCATE);
    EXPECT_EQ(got.Session, 7u);
    EXPECT_EQ(got.Flags, APPC_DEALLOCATE_FAILED);
    EXPECT_EQ(allocated(ra, 9, "LUB"), uint32_t(APPC_RESULT_NO_SESSION));
    // Started again, it carries conversations again; until its region registered LUB, LUB is not active
    // there, which is no session rather than an LU no node knows.
    ASSERT_TRUE(b_.start());
    EXPECT_EQ(allocated(ra, 9, "LUB"), uint32_t(APPC_RESULT_NO_SESSION));
    Peer rb2(b_.socket);
    converse(ra, rb2, &sb);
}

// What reaches a node's port before a partner proved itself ends that connection.
TEST_F(KovasnadPartners, OnlyAProvenPartnerNodeIsTaken) {
    auto connectB = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(portB_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        return fd;
    };
    auto closedAfter = [&](const std::vector<AppcFrame> &frames) {
        const int fd = connectB();
        for (const AppcFrame &f : frames) {
            uint8_t out[512];
            uint32_t length = 0;
            EXPECT_EQ(AppcFrame_Encode(&f, out, sizeof out, &length), APPC_FRAME_OK);
            ::send(fd, out, length, MSG_NOSIGNAL);
        }
        uint8_t b[512];
        bool closed = false;
        pollfd p{fd, POLLIN, 0};
        for (int i = 0; i < 100 && !closed; ++i)
            if (poll(&p, 1, 100) > 0) {
                const ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
                closed = n == 0 || (n < 0 && errno == ECONNRESET);
            }
        close(fd);
        return closed;
    };
    const AppcFrame alloc = allocation(1, "LUB");
    AppcFrame hello = frame(APPC_FRAME_HELLO, 0);
    std::strcpy(hello.Node, "NODEA");
    AppcFrame stranger = hello;
    std::strcpy(stranger.Node, "NODEX");
    AppcFrame prove = frame(APPC_FRAME_PROVE, 0); // a proof of no secret
    EXPECT_TRUE(closedAfter({alloc})) << "an allocation first";
    EXPECT_TRUE(closedAfter({stranger})) << "a node not configured";
    EXPECT_TRUE(closedAfter({hello, prove})) << "a wrong proof";
    EXPECT_TRUE(closedAfter({hello})) << "no proof within the deadline";
    // The partners still work.
    Peer ra(a_.socket), rb(b_.socket);
    uint32_t sb = 0;
    converse(ra, rb, &sb);
}

TEST(KovasnadProgram, HelpUsageAndAConfigurationItCannotUse) {
    const kovatest::Ran help = kovatest::runCaptured({kNode, "--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
    EXPECT_EQ(kovatest::runCaptured({kNode}).exit, 2);
    EXPECT_EQ(kovatest::runCaptured({kNode, "--bogus"}).exit, 2);
    char dir[] = "/tmp/kovasnad-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string config = std::string(dir) + "/open.conf";
    const int fd = open(config.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0);
    const std::string text = "node A\nsocket /tmp/x.sock\nsecret a-secret-of-some-length\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    fchmod(fd, 0644);
    close(fd);
    const kovatest::Ran notPrivate = kovatest::runCaptured({kNode, config});
    EXPECT_EQ(notPrivate.exit, 1);
    EXPECT_NE(notPrivate.err.find("0600"), std::string::npos) << notPrivate.err;
    EXPECT_EQ(notPrivate.err.find("some-length"), std::string::npos);
    // A socket in a directory others may write.
    const std::string shared = std::string(dir) + "/shared.conf";
    const int sfd = open(shared.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_GE(sfd, 0);
    const std::string sharedText = "node A\nsocket /tmp/kovasnad-shared.sock\n";
    ASSERT_EQ(write(sfd, sharedText.data(), sharedText.size()), ssize_t(sharedText.size()));
    close(sfd);
    const kovatest::Ran inShared = kovatest::runCaptured({kNode, shared});
    EXPECT_EQ(inShared.exit, 3);
    EXPECT_NE(inShared.err.find("writable by no one else"), std::string::npos) << inShared.err;
    unlink(shared.c_str());
    unlink(config.c_str());
    rmdir(dir);
}

} // namespace
