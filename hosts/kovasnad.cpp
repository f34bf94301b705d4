// kovasnad: the SNA node of this machine. This machine's regions connect to its local socket (only the
// node's own user is taken), register the local LU each receives allocations for, and allocate
// conversations to a registered LU or to an LU of a partner node, which is reached over TCP and proven by
// the secret both configurations share; the node carries each conversation's frames between the two ends,
// and when one end's connection ends it tells the other its partner failed.
#include "hosts/hostsay.h"
#include "platform/appc/appc_config.h"
#include "msg/msgids.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
    "regions, and to the LUs of partner nodes over TCP. CONFIG-FILE (a file of this user that others can\n"
    "neither read nor write, 0600) names the node, the local socket the regions connect to, the port "
    "partner\n"
    "nodes connect to (127.0.0.1 unless an address is named), the partners, their LUs and the secret they\n"
    "share (see doc/intersystem.md). SIGTERM,\n"
    "SIGINT or SIGHUP stop it; a conversation it carries then ends as failed at both ends.\n"
    "Exit codes: 0 stopped; 1 the configuration cannot be used; 3 the node cannot serve its socket;\n"
    "2 usage error.\n";

enum : uint32_t {
    MAX_CONNECTIONS = 64,
    MAX_CONVERSATIONS = 256, // per connection
    MAX_INPUT = APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY,
};

volatile sig_atomic_t stopRequested = 0;
void onStop(int) {
    stopRequested = 1;
}

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

struct Connection {
    int Fd = -1;
    std::string Lu; // the LU it registered, empty when none
    std::vector<uint8_t> In;
    uint64_t PartSince = 0; // when the first byte of a frame not yet whole came; 0 when none
    uint32_t Conversations = 0;
    // A partner node's connection (TCP): proven once State is PROVEN; until then only the handshake's
    // frames are taken, within the deadline, and what the node sends it waits in Pending.
    bool Partner = false;
    int State = 0;
    std::string PeerNode;
    uint32_t Address = 0;
    uint64_t Since = 0;
    uint8_t Mine[APPC_FRAME_NONCE] = {}, Theirs[APPC_FRAME_NONCE] = {};
    std::vector<AppcFrame> PendingFrames;
    std::vector<std::vector<uint8_t>> PendingData; // the bytes the pending frames point into
};

enum { PROVEN = 0, AWAIT_HELLO = 1, AWAIT_PROVE = 2, AWAIT_CHALLENGE = 3 };

// One end of a conversation: the connection and the session id that end knows it by.
struct End {
    int Fd;
    uint32_t Session;
    bool operator<(const End &o) const { return Fd != o.Fd ? Fd < o.Fd : Session < o.Session; }
};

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
    void handshake(Connection &c, const AppcFrame &f);
    void acceptPartner(int listener);
    int partner(const std::string &node);
    bool configured(const std::string &node) const;

    const AppcConfig &config_;
    std::map<int, Connection> connections_;
    std::map<std::string, int> lus_;
    std::map<End, End> ends_;             // each end to its partner's, both ways
    std::map<std::string, int> partners_; // a partner node's proven (or proving) connection
    uint32_t nextSession_ = 1;
};

bool Node::send(int fd, const AppcFrame &f) {
    const auto c = connections_.find(fd);
    if (c != connections_.end() && c->second.State == AWAIT_CHALLENGE && f.Type > APPC_FRAME_PROVE) {
        Connection &k = c->second;
        k.PendingData.emplace_back(f.Data, f.Data + f.DataLength);
        k.PendingData.emplace_back(f.Pip, f.Pip + f.PipLength);
        AppcFrame g = f;
        g.Data = k.PendingData[k.PendingData.size() - 2].data();
        g.Pip = k.PendingData.back().data();
        k.PendingFrames.push_back(g);
        return true;
    }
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
    if (why)
        kovaSay(stderr, kova::msg::QMV058954W, 1, c->second.Lu.empty() ? "-" : c->second.Lu.c_str(), why);
    for (auto e = ends_.begin(); e != ends_.end();) {
        if (e->first.Fd != fd) {
            ++e;
            continue;
        }
        const End other = e->second;
        failed(other);
        ends_.erase(other);
        auto o = connections_.find(other.Fd);
        if (o != connections_.end() && o->second.Conversations) --o->second.Conversations;
        e = ends_.erase(e);
    }
    if (!c->second.Lu.empty()) lus_.erase(c->second.Lu);
    const auto p = partners_.find(c->second.PeerNode);
    if (p != partners_.end() && p->second == fd) partners_.erase(p);
    close(fd);
    connections_.erase(c);
}

