// kovasnad: the SNA node of this machine. This machine's regions connect to its local socket (only the
// node's own user is taken), register the local LU each receives allocations for, and allocate
// conversations to a registered LU; the node carries each conversation's frames between the two ends, and
// when one end's connection ends it tells the other its partner failed.
#include "hosts/hostsay.h"
#include "platform/appc/appc_config.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] = "usage: kovasnad CONFIG-FILE\n";
const char kHelp[] =
    "The SNA node of this machine: it carries LU 6.2-style conversations between the LUs of this machine's\n"
    "regions. CONFIG-FILE (a file of this user that others can neither read nor write, 0600) names the node\n"
    "and the local socket the regions connect to (see platform/appc/appc_config.h for its lines). SIGTERM,\n"
    "SIGINT or SIGHUP stop it; a conversation it carries then ends as failed at both ends.\n"
    "Exit codes: 0 stopped; 1 the configuration cannot be used; 3 the node cannot serve its socket;\n"
    "2 usage error.\n";

enum : uint32_t {
    MSG_READY = 0x0E8D2EDBu,
    MSG_STOPPED = 0x0E8D3EDFu,
    MSG_CONFIG = 0x0E8D4EE1u,
    MSG_SOCKET = 0x0E8D5EE5u,
    MSG_PEER = 0x0E8D6EEAu,
    MAX_CONNECTIONS = 64,
    MAX_CONVERSATIONS = 256, // per connection
    // Room for the largest frame whole, header and body; send encodes into a buffer of this size.
    MAX_INPUT = APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY,
};

// A signal handler may do little more than write a volatile sig_atomic_t, so it sets this flag and
// serve reads it at the top of each turn of its loop.
volatile sig_atomic_t stopRequested = 0;
void onStop(int) {
    stopRequested = 1;
}

// Milliseconds of the monotonic clock, which a change of the system's time does not move, so a
// deadline measured with it holds. 12 s and 345678901 ns give 12345.
uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

struct Connection {
    int Fd = -1;
    std::string Lu; // the LU it registered, empty when none
    // Bytes received and not yet taken as whole frames; readFrom adds at the end and removes from
    // the front.
    std::vector<uint8_t> In;
    uint64_t PartSince = 0; // when the first byte of a frame not yet whole came; 0 when none
    // Counts ends, not conversations: a region that allocates to its own LU adds two here. Both
    // allocate and take keep it in step with ends_.
    uint32_t Conversations = 0;
};

// One end of a conversation: the connection and the session id that end knows it by.
struct End {
    int Fd;
    uint32_t Session;
    // The order the map ends_ needs: by connection first, then by session, so {5, 9} comes before
    // {6, 1}.
    bool operator<(const End &o) const { return Fd != o.Fd ? Fd < o.Fd : Session < o.Session; }
};

// One thread does all the work: serve waits for input, readFrom cuts a connection's bytes into
// frames, take acts on each frame and send writes to the other end. A session id means something
// only together with its connection, so a frame carried across gets the receiving end's id in
// place of the sender's. Any call that can reach drop may destroy the Connection it was given, so
// look it up again by fd afterwards.
class Node {
public:
    explicit Node(const AppcConfig &config) : config_(config) {}
    int serve();

private:
    bool send(int fd, const AppcFrame &f);
    void result(int fd, uint32_t session, uint32_t code);
    void failed(const End &end);
    void drop(int fd, const char *why);
    void take(Connection &c, const AppcFrame &f);
    void allocate(Connection &c, const AppcFrame &f);
    void readFrom(Connection &c);

    // A reference, so the configuration must outlive the node; main keeps both until serve
    // returns.
    const AppcConfig &config_;
    std::map<int, Connection> connections_;
    // LU name to the connection that registered it. drop removes the entry together with the
    // connection, so an fd found here is also in connections_.
    std::map<std::string, int> lus_;
    // A conversation between {5, 1} and {7, 4} has two entries, one under each end. Add and remove
    // them as a pair, or one end would go on sending to a partner that is gone.
    std::map<End, End> ends_; // each end to its partner's, both ways
    uint32_t nextSession_ = 1;
};

