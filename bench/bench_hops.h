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
#include <new>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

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
// big-endian length), all in this process's threads, or spread over four processes as a region's are: the
// caller here (A's task), A's listener (send and receive thread), B's listener and B's mirror, each forked
// from here. Its threads and processes serve until this process ends, as the bare echo's do.
class Floor {
  public:
    enum class Layout { Threads, Processes };
    Floor(size_t request, size_t reply, Layout layout = Layout::Threads) {
        void *m = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        int near = -1, far = -1;
        if (m == MAP_FAILED || !connectedPair(near, far)) return;
        s_ = new (m) Shared;
        framed(s_->request, request);
        framed(s_->reply, reply);
        Shared *s = s_;
        const auto listenerA = [s, near] {
            std::thread([s, near] { sender(*s, near, s->toSendA); }).detach();
            receiver(*s, near, s->toCaller, s->inA);
        };
        const auto listenerB = [s, far] {
            std::thread([s, far] { receiver(*s, far, s->toMirror, s->inB); }).detach();
            sender(*s, far, s->toSendB);
        };
        const auto mirror = [s] {
            for (;;) {
                s->toMirror.take();
                s->toSendB.give(s->reply);
            }
        };
        if (layout == Layout::Threads) {
            std::thread(listenerA).detach();
            std::thread(listenerB).detach();
            std::thread(mirror).detach();
        } else if (!forked(listenerA, near) || !forked(listenerB, far) || !forked(mirror, -1)) {
            return;
        }
        ok_ = true;
    }
    bool ok() const { return ok_; }
    // One request and its reply, from the caller's thread (one caller at a time); false once the connection
    // failed.
    bool roundTrip() {
        s_->toSendA.give(s_->request);
        return s_->toCaller.take() != nullptr;
    }

  private:
    static constexpr size_t MOST = 75000;
    // What the hops share, in memory every process of the floor maps at the same address.
    struct Shared {
        Slot toSendA, toMirror, toSendB, toCaller;
        char request[MOST], reply[MOST], inA[MOST], inB[MOST];
    };

    static void framed(char *b, size_t n) {
        n = n < 12 ? 12 : n > MOST ? MOST : n;
        std::memset(b, 'f', n);
        const uint32_t total = htonl(uint32_t(n));
        std::memcpy(b, &total, 4);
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
    // Runs body in a child process that ends with this one, keeping of this process's descriptors only keep.
    template <class Body> static bool forked(const Body &body, int keep) {
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child != 0) return child > 0;
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != keep) close(fd);
        body();
        _exit(0);
    }
    // A listener's send thread: each message handed to it written with one send.
    static void sender(Shared &s, int fd, Slot &from) {
        for (;;) {
            char *m = from.take();
            uint32_t total;
            std::memcpy(&total, m, 4);
            if (!benchecho::moveAll(fd, m, ntohl(total), true)) return fail(s);
        }
    }
    // A listener's receive thread: the header, then the rest, handed on.
    static void receiver(Shared &s, int fd, Slot &to, char *in) {
        for (;;) {
            if (!benchecho::moveAll(fd, in, 12, false)) return fail(s);
            uint32_t total;
            std::memcpy(&total, in, 4);
            total = ntohl(total);
            if (total < 12 || total > MOST) return fail(s);
            if (!benchecho::moveAll(fd, in + 12, total - 12, false)) return fail(s);
            to.give(in);
        }
    }
    // The caller waits for a reply that will not come: tell it.
    static void fail(Shared &s) { s.toCaller.give(nullptr); }

    Shared *s_ = nullptr;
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
