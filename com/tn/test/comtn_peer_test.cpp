// The peer a connection counts against: the local account of each loopback connection of a batch, found in
// one read of the socket table; else the address.
#include "com/tn/comtn.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(ComTNPeer, EachLoopbackConnectionOfABatchIsItsAccountsAndOthersTheirAddress) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    std::vector<int> fds;
    std::vector<ComTN_Ends> ends;
    for (int i = 0; i < 5; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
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
