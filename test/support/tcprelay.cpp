// The test's TCP relay (see tcprelay.h).
#include "test/support/tcprelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <list>

namespace kovatest {

namespace {

bool sendAll(int s, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = send(s, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// A message longer than this is not one: the bytes go on as they came.
constexpr uint32_t LONGEST_MESSAGE = 1u << 24;

} // namespace

struct TcpRelay::Pair {
    int fd[2] = {-1, -1};       // the client's, the target's
    std::vector<uint8_t> in[2]; // bytes read from each, not yet a whole message
    bool framed[2] = {true, true};
    bool dead = false;
    void end() {
        for (int &f : fd)
            if (f >= 0) {
                shutdown(f, SHUT_RDWR);
                close(f);
                f = -1;
            }
        dead = true;
    }
};

TcpRelay::TcpRelay(int targetPort, const std::string &address) : address_(address), target_(targetPort) {
    listen_ = listenOnLoopback(4, &port_, address_.c_str());
    if (listen_ < 0) port_ = 0;
}

TcpRelay::~TcpRelay() {
    if (thread_.joinable()) {
        stop_ = true;
        const char b = 's';
        (void)!write(wake_[1], &b, 1);
        thread_.join();
    }
    for (int f : {listen_, wake_[0], wake_[1]})
        if (f >= 0) close(f);
}

bool TcpRelay::serveOne(int timeoutMillis) {
    pollfd w{listen_, POLLIN, 0};
    if (poll(&w, 1, timeoutMillis) != 1) return false;
    const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = client >= 0 ? connectToLoopback(target_, address_.c_str()) : -1;
    bool relayed = false;
    if (server >= 0) {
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

void TcpRelay::start() {
    if (thread_.joinable() || pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { run(); });
}

void TcpRelay::watch(Watcher watcher) {
    std::lock_guard<std::mutex> hold(mutex_);
    watcher_ = std::move(watcher);
}

bool TcpRelay::cutAll(std::chrono::milliseconds within) {
    if (!thread_.joinable()) return true;
    cut_ = true;
    const char b = 'c';
    (void)!write(wake_[1], &b, 1);
    // The relay's thread clears the flag once every connection is closed.
    const auto until = std::chrono::steady_clock::now() + within;
    while (cut_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!cut_) return true;
    // A test that goes on would see the connections live: it fails here, where the cause shows.
    ADD_FAILURE() << "the relay did not cut its connections within " << within.count()
                  << " ms (its thread is held in a watcher or a send)";
    return false;
}

TcpRelay::Verdict TcpRelay::judge(From from, std::vector<uint8_t> &message) {
    std::lock_guard<std::mutex> hold(mutex_);
    return watcher_ ? watcher_(from, message) : Verdict::Pass;
}

// What came from one end of p: each whole message judged and passed on, or the bytes as they came once they
// are not messages.
void TcpRelay::relay(Pair &p, bool fromClient) {
    const int i = fromClient ? 0 : 1, dest = p.fd[1 - i];
    std::vector<uint8_t> &in = p.in[i];
    for (;;) {
        if (!p.framed[i]) {
            if (!in.empty() && !sendAll(dest, in.data(), in.size())) return p.end();
            in.clear();
            return;
        }
        if (in.size() < 4) return;
        const uint32_t length = uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
        if (length < 4 || length > LONGEST_MESSAGE) {
            p.framed[i] = false;
            continue;
        }
        if (in.size() < length) return;
        std::vector<uint8_t> message(in.begin(), in.begin() + length);
        in.erase(in.begin(), in.begin() + length);
        switch (judge(fromClient ? From::Client : From::Target, message)) {
        case Verdict::Pass:
            if (!sendAll(dest, message.data(), message.size())) return p.end();
            break;
        case Verdict::Drop:
            break;
        case Verdict::Cut:
            return p.end();
        }
    }
}

void TcpRelay::run() {
    std::list<Pair> pairs;
    for (;;) {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (Pair &p : pairs)
            for (int f : p.fd)
                fds.push_back({f, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents != 0) {
            char b[16];
            (void)!read(wake_[0], b, sizeof b);
            if (stop_) break;
            if (cut_) {
                for (Pair &p : pairs)
                    p.end();
                pairs.clear();
                live_ = 0;
                cut_ = false;
                continue;
            }
        }
        size_t at = 2;
        for (Pair &p : pairs)
            for (int i = 0; i < 2; ++i, ++at) {
                if (p.dead || fds[at].revents == 0) continue;
                uint8_t buf[65536];
                const ssize_t n = read(p.fd[i], buf, sizeof buf);
                if (n <= 0) {
                    p.end();
                    continue;
                }
                p.in[i].insert(p.in[i].end(), buf, buf + n);
                relay(p, i == 0);
            }
        pairs.remove_if([](const Pair &p) { return p.dead; });
        live_ = pairs.size();
        if (fds[1].revents != 0) {
            const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ++accepted_;
            Pair p;
            p.fd[0] = client;
            p.fd[1] = connectToLoopback(target_, address_.c_str());
            if (p.fd[1] < 0)
                p.end();
            else
                pairs.push_back(std::move(p));
            live_ = pairs.size();
        }
    }
    for (Pair &p : pairs)
        p.end();
}

} // namespace kovatest
