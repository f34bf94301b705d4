// The peer a connection counts against: the local account of each loopback connection of a batch, found in
// one read of the socket table; else the address.
#include "com/tn/comtn.h"

#include "test/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(ComTNPeer, EachLoopbackConnectionOfABatchIsItsAccountsAndOthersTheirAddress) {
    int port = 0;
    const int listener = kovatest::listenOnLoopback(16, &port);
    ASSERT_GE(listener, 0);
    std::vector<int> fds;
    std::vector<ComTN_Ends> ends;
    for (int i = 0; i < 5; ++i) {
        const int c = kovatest::connectToLoopback(port);
        ASSERT_GE(c, 0);
        ComTN_Ends e{};
        socklen_t pl = sizeof e.peer, sl = sizeof e.self;
        const int s = accept4(listener, reinterpret_cast<sockaddr *>(&e.peer), &pl, SOCK_CLOEXEC);
        ASSERT_GE(s, 0);
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&e.self), &sl), 0);
        fds.insert(fds.end(), {c, s});
        ends.push_back(e);
    }
    // The first one's ends again, and two no table holds: a loopback end that is gone, another host.
    ends.push_back(ends[0]);
    ComTN_Ends gone = ends[0];
    reinterpret_cast<sockaddr_in &>(gone.peer).sin_port = htons(1);
    ends.push_back(gone);
    ComTN_Ends remote = ends[0];
    inet_pton(AF_INET, "192.0.2.7", &reinterpret_cast<sockaddr_in &>(remote.peer).sin_addr);
    ends.push_back(remote);

    const std::vector<std::string> peers = ComTN_PeersOf(ends);
    ASSERT_EQ(peers.size(), ends.size());
    const std::string mine = "user " + std::to_string(geteuid());
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(peers[i], mine) << i;
    EXPECT_EQ(peers[6], "127.0.0.1");
    EXPECT_EQ(peers[7], "192.0.2.7");
    EXPECT_TRUE(ComTN_PeersOf({}).empty());
    for (const int fd : fds)
        close(fd);
    close(listener);
}

} // namespace
