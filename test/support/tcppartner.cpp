#include "test/support/tcppartner.h"

#include "test/support/loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kovatest {

namespace {

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The first port of the range the kernel gives connections their local ports from.
int firstEphemeralPort() {
    int first = 32768, last = 60999;
    if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &first, &last) != 2) first = 32768;
        std::fclose(f);
    }
    return first;
}

} // namespace

RefusingPort::RefusingPort(const char *address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Below the range of connections' local ports: a port given out here is not taken by the outbound
    // connection of a test running beside this one before its listener binds it.
    const int below = firstEphemeralPort();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int tries = 0; tries < 200 && port_ == 0 && below > 10000; ++tries) {
        const int port = 10000 + int(random() % uint32_t(below - 10000));
        sockaddr_in a = loopbackAddress(port, address);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) port_ = port;
    }
    sockaddr_in a = loopbackAddress(0, address);
    socklen_t length = sizeof a;
    if (port_ == 0 && bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingPort::RefusingPort(const char *address, int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Without SO_REUSEADDR: a listener of another test, which sets it, cannot bind the port beside this one.
    sockaddr_in a = loopbackAddress(port, address);
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) port_ = port;
}

RefusingPort::~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
}

int freeTcpPort(const char *address) {
    return RefusingPort(address).port();
}

TcpPartner::~TcpPartner() {
    close();
    if (listen_ >= 0) ::close(listen_);
}

bool TcpPartner::connectTo(int port, int timeoutMillis, const char *from, const char *to) {
    close();
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    do {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopbackAddress(port, to);
        sockaddr_in source = loopbackAddress(0);
        const bool bound =
            from == nullptr || (inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                                bind(fd_, reinterpret_cast<sockaddr *>(&source), sizeof source) == 0);
        if (fd_ >= 0 && bound && connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            const int on = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return true;
        }
        close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return false;
}

bool TcpPartner::listenOn(int port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = loopbackAddress(port);
    return listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
           listen(listen_, 8) == 0;
}

bool TcpPartner::acceptOne(int timeoutMillis) {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, timeoutMillis) != 1) return false;
    close();
    fd_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

bool TcpPartner::send(const Bytes &bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

bool TcpPartner::readExactly(uint8_t *into, size_t length, int timeoutMillis) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (length > 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, millisLeft(end)) != 1) return false;
        const ssize_t n = recv(fd_, into, length, 0);
        if (n <= 0) return false;
        into += n;
        length -= size_t(n);
    }
    return true;
}

Bytes TcpPartner::readMessage(int timeoutMillis) {
    Bytes m(4);
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    if (!readExactly(m.data(), 4, timeoutMillis)) return {};
    const uint32_t total = (uint32_t(m[0]) << 24) | (uint32_t(m[1]) << 16) | (uint32_t(m[2]) << 8) | m[3];
    if (total < 4 || total > (1u << 20)) return {};
    m.resize(total);
    if (!readExactly(m.data() + 4, total - 4, millisLeft(end))) return {};
    return m;
}

bool TcpPartner::closedWithin(int timeoutMillis, size_t *before) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    size_t count = 0;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, millisLeft(end)) != 1) return false;
        uint8_t scrap[512];
        const ssize_t n = recv(fd_, scrap, sizeof scrap, 0);
        if (n <= 0) {
            if (before != nullptr) *before = count;
            return true;
        }
        count += size_t(n);
    }
}

void TcpPartner::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace kovatest
