/*
 * Makes IPv4 TCP sockets for tests, both the listener and the connection taking their address from
 * one helper. A socket that fails on the way is closed here, and a returned one belongs to the
 * caller.
 */
#include "test/support/loopback.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovatest {

sockaddr_in loopbackAddress(int port, const char *address) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // An address that does not parse leaves one that bind and connect refuse.
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1) addr.sin_family = AF_UNSPEC;
    addr.sin_port = htons(uint16_t(port));
    return addr;
}

int listenOnLoopback(int backlog, int *port, const char *address) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopbackAddress(0, address);
    socklen_t len = sizeof addr;
    if (s < 0) return -1;
    // Binding to port 0 lets the system choose a free port; getsockname then overwrites addr with
    // the chosen one, which is handed out in host byte order.
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        close(s);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return s;
}

int connectToLoopback(int port, const char *address) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = loopbackAddress(port, address);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) return s;
    if (s >= 0) close(s);
    return -1;
}

} // namespace kovatest