bool Node::configured(const std::string &node) const {
    for (const AppcPartner &p : config_.Partners)
        if (p.Name == node) return true;
    return false;
}

// The connection to a partner node, made (and its handshake begun) when there is none; -1 when it cannot be.
int Node::partner(const std::string &node) {
    const auto held = partners_.find(node);
    if (held != partners_.end()) return held->second;
    for (const AppcPartner &p : config_.Partners) {
        if (p.Name != node || connections_.size() >= MAX_CONNECTIONS) continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(p.Port);
        timeval t{time_t(config_.TimeoutSeconds), 0};
        if (fd < 0 || inet_pton(AF_INET, p.Address.c_str(), &a.sin_addr) != 1 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t) != 0 ||
            connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            if (fd >= 0) close(fd);
            kovaSay(stderr, kova::msg::QMV058955W, 8, node.c_str(), std::strerror(errno));
            return -1;
        }
        Connection &c = connections_[fd];
        c.Fd = fd;
        c.Partner = true;
        c.PeerNode = node;
        c.Since = nowMs();
        AppcFrame h{};
        h.Type = APPC_FRAME_HELLO;
        std::strcpy(h.Node, config_.Node.c_str());
        const bool nonce = AppcProof_Nonce(c.Mine);
        std::memcpy(h.Nonce, c.Mine, sizeof h.Nonce);
        if (!nonce || !send(fd, h)) {
            drop(fd, "the handshake cannot be sent");
            return -1;
        }
        c.State = AWAIT_CHALLENGE;
        partners_[node] = fd;
        return fd;
    }
    return -1;
}

void Node::allocate(Connection &c, const AppcFrame &f) {
    if (ends_.count({c.Fd, f.Session})) return result(c.Fd, f.Session, APPC_RESULT_REFUSED);
    const auto lu = lus_.find(f.Partner);
    if (lu == lus_.end()) {
        // An LU of a partner node, for a region of this machine (a partner's allocation goes no further).
        for (const AppcRemoteLu &r : config_.RemoteLus) {
            if (r.Lu != f.Partner || c.Partner) continue;
            const int to = partner(r.Node);
            if (to < 0) return result(c.Fd, f.Session, APPC_RESULT_NO_SESSION);
            if (c.Conversations >= MAX_CONVERSATIONS || connections_[to].Conversations >= MAX_CONVERSATIONS)
                return result(c.Fd, f.Session, APPC_RESULT_LIMIT);
            const End from{c.Fd, f.Session}, at{to, nextSession_++};
            if (nextSession_ == 0) nextSession_ = 1;
            ends_[from] = at;
            ends_[at] = from;
            ++c.Conversations;
            ++connections_[to].Conversations;
            AppcFrame a = f;
            a.Session = at.Session;
            send(to, a); // the partner node answers with the result
            return;
        }
        return result(c.Fd, f.Session, APPC_RESULT_NO_LU);
    }
    Connection &to = connections_[lu->second];
    if (c.Conversations >= MAX_CONVERSATIONS || to.Conversations >= MAX_CONVERSATIONS)
        return result(c.Fd, f.Session, APPC_RESULT_LIMIT);
    const End from{c.Fd, f.Session};
    End at{to.Fd, nextSession_++};
    if (nextSession_ == 0) nextSession_ = 1;
    AppcFrame a = f;
    a.Session = at.Session;
    if (!send(to.Fd, a)) return result(c.Fd, f.Session, APPC_RESULT_NO_LU);
    ends_[from] = at;
    ends_[at] = from;
    ++c.Conversations;
    ++to.Conversations;
    result(c.Fd, f.Session, APPC_RESULT_OK);
}

