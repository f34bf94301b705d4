// An executive's listener on 127.0.0.1: a proven requester's session reaches the executive with its LU,
// silent connections from one peer hold at most its share of the handshakes and end at their deadline,
// and a stop with handshakes pending ends them at once.
#include "platform/wexa/wexa_net.h"

#include "platform/wexa/test/wexa_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What the listener handed over: the partners' LUs, their sockets kept until the end of the test.
struct Taken {
    std::mutex Lock;
    std::vector<std::string> Partners;
    std::vector<int> Fds;
    ~Taken() {
        for (const int fd : Fds)
            close(fd);
    }
    static bool take(void *context, int fd, const char *lu) {
        auto *t = static_cast<Taken *>(context);
        std::lock_guard<std::mutex> hold(t->Lock);
        t->Partners.emplace_back(lu);
        t->Fds.push_back(fd);
        return true;
    }
    size_t count() {
        std::lock_guard<std::mutex> hold(Lock);
        return Partners.size();
    }
};

// Whether the listener closed fd within the bound: a read finds its end.
bool closedWithin(int fd, std::chrono::milliseconds bound) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(bound.count())) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// A listener of the test's limits on a free port, stopped at the end unless the test stopped it.
class WexaListen : public testing::Test {
  protected:
    void TearDown() override { WexaNet_StopListening(l); }
    uint32_t start(const char *address, WexaListenLimits limits) {
        return WexaNet_Listen(address, 0, &wexapeers::acceptor, &limits, Taken::take, &taken, &l, &port);
    }
    void stop() {
        WexaNet_StopListening(l);
        l = nullptr;
    }
    Taken taken;
    WexaListener *l = nullptr;
    uint16_t port = 0;
};

TEST_F(WexaListen, AProvenRequesterReachesTheExecutiveOnLoopback) {
    ASSERT_EQ(start(nullptr, {8, 2, 5000}), WEXA_OK);
    const int fd = wexapeers::connectTo(port);
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t n = sizeof local;
    ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr *>(&local), &n), 0);
    EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(WexaNet_ProveToPartner(fd, &wexapeers::requester, "KOVAA", "KOVAB", 5000), WEXA_OK);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (taken.count() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(taken.count(), 1u);
    EXPECT_EQ(taken.Partners[0], "KOVAA");
    close(fd);
    stop();
    EXPECT_EQ(start("localhost", {8, 2, 5000}),
              WEXA_NO_SESSION); // a name, not an address: nothing is looked up
}

TEST_F(WexaListen, SilentPeersHoldTheirShareOnlyAndEndAtTheirDeadline) {
    // The deadline well past the bound of "at once" below, so that a loaded machine cannot blur the two.
    ASSERT_EQ(start("127.0.0.1", {8, 2, 3000}), WEXA_OK);
    const int first = wexapeers::connectTo(port), second = wexapeers::connectTo(port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // One thread takes the connections in the order they came: the third is counted after the first two.
    const int third = wexapeers::connectTo(port);
    ASSERT_GE(third, 0);
    EXPECT_TRUE(closedWithin(third, std::chrono::milliseconds(2000))) << "over the peer's share";
    EXPECT_TRUE(closedWithin(first, std::chrono::seconds(10))) << "past the handshake's deadline";
    EXPECT_TRUE(closedWithin(second, std::chrono::seconds(10)));
    // Their share free again, a requester that proves itself is taken.
    int fourth = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t rc = WEXA_NO_SESSION;
    while (rc != WEXA_OK && std::chrono::steady_clock::now() < until) {
        if (fourth >= 0) close(fourth);
        fourth = wexapeers::connectTo(port);
        rc = WexaNet_ProveToPartner(fourth, &wexapeers::requester, "KOVAA", "KOVAB", 2000);
    }
    EXPECT_EQ(rc, WEXA_OK);
    for (const int fd : {first, second, third, fourth})
        close(fd);
}

TEST_F(WexaListen, AStopEndsTheHandshakesInProgress) {
    ASSERT_EQ(start(nullptr, {8, 4, 60000}), WEXA_OK);
    const int silent = wexapeers::connectTo(port);
    ASSERT_GE(silent, 0);
    // A hello answered: the handshake is under way, and the peer then says nothing more.
    WexaFrame hello;
    std::memset(&hello, 0, sizeof hello);
    hello.Type = WEXA_FRAME_HELLO;
    std::strcpy(hello.Lu, "KOVAA");
    ASSERT_EQ(WexaNet_WriteFrame(silent, &hello, 5000), WEXA_OK);
    uint8_t buffer[WEXA_FRAME_HEADER + 128];
    WexaFrame challenge;
    ASSERT_EQ(WexaNet_ReadFrame(silent, buffer, sizeof buffer, 5000, &challenge), WEXA_OK);
    ASSERT_EQ(challenge.Type, WEXA_FRAME_CHALLENGE);
    const auto began = std::chrono::steady_clock::now();
    stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(closedWithin(silent, std::chrono::seconds(5)));
    EXPECT_LT(wexapeers::connectTo(port), 0);
    close(silent);
    EXPECT_EQ(taken.count(), 0u);
}

} // namespace
