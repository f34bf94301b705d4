// The test's tapping relay (see tcptap.h).
#include "test/support/tcptap.h"

#include "test/support/tcprelay.h"

#include <algorithm>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovatest {

namespace {

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that would
// end the test program. send may take fewer bytes than asked, hence the loop.
bool writeAll(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Longest wait of one poll, so that accepting and pump come back to their check of stop_ and the
// destructor's joins can finish.
constexpr int POLL_MILLIS = 100;

} // namespace

TcpTap::TcpTap(int targetPort, std::vector<uint8_t> pattern, Hold hold)
    : target_(targetPort), pattern_(std::move(pattern)), hold_(hold) {
    listen_ = listenOnLoopback(8, &port_);
    // Without a listener port_ is 0, which makes ok() false, and no thread starts; the destructor
    // copes with both.
    if (listen_ < 0) {
        port_ = 0;
        return;
    }
    acceptor_ = std::thread([this] { accepting(); });
}

TcpTap::~TcpTap() {
    stop_ = true;
    // The acceptor is joined first: it alone appends to threads_, so the loop below runs over a
    // list that no longer grows.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto &t : threads_)
        t.join();
    if (listen_ >= 0) close(listen_);
}

bool TcpTap::held(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!held_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return held_;
}

void TcpTap::cut() {
    std::lock_guard<std::mutex> hold(mutex_);
    // shutdown rather than close, since pump still owns these descriptors: it sees the hangup in
    // its poll and closes them itself.
    for (int fd : heldFds_)
        shutdown(fd, SHUT_RDWR);
}

void TcpTap::accepting() {
    while (!stop_) {
        pollfd w{listen_, POLLIN, 0};
        if (poll(&w, 1, POLL_MILLIS) != 1) continue;
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = connectToLoopback(target_);
        if (server < 0) {
            close(client);
            continue;
        }
        threads_.emplace_back([this, client, server] { pump(client, server); });
    }
}

// Passes bytes both ways until either end closes (or the tap stops); the first connection whose client bytes
// carry the pattern is held as the tap was told.
void TcpTap::pump(int client, int server) {
    std::vector<uint8_t> seen; // the client's last bytes, for a pattern split between reads
    bool holdingClient = false, holdingServer = false, answerNext = false;
    while (!stop_) {
        // A held side asks for no events, so its further bytes stay in the socket, while poll
        // still reports POLLHUP and POLLERR for it.
        pollfd fds[2] = {{client, short(holdingClient ? 0 : POLLIN), 0},
                         {server, short(holdingServer ? 0 : POLLIN), 0}};
        const int n = poll(fds, 2, POLL_MILLIS);
        if (n < 0) break;
        if ((fds[0].revents | fds[1].revents) & (POLLHUP | POLLERR)) break;
        if (n == 0) continue;
        const bool fromClient = fds[0].revents != 0;
        uint8_t buf[4096];
        const ssize_t r = read(fromClient ? client : server, buf, sizeof buf);
        if (r <= 0) break;
        if (fromClient && !taken_ && !pattern_.empty()) {
            seen.insert(seen.end(), buf, buf + r);
            // Two pumps may match at the same time; the exchange lets one of them take the hold
            // and the other goes on passing bytes.
            if (std::search(seen.begin(), seen.end(), pattern_.begin(), pattern_.end()) != seen.end() &&
                !taken_.exchange(true)) {
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    heldFds_ = {client, server};
                }
                // The read that completes the pattern is dropped, along with bytes before the
                // pattern in that same read; parts from earlier reads have already gone to the
                // target.
                if (hold_ == Hold::Pattern) {
                    holdingClient = true;
                    held_ = true;
                    continue;
                }
                answerNext = true;
            }
            // Keeps as many bytes as the pattern has. With pattern ABCD, a read of xxxAB leaves
            // xxAB; a next read of CDy makes xxABCDy, which matches.
            if (seen.size() > pattern_.size()) seen.erase(seen.begin(), seen.end() - long(pattern_.size()));
        }
        if (!fromClient && answerNext) {
            holdingServer = true;
            held_ = true;
            continue;
        }
        if (!writeAll(fromClient ? server : client, buf, size_t(r))) break;
    }
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Forgotten before the closes below, so that cut can't shut down a descriptor number that
        // has since been given to something else.
        if (!heldFds_.empty() && heldFds_[0] == client) heldFds_.clear();
    }
    close(client);
    close(server);
}

} // namespace kovatest
