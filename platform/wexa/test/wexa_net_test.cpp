// Two ends of a TCP session on 127.0.0.1 proving each other with the region's own proof: the same key
// proves both, and a wrong key, an unknown LU, a frame before the proof, a silent peer or a body over the
// room ends the session before anything is taken.
#include "platform/wexa/wexa_net.h"

#include "platform/wexa/test/wexa_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using wexapeers::acceptor;
using wexapeers::requester;

// A connected pair of sockets over 127.0.0.1: the requester's end and the acceptor's.
struct Session {
    int Requester = -1, Acceptor = -1;
    Session() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            close(listener);
            return;
        }
        Requester = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(Requester, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
            Acceptor = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    ~Session() {
        if (Requester >= 0) close(Requester);
        if (Acceptor >= 0) close(Acceptor);
    }
};

WexaFrame frameOfType(uint8_t type) {
    WexaFrame f;
    std::memset(&f, 0, sizeof f);
    f.Type = type;
    return f;
}

TEST(WexaNet, TheSameKeyProvesBothSidesAndTheNextFrameIsTheAttach) {
    Session s;
    ASSERT_GE(s.Acceptor, 0);
    auto accepted = std::async(std::launch::async, [&] {
        char partner[WEXA_FRAME_MAX_LU + 1] = "x";
        const uint32_t rc = WexaNet_ProvePartner(s.Acceptor, &acceptor, 5000, partner);
        return std::make_pair(rc, std::string(partner));
    });
    ASSERT_EQ(WexaNet_ProveToPartner(s.Requester, &requester, "KOVAA", "KOVAB", 5000), WEXA_OK);
    WexaFrame attach = frameOfType(WEXA_FRAME_ATTACH);
    attach.Conversation = 1;
    attach.SyncLevel = 1;
    std::strcpy(attach.Lu, "KOVAA");
    std::strcpy(attach.Tpn, "BACKEND1");
    ASSERT_EQ(WexaNet_WriteFrame(s.Requester, &attach, 5000), WEXA_OK);
    const auto [rc, partner] = accepted.get();
    ASSERT_EQ(rc, WEXA_OK);
    EXPECT_EQ(partner, "KOVAA");
    std::vector<uint8_t> buffer(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
    WexaFrame got;
    ASSERT_EQ(WexaNet_ReadFrame(s.Acceptor, buffer.data(), uint32_t(buffer.size()), 5000, &got), WEXA_OK);
    EXPECT_EQ(got.Type, WEXA_FRAME_ATTACH);
    EXPECT_STREQ(got.Tpn, "BACKEND1");
}

TEST(WexaNet, AWrongKeyOrAnUnknownLuProvesNothing) {
    struct Case {
        const char *Local, *Partner;
        uint32_t RequesterRc;
    };
    // A wrong key: the requester finds the acceptor's proof wrong and gives none. An LU the acceptor does not
    // know: it answers nothing and closes. An LU the requester has no key for: it sends nothing.
    for (const Case &c :
         {Case{"WRONGKEY", "WRONGKEY", WEXA_NOT_PROVEN}, Case{"NOSUCHLU", "KOVAB", WEXA_NO_SESSION},
          Case{"KOVAA", "NOSUCHLU", WEXA_UNKNOWN_PARTNER}}) {
        SCOPED_TRACE(c.Local);
        Session s;
        ASSERT_GE(s.Acceptor, 0);
        auto accepted = std::async(std::launch::async, [&] {
            char partner[WEXA_FRAME_MAX_LU + 1];
            const uint32_t rc = WexaNet_ProvePartner(s.Acceptor, &acceptor, 2000, partner);
            shutdown(s.Acceptor, SHUT_RDWR); // as the listener closes a session it refused
            return rc;
        });
        const uint32_t rc = WexaNet_ProveToPartner(s.Requester, &requester, c.Local, c.Partner, 2000);
        EXPECT_EQ(rc, c.RequesterRc);
        shutdown(s.Requester, SHUT_RDWR);
        EXPECT_NE(accepted.get(), WEXA_OK);
    }
}

// A requester speaking out of turn, or not at all: the acceptor ends within its deadline, taking nothing.
TEST(WexaNet, AFrameBeforeTheProofOrSilenceEndsTheSession) {
    std::vector<uint8_t> hello(WEXA_FRAME_HEADER + 64);
    WexaFrame h = frameOfType(WEXA_FRAME_HELLO);
    std::strcpy(h.Lu, "KOVAA");
    uint32_t helloLength = 0;
    ASSERT_EQ(WexaFrame_Encode(&h, hello.data(), uint32_t(hello.size()), &helloLength), WEXA_FRAME_OK);
    hello.resize(helloLength);
    std::vector<uint8_t> attach(WEXA_FRAME_HEADER + 64);
    WexaFrame a = frameOfType(WEXA_FRAME_ATTACH);
    std::strcpy(a.Lu, "KOVAA");
    std::strcpy(a.Tpn, "BACKEND1");
    uint32_t attachLength = 0;
    ASSERT_EQ(WexaFrame_Encode(&a, attach.data(), uint32_t(attach.size()), &attachLength), WEXA_FRAME_OK);
    attach.resize(attachLength);
    std::vector<uint8_t> huge = {'K', 'W', 1, WEXA_FRAME_HELLO, 0, 0, 0, 0, 0, 0, 1, 0}; // a body of 256

    struct Case {
        const char *What;
        std::vector<uint8_t> Sent; // then silence, the socket left open
        uint32_t Rc;
    };
    std::vector<uint8_t> helloThenGuess = hello; // a proof made without the key
    WexaFrame guess = frameOfType(WEXA_FRAME_PROVE);
    std::memset(guess.Proof, 0x44, sizeof guess.Proof);
    helloThenGuess.resize(helloLength + WEXA_FRAME_HEADER + WEXA_FRAME_PROOF);
    uint32_t guessLength = 0;
    ASSERT_EQ(WexaFrame_Encode(&guess, &helloThenGuess[helloLength], WEXA_FRAME_HEADER + WEXA_FRAME_PROOF,
                               &guessLength),
              WEXA_FRAME_OK);
    std::vector<uint8_t> helloThenAttach = hello;
    helloThenAttach.insert(helloThenAttach.end(), attach.begin(), attach.end());
    for (const Case &c :
         {Case{"an attach first", attach, WEXA_NOT_PROVEN},
          Case{"an attach in place of the proof", helloThenAttach, WEXA_NOT_PROVEN},
          Case{"a proof made without the key", helloThenGuess, WEXA_NOT_PROVEN},
          Case{"a hello longer than the room", huge, WEXA_NOT_PROVEN},
          Case{"half a header", {'K', 'W', 1}, WEXA_NO_SESSION}, Case{"nothing", {}, WEXA_NO_SESSION}}) {
        SCOPED_TRACE(c.What);
        Session s;
        ASSERT_GE(s.Acceptor, 0);
        if (!c.Sent.empty()) {
            ASSERT_EQ(send(s.Requester, c.Sent.data(), c.Sent.size(), MSG_NOSIGNAL), ssize_t(c.Sent.size()));
        }
        const auto start = std::chrono::steady_clock::now();
        char partner[WEXA_FRAME_MAX_LU + 1];
        EXPECT_EQ(WexaNet_ProvePartner(s.Acceptor, &acceptor, 300, partner), c.Rc);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_STREQ(partner, "");
    }
}

} // namespace