// A partner node's handshake: the answerer takes a configured node's hello and then its proof; the caller
// takes the answerer's challenge, checks its proof and sends its own.
void Node::handshake(Connection &c, const AppcFrame &f) {
    const std::string &secret = config_.Secret;
    if (c.State == AWAIT_HELLO && f.Type == APPC_FRAME_HELLO && configured(f.Node)) {
        c.PeerNode = f.Node;
        std::memcpy(c.Theirs, f.Nonce, sizeof c.Theirs);
        AppcFrame ch{};
        ch.Type = APPC_FRAME_CHALLENGE;
        if (AppcProof_Nonce(c.Mine) &&
            AppcProof_Make(secret, true, f.Node, config_.Node.c_str(), c.Theirs, c.Mine, ch.Proof)) {
            std::memcpy(ch.Nonce, c.Mine, sizeof ch.Nonce);
            c.State = AWAIT_PROVE;
            if (send(c.Fd, ch)) return;
        }
    } else if (c.State == AWAIT_PROVE && f.Type == APPC_FRAME_PROVE &&
               AppcProof_Check(secret, false, c.PeerNode.c_str(), config_.Node.c_str(), c.Theirs, c.Mine,
                               f.Proof)) {
        c.State = PROVEN;
        if (!partners_.count(c.PeerNode)) partners_[c.PeerNode] = c.Fd;
        return;
    } else if (c.State == AWAIT_CHALLENGE && f.Type == APPC_FRAME_CHALLENGE &&
               AppcProof_Check(secret, true, config_.Node.c_str(), c.PeerNode.c_str(), c.Mine, f.Nonce,
                               f.Proof)) {
        AppcFrame pr{};
        pr.Type = APPC_FRAME_PROVE;
        if (AppcProof_Make(secret, false, config_.Node.c_str(), c.PeerNode.c_str(), c.Mine, f.Nonce,
                           pr.Proof) &&
            send(c.Fd, pr)) {
            c.State = PROVEN;
            for (const AppcFrame &p : c.PendingFrames)
                send(c.Fd, p);
            c.PendingFrames.clear();
            c.PendingData.clear();
            return;
        }
    }
    drop(c.Fd, "a partner node did not prove itself");
}

void Node::take(Connection &c, const AppcFrame &f) {
    if (c.Partner && c.State != PROVEN) return handshake(c, f);
    if (c.Partner && f.Type == APPC_FRAME_RESULT) {
        // A partner node's answer to an allocation this node sent on.
        const auto e = ends_.find({c.Fd, f.Session});
        if (e == ends_.end()) return;
        const End other = e->second;
        // An LU this node places at the partner but not registered there now is not active (its region
        // is away or not listening yet): an allocation to try again, not a name no node knows.
        result(other.Fd, other.Session, f.Code == APPC_RESULT_NO_LU ? APPC_RESULT_NO_SESSION : f.Code);
        if (f.Code != APPC_RESULT_OK) {
            ends_.erase(e);
            ends_.erase(other);
            if (c.Conversations) --c.Conversations;
            auto o = connections_.find(other.Fd);
            if (o != connections_.end() && o->second.Conversations) --o->second.Conversations;
        }
        return;
    }
    switch (f.Type) {
    case APPC_FRAME_REGISTER:
        if (c.Partner) return drop(c.Fd, "a partner node may not register an LU here");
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
        const End other = e->second;
        AppcFrame g = f;
        g.Session = other.Session;
        const bool sent = send(other.Fd, g);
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
    default: // a handshake's frames, or a result from a region
        return drop(c.Fd, "it sent a frame it may not send");
    }
}

void Node::readFrom(Connection &c) {
    const int fd = c.Fd;
    uint8_t buffer[16384];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) return drop(fd, nullptr);
    c.In.insert(c.In.end(), buffer, buffer + n);
    size_t at = 0;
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
    c.PartSince = c.In.empty() ? 0 : (at || !c.PartSince ? nowMs() : c.PartSince);
}

// A partner node's connection: at most PeerLimit at once from one address, proven within the deadline.
void Node::acceptPartner(int listener) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    uint32_t same = 0;
    for (const auto &[k, c] : connections_)
        if (c.Partner && c.Address == from.sin_addr.s_addr) ++same;
    if (same >= config_.PeerLimit || connections_.size() >= MAX_CONNECTIONS) {
        close(fd);
        return;
    }
    timeval t{time_t(config_.TimeoutSeconds), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    Connection &c = connections_[fd];
    c.Fd = fd;
    c.Partner = true;
    c.Address = from.sin_addr.s_addr;
    c.State = AWAIT_HELLO;
    c.Since = nowMs();
}

