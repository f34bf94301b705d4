// The test's TCP relay (see tcprelay.h).
#include "test/support/tcprelay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovatest {

sockaddr_in loopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    return addr;
}

int listenOnLoopback(int backlog, int *port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(0);
    socklen_t len = sizeof addr;
    if (s < 0) return -1;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return s;
}

int connectToLoopback(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopbackAddress(port);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

TcpRelay::TcpRelay(int targetPort) : target_(targetPort) {
    listen_ = listenOnLoopback(4, &port_);
    if (listen_ < 0) port_ = 0;
}

TcpRelay::~TcpRelay() {
    if (listen_ >= 0) close(listen_);
}

bool TcpRelay::serveOne(int timeoutMillis) {
    pollfd w{listen_, POLLIN, 0};
    if (poll(&w, 1, timeoutMillis) != 1) return false;
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connectToLoopback(target_);
    bool relayed = false;
    if (client >= 0 && server >= 0) {
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, timeoutMillis) <= 0) break;
            const int from = fds[0].revents != 0 ? client : server, dest = from == client ? server : client;
            char buf[4096];
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0 || write(dest, buf, size_t(n)) != n) break;
            relayed = relayed || from == client;
        }
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    return relayed;
}

} // namespace kovatest