// Writes the whole frame or returns false. One ::send may take only part of it, hence the loop.
// The send timeout serve sets on each accepted socket makes a call to a region that does not read
// fail in the end, instead of holding up the node's one thread for good.
bool Node::send(int fd, const AppcFrame &f) {
    uint8_t out[MAX_INPUT];
    uint32_t length = 0;
    if (AppcFrame_Encode(&f, out, sizeof out, &length) != APPC_FRAME_OK) return false;
    for (uint32_t done = 0; done < length;) {
        const ssize_t n = ::send(fd, out + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint32_t(n);
    }
    return true;
}

// Answers a request of a region. The session is the id that region itself used; take passes 0 for
// a registration, which belongs to no conversation.
void Node::result(int fd, uint32_t session, uint32_t code) {
    AppcFrame r{};
    r.Type = APPC_FRAME_RESULT;
    r.Session = session;
    r.Code = code;
    send(fd, r);
}

// Tells an end its conversation failed.
void Node::failed(const End &end) {
    AppcFrame d{};
    d.Type = APPC_FRAME_DEALLOCATE;
    d.Session = end.Session;
    d.Flags = APPC_DEALLOCATE_FAILED;
    send(end.Fd, d);
}

// The connection ends: every conversation it carried ends as failed at its partner's end.
void Node::drop(int fd, const char *why) {
    auto c = connections_.find(fd);
    if (c == connections_.end()) return;
    if (why) kovaSay(stderr, MSG_PEER, 1, c->second.Lu.empty() ? "-" : c->second.Lu.c_str(), why);
    // Walks all ends for those of this connection. The partner's entry is erased by key, which
    // leaves the iterator valid, and the entry in hand is erased last through the iterator.
    for (auto e = ends_.begin(); e != ends_.end();) {
        if (e->first.Fd != fd) {
            ++e;
            continue;
        }
        // A copy, because the entry it comes from is erased below.
        const End other = e->second;
        failed(other);
        ends_.erase(other);
        auto o = connections_.find(other.Fd);
        if (o != connections_.end() && o->second.Conversations) --o->second.Conversations;
        e = ends_.erase(e);
    }
    // Frees the name, so that another connection can register it.
    if (!c->second.Lu.empty()) lus_.erase(c->second.Lu);
    close(fd);
    connections_.erase(c);
}

void Node::allocate(Connection &c, const AppcFrame &f) {
    const auto lu = lus_.find(f.Partner);
    if (lu == lus_.end()) return result(c.Fd, f.Session, APPC_RESULT_NO_LU);
    // The entry exists already, since an LU stays in lus_ only while its connection is open; the
    // brackets add nothing here.
    Connection &to = connections_[lu->second];
    // The caller picks its own session id, and one it still uses for a conversation is refused,
    // since the new pair would overwrite the old one's entry.
    if (ends_.count({c.Fd, f.Session})) return result(c.Fd, f.Session, APPC_RESULT_REFUSED);
    if (c.Conversations >= MAX_CONVERSATIONS || to.Conversations >= MAX_CONVERSATIONS)
        return result(c.Fd, f.Session, APPC_RESULT_LIMIT);
    const End from{c.Fd, f.Session};
    End at{to.Fd, nextSession_++};
    // After 4294967295 the counter wraps to 0, which is skipped: 0 is the session of an answer
    // that concerns no conversation.
    if (nextSession_ == 0) nextSession_ = 1;
    AppcFrame a = f;
    a.Session = at.Session;
    // The partner hears of the conversation before anything is recorded, so when the send fails
    // there is no entry or count to undo and the caller just gets a result.
    if (!send(to.Fd, a)) return result(c.Fd, f.Session, APPC_RESULT_NO_LU);
    ends_[from] = at;
    ends_[at] = from;
    ++c.Conversations;
    ++to.Conversations;
    result(c.Fd, f.Session, APPC_RESULT_OK);
}

void Node::take(Connection &c, const AppcFrame &f) {
    switch (f.Type) {
    case APPC_FRAME_REGISTER:
        // A connection registers one LU for its lifetime, and a name belongs to one connection at
        // a time; a second try at either is refused and changes nothing.
        if (!c.Lu.empty() || lus_.count(f.Lu)) return result(c.Fd, 0, APPC_RESULT_REFUSED);
        c.Lu = f.Lu;
        lus_[c.Lu] = c.Fd;
        return result(c.Fd, 0, APPC_RESULT_OK);
    case APPC_FRAME_ALLOCATE:
        return allocate(c, f);
    case APPC_FRAME_DATA:
    case APPC_FRAME_CONFIRM:
    case APPC_FRAME_CONFIRMED:
    case APPC_FRAME_REQUEST_TO_SEND:
    case APPC_FRAME_SEND_ERROR:
    case APPC_FRAME_DEALLOCATE: {
        const auto e = ends_.find({c.Fd, f.Session});
        if (e == ends_.end()) return; // the conversation ended already: its partner's last frames are let go
        // Copied before the entry goes, since both the erase of the partner's entry and the count
        // below still need it.
        const End other = e->second;
        AppcFrame g = f;
        g.Session = other.Session;
        const bool sent = send(other.Fd, g);
        // The pair goes either when the sender ends the conversation or when its partner cannot be
        // reached. In the second case the sender is told of the failure, unless its own frame was
        // the deallocate and it expects nothing more.
        if (f.Type == APPC_FRAME_DEALLOCATE || !sent) {
            ends_.erase(e);
            ends_.erase(other);
            if (c.Conversations) --c.Conversations;
            auto o = connections_.find(other.Fd);
            if (o != connections_.end() && o->second.Conversations) --o->second.Conversations;
            if (!sent && f.Type != APPC_FRAME_DEALLOCATE) {
                failed({c.Fd, f.Session});
            }
        }
        return;
    }
    default: // frames between nodes only
        return drop(c.Fd, "it sent a frame a region may not send");
    }
}

// Takes at most 16384 bytes a call, so one busy connection does not keep the others waiting; poll
// reports the rest on the next turn. An end of stream or a hard error drops the connection.
void Node::readFrom(Connection &c) {
    const int fd = c.Fd;
    uint8_t buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return drop(fd, nullptr);
    c.In.insert(c.In.end(), buffer, buffer + n);
    size_t at = 0;
    // Taking a frame may drop this very connection and with it c, so its presence is checked by
    // the saved fd before c is touched again, here and after the loop.
    while (connections_.count(fd)) {
        AppcFrame f;
        uint32_t used = 0;
        const uint32_t rc = AppcFrame_Parse(c.In.data() + at, uint32_t(c.In.size() - at), &f, &used);
        if (rc == APPC_FRAME_SHORT) break;
        if (rc != APPC_FRAME_OK) return drop(fd, "it sent bytes that are not a frame of the node's protocol");
        take(c, f);
        at += used;
    }
    if (!connections_.count(fd)) return;
    c.In.erase(c.In.begin(), c.In.begin() + long(at));
    // The clock restarts when a whole frame was taken and part of the next remains, and otherwise
    // keeps its first time. A frame that trickles in byte by byte thus gains no time from each
    // byte.
    c.PartSince = c.In.empty() ? 0 : (at || !c.PartSince ? nowMs() : c.PartSince);
}

int Node::serve() {
    const std::string &path = config_.Socket;
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A socket left by an earlier node of this user is replaced; anything else in its place is not.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
    // bind creates the socket file with mode 0777 less the umask, here 0600, so it is at no moment
    // open to other users. The old mask is put back at once.
    const mode_t mask = umask(0177);
    const bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(mask);
    if (!bound || listen(listener, 16) != 0) {
        kovaSay(stderr, MSG_SOCKET, 2, std::strerror(errno));
        if (listener >= 0) close(listener);
        return 3;
    }
    kovaSay(stdout, MSG_READY, 3, config_.Node.c_str());
    const uint64_t timeoutMs = uint64_t(config_.TimeoutSeconds) * 1000;
    while (!stopRequested) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (const auto &[fd, c] : connections_)
            fds.push_back({fd, POLLIN, 0});
        // The 250 ms limit lets the loop look at the stop flag and the frame deadlines even when
        // no input comes.
        if (poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ucred cred{};
            socklen_t len = sizeof cred;
            if (fd >= 0) {
                // The kernel gives the peer's user id. The file mode alone does not settle it, as
                // root can connect regardless of the mode.
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                    kovaSay(stderr, MSG_PEER, 4, "-", "it is not of the node's user");
                    close(fd);
                } else if (connections_.size() >= MAX_CONNECTIONS) {
                    kovaSay(stderr, MSG_PEER, 5, "-", "the node holds as many connections as it takes");
                    close(fd);
                } else {
                    timeval t{time_t(config_.TimeoutSeconds), 0};
                    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
                    connections_[fd].Fd = fd;
                }
            }
        }
        // Accepting comes before reading, so an fd closed during these reads cannot already belong
        // to a new connection. One that was dropped earlier in the turn is simply not found.
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents) {
                auto c = connections_.find(fds[i].fd);
                if (c != connections_.end()) readFrom(c->second);
            }
        // A frame begun and not finished within the deadline ends its connection.
        const uint64_t now = nowMs();
        // Gathered first and dropped afterwards, because drop erases from the map this loop walks.
        std::vector<int> late;
        for (const auto &[fd, c] : connections_)
            if (c.PartSince && now - c.PartSince > timeoutMs) late.push_back(fd);
        for (int fd : late)
            drop(fd, "it did not finish a frame within the deadline");
    }
    // The node stops: each end of each conversation is told its conversation failed.
    for (const auto &[end, partner] : ends_)
        failed(end);
    // Emptied before the drops, which would otherwise tell the ends a second time.
    ends_.clear();
    while (!connections_.empty())
        drop(connections_.begin()->first, nullptr);
    close(listener);
    unlink(path.c_str());
    kovaSay(stdout, MSG_STOPPED, 6, config_.Node.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    // A first argument that begins with a dash is taken as an option; a file of such a name can be
    // given as ./-name.
    if (argc != 2 || argv[1][0] == '-') {
        if (argc > 1 && argv[1][0] == '-') kovaSayUnknown(argv[0], argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    AppcConfig config;
    std::string error;
    // The second half is reached only when the file loaded. Its assignment sets the message for a
    // missing socket line and is true by itself, so an empty Socket alone decides.
    if (!AppcConfig_Load(argv[1], &config, &error) ||
        (config.Socket.empty() && !(error = "it names no local socket").empty())) {
        kovaSay(stderr, MSG_CONFIG, 7, kovaShownPath(argv[1]).c_str(), error.c_str());
        return 1;
    }
    struct sigaction sa {};
    // No SA_RESTART is set, so a signal cuts a blocking call short with EINTR; the loops in serve
    // and send allow for that.
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // Writing a message to a closed pipe then gives an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    return Node(config).serve();
}
