// The floor of a round trip between two regions over their listeners: the same six thread hand-overs as a
// shipped request makes, with nothing else. The caller's thread (the requesting task) hands its request to a
// send thread, which writes it to a loopback TCP connection; the partner's receive thread reads it (a 12-byte
// header, then the rest, as a listener's receive thread reads a message) and hands it to a serving thread
// (the mirror task), which hands its reply to the partner's send thread; that one writes it back, and the
// caller's receive thread reads it and hands it to the caller. Each hand-over follows the region's waiting
// rule: the taker looks 256 times, then sleeps on a futex, and the giver wakes it only when it sleeps.
#pragma once

#include "bench/bench_echo.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/futex.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchhops {

// One hand-over of a buffer from one thread to another, one at a time.
class Slot {
  public:
    void give(char *data) {
        data_ = data;
        posts_.fetch_add(1);
        if (sleepers_.load() != 0) syscall(SYS_futex, &posts_, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
    // The buffer of the next give after the taker's earlier takes.
    char *take() {
        ++taken_;
        for (int i = 0; i < 256; ++i)
            if (int32_t(posts_.load() - taken_) >= 0) return data_;
        sleepers_.fetch_add(1);
        for (uint32_t seen; int32_t((seen = posts_.load()) - taken_) < 0;)
            syscall(SYS_futex, &posts_, FUTEX_WAIT, seen, nullptr, nullptr, 0);
        sleepers_.fetch_sub(1);
        return data_;
    }

  private:
    std::atomic<uint32_t> posts_{0}, sleepers_{0};
    uint32_t taken_ = 0; // the taker's own
    char *data_ = nullptr;
};

// The six hops for a request of request bytes and a reply of reply bytes (each at least 12, the first 4 the
// big-endian length). Its threads serve until the process ends, as the bare echo's do.
class Floor {
  public:
    Floor(size_t request, size_t reply) : request_(framed(request)), reply_(framed(reply)) {
        int near = -1, far = -1;
        if (!connectedPair(near, far)) return;
        ok_ = true;
        std::thread([this, near] { sender(near, toSendA_); }).detach();
        std::thread([this, far] { receiver(far, toMirror_, inB_); }).detach();
        std::thread([this] {
            for (;;) {
                toMirror_.take();
                toSendB_.give(reply_.data());
            }
        }).detach();
        std::thread([this, far] { sender(far, toSendB_); }).detach();
        std::thread([this, near] { receiver(near, toCaller_, inA_); }).detach();
    }
    bool ok() const { return ok_; }
    // One request and its reply, from the caller's thread (one caller at a time); false once the connection
    // failed.
    bool roundTrip() {
        toSendA_.give(request_.data());
        return toCaller_.take() != nullptr;
    }

  private:
    static std::vector<char> framed(size_t n) {
        std::vector<char> b(n < 12 ? 12 : n, 'f');
        const uint32_t total = htonl(uint32_t(b.size()));
        std::memcpy(b.data(), &total, 4);
        return b;
    }
    static bool connectedPair(int &near, int &far) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof in;
        bool ok = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0 &&
                  listen(listener, 1) == 0 &&
                  getsockname(listener, reinterpret_cast<sockaddr *>(&in), &size) == 0;
        near = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
        ok = ok && near >= 0 && connect(near, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0;
        far = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        if (listener >= 0) close(listener);
        const int on = 1;
        for (int fd : {near, far})
            if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return ok && far >= 0;
    }
    // A listener's send thread: each message handed to it written with one send.
    void sender(int fd, Slot &from) {
        for (;;) {
            char *m = from.take();
            uint32_t total;
            std::memcpy(&total, m, 4);
            if (!benchecho::moveAll(fd, m, ntohl(total), true)) return fail();
        }
    }
    // A listener's receive thread: the header, then the rest, handed on.
    void receiver(int fd, Slot &to, std::vector<char> &in) {
        for (;;) {
            in.resize(12);
            if (!benchecho::moveAll(fd, in.data(), 12, false)) return fail();
            uint32_t total;
            std::memcpy(&total, in.data(), 4);
            total = ntohl(total);
            if (total < 12 || total > 75000) return fail();
            in.resize(total);
            if (!benchecho::moveAll(fd, in.data() + 12, total - 12, false)) return fail();
            to.give(in.data());
        }
    }
    // The caller waits for a reply that will not come: tell it.
    void fail() { toCaller_.give(nullptr); }

    std::vector<char> request_, reply_, inA_, inB_;
    Slot toSendA_, toMirror_, toSendB_, toCaller_;
    bool ok_ = false;
};

// The benchmark loop of round trips through floor (one of Floor's, made once).
template <class State> void roundTrips(State &state, Floor &floor) {
    if (!floor.ok()) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state)
        if (!floor.roundTrip()) {
            state.SkipWithError("the floor's connection failed");
            return;
        }
}

} // namespace benchhops