int Node::serve() {
    const std::string &path = config_.Socket;
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The socket's directory is this user's and no one else may write it, so no one else can put another
    // socket in its place. A socket left by an earlier node of this user is replaced; anything else is not.
    struct stat st;
    const std::string dir = path.substr(0, path.rfind('/') ? path.rfind('/') : 1);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022) != 0) {
        kovaSay(stderr, kova::msg::QMV058953E, 10,
                "its directory must be this user's and writable by no one else");
        close(listener);
        return 3;
    }
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid()) unlink(path.c_str());
    const mode_t mask = umask(0177);
    const bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(mask);
    if (!bound || listen(listener, 16) != 0) {
        kovaSay(stderr, kova::msg::QMV058953E, 2, std::strerror(errno));
        if (listener >= 0) close(listener);
        return 3;
    }
    int tcp = -1;
    if (config_.ListenPort != 0) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(config_.ListenPort);
        const int one = 1;
        tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (tcp < 0 || inet_pton(AF_INET, config_.ListenAddress.c_str(), &a.sin_addr) != 1 ||
            setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(tcp, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(tcp, 16) != 0) {
            kovaSay(stderr, kova::msg::QMV058956E, 9, config_.ListenAddress.c_str(), int(config_.ListenPort),
                    std::strerror(errno));
            if (tcp >= 0) close(tcp);
            close(listener);
            unlink(path.c_str());
            return 3;
        }
    }
    kovaSay(stdout, kova::msg::QMV058950I, 3, config_.Node.c_str());
    const uint64_t timeoutMs = uint64_t(config_.TimeoutSeconds) * 1000;
    while (!stopRequested) {
        std::vector<pollfd> fds{{listener, POLLIN, 0}, {tcp, POLLIN, 0}};
        for (const auto &[fd, c] : connections_)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), 250) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ucred cred{};
            socklen_t len = sizeof cred;
            if (fd >= 0) {
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
                    kovaSay(stderr, kova::msg::QMV058954W, 4, "-", "it is not of the node's user");
                    close(fd);
                } else if (connections_.size() >= MAX_CONNECTIONS) {
                    kovaSay(stderr, kova::msg::QMV058954W, 5, "-",
                            "the node holds as many connections as it takes");
                    close(fd);
                } else {
                    timeval t{time_t(config_.TimeoutSeconds), 0};
                    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
                    connections_[fd].Fd = fd;
                }
            }
        }
        if (fds[1].revents & POLLIN) acceptPartner(tcp);
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents) {
                auto c = connections_.find(fds[i].fd);
                if (c != connections_.end()) readFrom(c->second);
            }
        // A frame begun and not finished within the deadline ends its connection.
        const uint64_t now = nowMs();
        std::vector<int> late;
        for (const auto &[fd, c] : connections_)
            if ((c.PartSince && now - c.PartSince > timeoutMs) ||
                (c.Partner && c.State != PROVEN && now - c.Since > timeoutMs))
                late.push_back(fd);
        for (int fd : late)
            drop(fd, "it did not finish a frame within the deadline");
    }
    // The node stops: each end of each conversation is told its conversation failed.
    for (const auto &[end, partner] : ends_)
        failed(end);
    ends_.clear();
    while (!connections_.empty())
        drop(connections_.begin()->first, nullptr);
    close(listener);
    if (tcp >= 0) close(tcp);
    unlink(path.c_str());
    kovaSay(stdout, kova::msg::QMV058951I, 6, config_.Node.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        if (argc > 1 && argv[1][0] == '-') kovaSayUnknown(argv[0], argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    AppcConfig config;
    std::string error;
    if (!AppcConfig_Load(argv[1], &config, &error) ||
        (config.Socket.empty() && !(error = "it names no local socket").empty())) {
        kovaSay(stderr, kova::msg::QMV058952E, 7, kovaShownPath(argv[1]).c_str(), error.c_str());
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return Node(config).serve();
}
