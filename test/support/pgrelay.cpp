/*
 * Sets up a Unix socket in a new directory and runs one thread that polls it, a wake pipe and both
 * ends of every session. The constructor starts the thread as its last step, so a set-up that
 * fails on the way leaves no thread and ok() false. The destructor wakes the loop through the
 * pipe, joins the thread and only then closes what it polled. The sessions belong to the thread
 * alone; held_ is atomic because a test reads it meanwhile.
 */
#include "test/support/pgrelay.h"
#include "test/support/pgcluster.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace kovatest {

namespace {

bool unixAddress(const std::string &path, sockaddr_un *a) {
    *a = sockaddr_un{};
    a->sun_family = AF_UNIX;
    // Equal size is refused too, since the copy takes the terminating NUL: with Linux's 108 bytes
    // a path of 107 characters is the longest that fits.
    if (path.size() >= sizeof a->sun_path) return false;
    std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
    return true;
}

struct Pair {
    int client = -1, server = -1; // server -1 once the server closed: the client's end is held
};

} // namespace

PgHoldingRelay::PgHoldingRelay() {
    std::string host, port = "5432";
    for (const auto &[name, value] : pgEnvironment()) {
        if (name == "PGHOST") host = value;
        if (name == "PGPORT") port = value;
    }
    char dir[] = "/tmp/kova-pgrelay-XXXXXX";
    if (host.empty() || mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    // libpq looks for this file name in a host that is a directory, so the relay's socket must
    // bear it.
    path_ = dir_ + "/.s.PGSQL." + port;
    target_ = host + "/.s.PGSQL." + port;
    sockaddr_un a;
    if (!unixAddress(path_, &a) || pipe2(wake_, O_CLOEXEC) != 0) return;
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 8) != 0) {
        close(s);
        return;
    }
    listen_ = s;
    // In a libpq connection string the last of a repeated keyword counts, so these override an
    // earlier host and port.
    connInfo_ = pgConnInfo() + " host=" + dir_ + " port=" + port;
    thread_ = std::thread([this] { serve(); });
}

PgHoldingRelay::~PgHoldingRelay() {
    if (thread_.joinable()) {
        const char b = 1;
        ssize_t ignored = write(wake_[1], &b, 1);
        (void)ignored;
        thread_.join();
    }
    for (int fd : {listen_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
}

void PgHoldingRelay::serve() {
    std::vector<Pair> pairs;
    sockaddr_un to;
    unixAddress(target_, &to);
    for (;;) {
        // Pair i stands at 2 + 2i (client) and 3 + 2i (server): pair 1 at 4 and 5.
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const Pair &p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0}); // -1 is skipped by poll
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        const size_t polled = pairs.size(); // a pair accepted below has no entry in fds yet
        if (fds[1].revents != 0) {
            Pair p;
            p.client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            p.server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (p.client >= 0 && p.server >= 0 &&
                connect(p.server, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
                pairs.push_back(p);
            } else {
                if (p.client >= 0) close(p.client);
                if (p.server >= 0) close(p.server);
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair &p = pairs[i];
            char buf[8192];
            if (fds[2 + 2 * i].revents != 0) {
                // The client's end, or what it sends after the server closed: its session ends, as a write
                // to the closed socket would fail.
                const ssize_t n = read(p.client, buf, sizeof buf);
                if (n <= 0 || p.server < 0) {
                    if (p.server < 0) held_.fetch_sub(1);
                    close(p.client);
                    if (p.server >= 0) close(p.server);
                    // Only marked here; erasing inside the loop would shift the later pairs away
                    // from their fds entries.
                    p.client = -1;
                    continue;
                }
                // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE and could end the whole
                // test process.
                if (send(p.server, buf, size_t(n), MSG_NOSIGNAL) != n) {
                    close(p.server);
                    p.server = -1;
                    held_.fetch_add(1);
                }
            }
            // The client's branch may just have closed the server, so its revents alone do not
            // suffice.
            if (p.server >= 0 && fds[3 + 2 * i].revents != 0) {
                const ssize_t n = read(p.server, buf, sizeof buf);
                if (n <= 0 || send(p.client, buf, size_t(n), MSG_NOSIGNAL) != n) {
                    close(p.server);
                    p.server = -1;
                    held_.fetch_add(1);
                }
            }
        }
        std::erase_if(pairs, [](const Pair &p) { return p.client < 0; });
    }
    for (const Pair &p : pairs) {
        if (p.client >= 0) close(p.client);
        if (p.server >= 0) close(p.server);
    }
}

} // namespace kovatest
