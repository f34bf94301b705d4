// The bare side of RPC benchmarks: a socket that answers every request of a fixed size with a reply of a
// fixed size, served by threads of this process, and the loop that moves whole buffers.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchecho {

inline bool moveAll(int fd, char *p, size_t n, bool sending) {
    while (n > 0) {
        const ssize_t k = sending ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

inline int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers reply bytes for every request bytes on fd until the other end goes, then closes it (echoOn). A
// stamped request carries the sender's steady clock in its first 8 bytes; its reply's first 8 are the
// nanoseconds from then until the whole request had come (a one-way's time).
inline void serveOn(int fd, size_t request, size_t reply, bool stamped) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::vector<char> in(request), out(reply, 'r');
    while (moveAll(fd, in.data(), in.size(), false)) {
        if (stamped) {
            int64_t sent = 0;
            std::memcpy(&sent, in.data(), sizeof sent);
            const int64_t took = nowNs() - sent;
            std::memcpy(out.data(), &took, sizeof took);
        }
        if (!moveAll(fd, out.data(), out.size(), true)) break;
    }
    close(fd);
}
inline void echoOn(int fd, size_t request, size_t reply) {
    serveOn(fd, request, reply, false);
}

// Accepts on listener for ever; each connection is served by a thread of its own.
inline void acceptLoop(int listener, size_t request, size_t reply, bool stamped) {
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        std::thread(serveOn, fd, request, reply, stamped).detach();
    }
}
inline void echoLoop(int listener, size_t request, size_t reply) {
    acceptLoop(listener, request, reply, false);
}

inline sockaddr_un unixAddress(const std::string &path) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
    return un;
}

// An echo on a Unix stream socket at path, served from now on; false when it cannot listen.
inline bool serveUnix(const std::string &path, size_t request, size_t reply) {
    const sockaddr_un un = unixAddress(path);
    const int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (u < 0 || bind(u, reinterpret_cast<const sockaddr *>(&un), sizeof un) != 0 || listen(u, 8) != 0) {
        if (u >= 0) close(u);
        return false;
    }
    std::thread(echoLoop, u, request, reply).detach();
    return true;
}

// A connection to the Unix echo at path, or -1.
inline int connectUnix(const std::string &path) {
    const sockaddr_un un = unixAddress(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&un), sizeof un) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection, without Nagle's delay, to an echo of request and reply bytes (stamped ones: see echoOn) on
// 127.0.0.1 served from now on, or -1.
inline int loopbackConnection(size_t request, size_t reply, bool stamped = false) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof in;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&in), &size) != 0) {
        if (listener >= 0) close(listener);
        return -1;
    }
    std::thread(acceptLoop, listener, request, reply, stamped).detach();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The benchmark loop of round trips of request and reply bytes on fd (one of loopbackConnection's, or -1).
template <class State> void roundTrips(State &state, int fd, size_t request, size_t reply) {
    if (fd < 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<char> out(request, 'q'), in(reply);
    for (auto _ : state)
        if (!moveAll(fd, out.data(), request, true) || !moveAll(fd, in.data(), reply, false))
            state.SkipWithError("the echo went");
}

// The benchmark loop of one-ways of request bytes (at least 8) on fd (a stamped loopbackConnection's with
// replies of 8, or -1), each timed from its send until the echo had it all; the reply is not timed.
template <class State> void oneWays(State &state, int fd, size_t request) {
    if (fd < 0 || request < 8) {
        state.SkipWithError("no loopback connection");
        return;
    }
    std::vector<char> out(request, 'q');
    int64_t took = 0;
    for (auto _ : state) {
        const int64_t sent = nowNs();
        std::memcpy(out.data(), &sent, sizeof sent);
        if (!moveAll(fd, out.data(), request, true) ||
            !moveAll(fd, reinterpret_cast<char *>(&took), sizeof took, false))
            state.SkipWithError("the echo went");
        state.SetIterationTime(double(took) / 1e9);
    }
}

} // namespace benchecho
