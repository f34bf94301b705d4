// The IIOP listener process kovacb: listens on its definition's address (127.0.0.1 when it names none) and
// the port of its configuration area, speaks GIOP 1.0-1.2 with each client, and serves the gateway object
// whose reference the object broker publishes. Each call of the gateway becomes a conversation with the
// IIOP mirror over an XP session: a run is a single request, a unit of work a session of requests that its
// commit or abort ends. Every frame is outside input: bounded, checked, and a bad one ends only its
// connection. Connections, units of work and waits are limited per peer and in time.
#include "com/cb/comcb.h"
#include "com/cb/comcb_giop.h"

#include "com/su/comsu.h"
#include "kon/co/conco_listn.h"
#include "msg/msgids.h"
#include "kon/co/conco_rca.h"
#include "kon/ts/conts.h"
#include "kon/ts/conts_input.h"
#include "pin/cb/pincb.h"
#include "platform/toolkit/ombrix.h"
#include "reg/li/regli.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_names.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t COMPONENT = 115;
// The doors' limits: connections and units of work in all and per peer address, and the waits.
constexpr int MAX_CONNECTIONS = 64;
constexpr int MAX_PEER_CONNECTIONS = 16;
constexpr int MAX_UNITS = 256;
constexpr int MAX_PEER_UNITS = 8;
constexpr int IDLE_SECONDS = 120;      // between two messages of a connection
constexpr int MESSAGE_SECONDS = 10;    // from a message's first byte to its last
constexpr int UNIT_IDLE_SECONDS = 300; // a unit of work no call uses is aborted after this

enum : uint16_t { KIND_SINGLE = 0, KIND_WORK = 1, KIND_COMMIT = 2, KIND_ABORT = 3 };

// A unit of work a client began: its session with its mirror, and whose it is.
struct Unit {
    ComSU_XPHandle_t Session{};
    uint32_t Peer = 0;
    bool Busy = false;
    std::chrono::steady_clock::time_point Used;
};

struct Listener {
    ComCB_QueryArea *Area = nullptr;
    char Name[sizeof RegLI_IEntry::Key] = {};
    char Tran[5] = {};
    char User[9] = {};
    uint8_t Key[38] = {}; // the gateway's object key: 4 and the group UUID field
    bool HasKey = false;
    uint32_t Address = 0; // network order
    uint16_t Port = 0;    // host order
    int Socket = -1;
    std::mutex Mutex; // the counts and units below
    int Connections = 0;
    std::map<uint32_t, int> PeerConnections;
    std::map<uint32_t, Unit> Units;
    std::map<uint32_t, int> PeerUnits;
    std::mt19937 Random{std::random_device{}()};
    std::atomic<int32_t> Sessions{0};
};
Listener L;

std::string addressText(uint32_t address, uint16_t port) {
    char text[INET_ADDRSTRLEN] = "?";
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

// A connection closed for its peer's fault: one console line a second at most, so that a flood of bad
// frames cannot fill the console.
void closedFor(uint32_t peer, uint16_t port, const char *why) {
    static std::atomic<int64_t> last{0};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t before = last.load();
    if (now == before || !last.compare_exchange_strong(before, now)) return;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV115122W, 1, L.Name, addressText(peer, port).c_str(), why);
}

// ---- the conversation with the mirror ----

// What the mirror answered to one record.
struct Answer {
    bool Got = false;  // a whole header came back
    bool Last = false; // the session ended with it
    ComCB_IIOPHeader Header{};
    std::string Data;
};

void *regionBlock(uint32_t size) {
    void *b = nullptr;
    return StoRE_RegionAllocate(size, nullptr, COMPONENT, &b) == QMV_OK ? b : nullptr;
}

// A new session and the mirror's transaction scheduled with the request's attributes: 0, else nonzero (the
// session is closed again).
uint32_t openMirror(uint16_t clientPort, ComSU_XPHandle_t *h) {
    int32_t session = ++L.Sessions;
    if (session <= 0) session = L.Sessions = 1; // -1 names no session
    uint32_t rc = ComSU_XPOpen(uint32_t(getpid()), 1, session, COMSU_XP_UNIQUE, h);
    if (rc != 0) return rc;
    // The replies of this session come to this thread's receive, never to a wait-any chain.
    rc = ComSU_XPRecvLock(*h);
    constexpr uint32_t length = 2 + sizeof(ComCB_RequestAttributes);
    auto *block =
        rc == 0 ? static_cast<ConTS_InputBlock_t *>(regionBlock(CONTS_INPUT_HEADER + length)) : nullptr;
    if (block == nullptr) {
        ComSU_XPClose(*h);
        return rc != 0 ? rc : COMSU_XP_ENOSPACE;
    }
    std::memset(static_cast<void *>(block), 0, CONTS_INPUT_HEADER + length);
    block->RequestType = CONTS_INPUT_ATTACH;
    block->DataLength = length;
    block->Data[1] = 0x40;
    ComCB_RequestAttributes a{};
    char key[17];
    std::snprintf(key, sizeof key, "%08x%08x", unsigned(getpid()), unsigned(session));
    std::memcpy(a.RequestKey, key, sizeof a.RequestKey);
    a.XPHandle = *h;
    a.ListenerAddress = L.Address;
    a.ClientPort = clientPort;
    a.ListenerPort = L.Port;
    std::snprintf(a.ListenerName, sizeof a.ListenerName, "%s", L.Name);
    // The listener's own user: a client names none (resource security applies to this one).
    std::memcpy(a.UserId, L.User, sizeof a.UserId);
    std::memcpy(block->Data + 2, &a, sizeof a);
    uint32_t task = 0;
    rc = ConTS_ScheduleWork(L.Tran, nullptr, "", 0, 0, block, nullptr, 0, &task, nullptr, nullptr);
    if (rc != 0) {
        StoRE_RegionDeallocate(block, 0);
        ComSU_XPClose(*h);
    }
    return rc;
}

// Sends one record of Kind and waits for the mirror's answer.
Answer exchange(ComSU_XPHandle_t h, uint16_t kind, const char *program, const uint8_t *data, uint32_t n) {
    Answer answer;
    void *buffer = nullptr;
    if (ComSU_XPGetBuf(COMCB_HEADER + n, &buffer) != 0) return answer;
    ComCB_IIOPHeader head{};
    std::snprintf(head.TargetProgram, sizeof head.TargetProgram, "%s", program);
    head.DataLength = n;
    head.RequestKind = kind;
    head.MsgType = COMCB_GIOP_REQUEST;
    head.DataInline = 1;
    std::memcpy(buffer, &head, sizeof head);
    if (n != 0) std::memcpy(static_cast<uint8_t *>(buffer) + COMCB_HEADER, data, n);
    if (ComSU_XPSend(h, 0, buffer, COMCB_HEADER + n) != 0) {
        ComSU_XPRlsBuf(buffer);
        return answer;
    }
    void *back = nullptr;
    uint32_t got = 0;
    const uint32_t rc = ComSU_XPRecv(h, 0, &back, &got);
    answer.Last = rc == COMSU_XP_LASTBUF || back == nullptr;
    if (back != nullptr && got >= COMCB_HEADER) {
        std::memcpy(&answer.Header, back, sizeof answer.Header);
        // The mirror's reply is trusted no further than the buffer it came in.
        const uint64_t length = answer.Header.DataInline == 1 || answer.Header.DataLength == 0
                                    ? uint64_t(answer.Header.DataLength)
                                    : 0;
        if (COMCB_HEADER + length <= got) {
            answer.Got = true;
            answer.Data.assign(static_cast<const char *>(back) + COMCB_HEADER, size_t(length));
        }
    }
    if (back != nullptr) ComSU_XPRlsBuf(back);
    return answer;
}

// ---- units of work ----

// A new unit for peer: its id (never 0), or 0 when the peer or the listener holds as many as it may.
uint32_t beginUnit(uint32_t peer, uint16_t port) {
    {
        std::lock_guard<std::mutex> hold(L.Mutex);
        if (int(L.Units.size()) >= MAX_UNITS || L.PeerUnits[peer] >= MAX_PEER_UNITS) return 0;
        ++L.PeerUnits[peer];
    }
    ComSU_XPHandle_t h{};
    const uint32_t rc = openMirror(port, &h);
    std::lock_guard<std::mutex> hold(L.Mutex);
    if (rc != 0) {
        if (--L.PeerUnits[peer] == 0) L.PeerUnits.erase(peer);
        return 0;
    }
    uint32_t id = 0;
    while (id == 0 || L.Units.count(id) != 0)
        id = L.Random();
    Unit &u = L.Units[id];
    u.Session = h;
    u.Peer = peer;
    u.Used = std::chrono::steady_clock::now();
    return id;
}

// Takes unit id of peer for one call: false when there is none of that peer's or a call uses it.
bool takeUnit(uint32_t id, uint32_t peer, ComSU_XPHandle_t *h) {
    std::lock_guard<std::mutex> hold(L.Mutex);
    auto u = L.Units.find(id);
    if (u == L.Units.end() || u->second.Peer != peer || u->second.Busy) return false;
    u->second.Busy = true;
    *h = u->second.Session;
    return true;
}

// Gives the unit back after a call; ended: the session is over and the unit with it.
void giveUnit(uint32_t id, bool ended) {
    std::lock_guard<std::mutex> hold(L.Mutex);
    auto u = L.Units.find(id);
    if (u == L.Units.end()) return;
    if (!ended) {
        u->second.Busy = false;
        u->second.Used = std::chrono::steady_clock::now();
        return;
    }
    const uint32_t peer = u->second.Peer;
    L.Units.erase(u);
    if (--L.PeerUnits[peer] == 0) L.PeerUnits.erase(peer);
}

// Aborts the units no call used for UNIT_IDLE_SECONDS, once a second.
void reapUnits(void *) {
    SupOS_InstallSignalConverter();
    for (;;) {
        const drav_Time second{1, 0};
        drav_ThreadSleep(&second);
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::pair<uint32_t, ComSU_XPHandle_t>> idle;
        {
            std::lock_guard<std::mutex> hold(L.Mutex);
            for (auto &[id, u] : L.Units)
                if (!u.Busy && now - u.Used > std::chrono::seconds(UNIT_IDLE_SECONDS)) {
                    u.Busy = true;
                    idle.emplace_back(id, u.Session);
                }
        }
        for (const auto &[id, h] : idle) {
            const Answer a = exchange(h, KIND_ABORT, "", nullptr, 0);
            if (!a.Last) ComSU_XPClose(h);
            giveUnit(id, true);
        }
    }
}

// ---- one client connection ----

class Connection {
  public:
    Connection(int fd, uint32_t peer, uint16_t port) : fd_(fd), peer_(peer), port_(port) {}

    void serve() {
        uint8_t head[COMCB_GIOP_HEADER];
        for (;;) {
            // An idle connection is closed in order; a begun message must come whole in time.
            const int ready = awaitMessage();
            if (ready < 0) {
                send(ComCB_GiopBare(minor_, COMCB_GIOP_CLOSE));
                return;
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(MESSAGE_SECONDS);
            bool closed = false;
            if (!readAll(head, sizeof head, until, &closed)) {
                if (!closed) closedFor(peer_, port_, "its message did not come whole in time");
                return;
            }
            ComCB_GiopHead h{};
            if (ComCB_GiopReadHead(head, &h) != 0) {
                send(ComCB_GiopBare(head[4] == 1 && head[5] <= 2 ? head[5] : 2, COMCB_GIOP_ERROR));
                closedFor(peer_, port_, "a message that is no GIOP 1.0-1.2 message, a fragment or too long");
                return;
            }
            minor_ = h.Minor;
            message_.assign(head, head + sizeof head);
            message_.resize(COMCB_GIOP_HEADER + size_t(h.Size));
            if (!readAll(message_.data() + COMCB_GIOP_HEADER, h.Size, until, &closed)) {
                closedFor(peer_, port_, "its message did not come whole in time");
                return;
            }
            if (!dispatch(h)) return;
        }
    }

  private:
    // Waits up to IDLE_SECONDS for the next message's first byte (or the peer's close): 0, or -1.
    int awaitMessage() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(IDLE_SECONDS);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return -1;
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = poll(&pfd, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0 ? 0 : -1;
        }
    }

    // Reads n bytes by until: false on a timeout, an error or the peer's close (*closed when it closed
    // before the first byte).
    bool readAll(uint8_t *p, size_t n, std::chrono::steady_clock::time_point until, bool *closed) {
        size_t have = 0;
        *closed = false;
        while (have < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{fd_, POLLIN, 0};
            const int ready = poll(&pfd, 1, int(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            const ssize_t r = recv(fd_, p + have, n - have, 0);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                *closed = r == 0 && have == 0;
                return false;
            }
            have += size_t(r);
        }
        return true;
    }

    bool send(const std::string &bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t w = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            at += size_t(w);
        }
        return true;
    }

    bool ours(const ComCB_GiopRequest &q) const {
        return L.HasKey && q.KeyLength == sizeof L.Key && std::memcmp(q.Key, L.Key, sizeof L.Key) == 0;
    }

    // One whole message: false when the connection ends with it.
    bool dispatch(const ComCB_GiopHead &h) {
        const uint8_t *m = message_.data();
        switch (h.Type) {
        case COMCB_GIOP_REQUEST:
        case COMCB_GIOP_LOCATE: {
            ComCB_GiopRequest q;
            if (ComCB_GiopReadRequest(m, h, &q) != 0) return refuse("a request that does not parse");
            if (h.Type == COMCB_GIOP_LOCATE) {
                if (!q.KeyAddressed) return send(ComCB_GiopNeedsKey(q.RequestId));
                return send(ComCB_GiopLocateReply(h.Minor, q.RequestId, ours(q)));
            }
            std::string reply = request(h, q);
            return !q.ResponseExpected || reply.empty() || send(reply);
        }
        case COMCB_GIOP_CANCEL: {
            // Requests are served one after another: one being cancelled has been answered already.
            uint32_t id = 0;
            return ComCB_GiopReadCancel(m, h, &id) == 0 || refuse("a cancel that does not parse");
        }
        case COMCB_GIOP_CLOSE:
        case COMCB_GIOP_ERROR:
            return false;
        default:
            // A reply or locate reply: the gateway asks its clients nothing.
            return refuse("a message a server is not sent");
        }
    }

    bool refuse(const char *why) {
        send(ComCB_GiopBare(minor_, COMCB_GIOP_ERROR));
        closedFor(peer_, port_, why);
        return false;
    }

    std::string request(const ComCB_GiopHead &h, const ComCB_GiopRequest &q) {
        const uint8_t v = h.Minor;
        if (!q.KeyAddressed) return ComCB_GiopNeedsKey(q.RequestId);
        if (!ours(q))
            return ComCB_GiopSystemException(v, q.RequestId, "OBJECT_NOT_EXIST", COMCB_COMPLETED_NO);
        ComCB_GatewayArgs args;
        const int32_t op = ComCB_GatewayReadArgs(message_.data(), h, q, &args);
        switch (op) {
        case COMCB_GW_IS_A:
            return ComCB_GiopReply(
                v, q.RequestId,
                ComCB_CdrBoolean(std::strcmp(args.TypeId, COMCB_GATEWAY_TYPE_ID) == 0 ||
                                 std::strcmp(args.TypeId, "IDL:omg.org/CORBA/Object:1.0") == 0));
        case COMCB_GW_NON_EXISTENT:
            return ComCB_GiopReply(v, q.RequestId, ComCB_CdrBoolean(false));
        case COMCB_GW_RUN:
            return run(v, q.RequestId, args);
        case COMCB_GW_BEGIN: {
            const uint32_t id = beginUnit(peer_, port_);
            if (id == 0) return ComCB_GiopSystemException(v, q.RequestId, "IMP_LIMIT", COMCB_COMPLETED_NO);
            return ComCB_GiopReply(v, q.RequestId, ComCB_CdrULong(id));
        }
        case COMCB_GW_WORK:
        case COMCB_GW_COMMIT:
        case COMCB_GW_ABORT:
            return inUnit(v, q.RequestId, op, args);
        case COMCB_GW_UNKNOWN:
            return ComCB_GiopSystemException(v, q.RequestId, "BAD_OPERATION", COMCB_COMPLETED_NO);
        default:
            return ComCB_GiopSystemException(v, q.RequestId, "MARSHAL", COMCB_COMPLETED_NO);
        }
    }

    // The reply of a call the mirror answered: its data, or the abend as the gateway's exception.
    static std::string answered(uint8_t v, uint32_t id, const Answer &a, bool data) {
        if (!a.Got) return ComCB_GiopSystemException(v, id, "TRANSIENT", COMCB_COMPLETED_MAYBE);
        if (a.Header.AbendFlag != 0) {
            char code[5] = {};
            std::memcpy(code, a.Header.AbendCode, 4);
            return ComCB_GiopAbend(v, id, code);
        }
        if (a.Header.RollbackFlag != 0)
            return ComCB_GiopSystemException(v, id, "TRANSACTION_ROLLEDBACK", COMCB_COMPLETED_NO);
        if (!data) return ComCB_GiopReply(v, id, "");
        return ComCB_GiopReply(
            v, id,
            ComCB_CdrOctets(reinterpret_cast<const uint8_t *>(a.Data.data()), uint32_t(a.Data.size())));
    }

    std::string run(uint8_t v, uint32_t id, const ComCB_GatewayArgs &args) {
        ComSU_XPHandle_t h{};
        if (openMirror(port_, &h) != 0)
            return ComCB_GiopSystemException(v, id, "TRANSIENT", COMCB_COMPLETED_NO);
        const Answer a = exchange(h, KIND_SINGLE, args.Program, args.Data, args.DataLength);
        if (!a.Last) ComSU_XPClose(h);
        return answered(v, id, a, true);
    }

    std::string inUnit(uint8_t v, uint32_t id, int32_t op, const ComCB_GatewayArgs &args) {
        ComSU_XPHandle_t h{};
        if (!takeUnit(args.Unit, peer_, &h))
            return ComCB_GiopSystemException(v, id, "BAD_INV_ORDER", COMCB_COMPLETED_NO);
        const uint16_t kind = op == COMCB_GW_WORK     ? KIND_WORK
                              : op == COMCB_GW_COMMIT ? KIND_COMMIT
                                                      : KIND_ABORT;
        const Answer a = exchange(h, kind, args.Program, args.Data, args.DataLength);
        const bool ended = a.Last || kind != KIND_WORK;
        if (ended && !a.Last) ComSU_XPClose(h);
        giveUnit(args.Unit, ended);
        if (op == COMCB_GW_WORK) return answered(v, id, a, true);
        if (op == COMCB_GW_ABORT) return answered(v, id, a, false);
        // A commit whose unit rolled back says so in its result.
        if (a.Got && a.Header.AbendFlag == 0 && a.Header.RollbackFlag != 0)
            return ComCB_GiopReply(v, id, ComCB_CdrBoolean(false));
        if (a.Got && a.Header.AbendFlag == 0) return ComCB_GiopReply(v, id, ComCB_CdrBoolean(true));
        return answered(v, id, a, false);
    }

    int fd_;
    uint32_t peer_;
    uint16_t port_;
    uint8_t minor_ = 0;
    std::vector<uint8_t> message_;
};

struct Accepted {
    int Fd;
    uint32_t Peer;
    uint16_t Port;
};

void leave(uint32_t peer) {
    std::lock_guard<std::mutex> hold(L.Mutex);
    --L.Connections;
    if (--L.PeerConnections[peer] == 0) L.PeerConnections.erase(peer);
}

void serveConnection(void *argument) {
    const Accepted a = *static_cast<Accepted *>(argument);
    delete static_cast<Accepted *>(argument);
    SupOS_InstallSignalConverter();
    TRY {
        Connection(a.Fd, a.Peer, a.Port).serve();
    }
    CATCH_ALL {
        closedFor(a.Peer, a.Port, "the listener failed serving it");
    }
    ENDTRY
    // Counted out before the peer sees the close, so that a new connection of its finds the place free.
    leave(a.Peer);
    close(a.Fd);
}

void acceptConnections(void *) {
    SupOS_InstallSignalConverter();
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = accept4(L.Socket, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                const drav_Time pause{0, 10000000};
                if (errno == EMFILE || errno == ENFILE) drav_ThreadSleep(&pause);
                continue;
            }
            return;
        }
        const uint32_t peer = from.sin_addr.s_addr;
        const uint16_t port = ntohs(from.sin_port);
        bool admitted = false;
        {
            std::lock_guard<std::mutex> hold(L.Mutex);
            if (L.Connections < MAX_CONNECTIONS && L.PeerConnections[peer] < MAX_PEER_CONNECTIONS) {
                ++L.Connections;
                ++L.PeerConnections[peer];
                admitted = true;
            } else if (L.PeerConnections[peer] == 0) {
                L.PeerConnections.erase(peer);
            }
        }
        if (!admitted) {
            closedFor(peer, port, "the listener or this peer has as many connections as it may");
            close(fd);
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto *a = new Accepted{fd, peer, port};
        if (drav_ThreadCreate(serveConnection, a, -1, 0, nullptr) != 0) {
            delete a;
            close(fd);
            leave(peer);
        }
    }
}

// The gateway reference, for clients, in the region's directory as gateway.ior (owner and group only):
// written under a name of its own and renamed over the old one.
void publishReference() {
    const PinCB_OrbArea *orb = PinCB_Section() != nullptr ? PinCB_Section()->OrbArea.get() : nullptr;
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (orb == nullptr || dir == nullptr || std::strncmp(orb->GatewayIOR, "IOR:", 4) != 0) return;
    const std::string path = std::string(dir) + "/gateway.ior";
    const std::string temporary = path + "." + std::to_string(getpid());
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return;
    const std::string text =
        std::string(orb->GatewayIOR, strnlen(orb->GatewayIOR, sizeof orb->GatewayIOR)) + "\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// The definition's address: its TCPAddress (a dotted address or a name), else the loopback address.
bool listenAddress(const RegLI_IEntry &def, uint32_t *address) {
    const size_t n = strnlen(def.TCPAddress, sizeof def.TCPAddress);
    if (n == 0) {
        *address = htonl(INADDR_LOOPBACK);
        return true;
    }
    const std::string name(def.TCPAddress, n);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    *address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

// Sets the listener up: "" when it listens, else why it does not.
std::string setUp(const RegLI_IEntry &def) {
    std::snprintf(L.Name, sizeof L.Name, "%s", def.Key);
    ComCB_RCASection *section = ComCB_Section();
    for (int slot = 0; slot < 2 && section != nullptr; ++slot) {
        ComCB_QueryArea *a = section->QueryArea[slot].get();
        if (a != nullptr && std::strncmp(a->ListenerName, L.Name, sizeof a->ListenerName) == 0) {
            if (slot == 1) return "SSL is not built";
            L.Area = a;
        }
    }
    if (L.Area == nullptr) return "no configuration area";
    std::memcpy(L.Tran, L.Area->RequestTranId, 4);
    std::snprintf(L.User, sizeof L.User, "%.8s", L.Area->UserId);
    const PinCB_OrbArea *orb = PinCB_Section() != nullptr ? PinCB_Section()->OrbArea.get() : nullptr;
    if (orb != nullptr && orb->GroupUUID[0] != '\0') {
        L.Key[0] = 4;
        std::memcpy(L.Key + 1, orb->GroupUUID, sizeof orb->GroupUUID);
        L.HasKey = true;
        // The listener that serves the gateway builds its reference, with its association options.
        PinCB_InitGatewayIOR(L.Area->TargetSupports, L.Area->TargetRequires);
    }
    L.Port = ntohs(L.Area->Port);
    if (!listenAddress(def, &L.Address)) return "its address is not known";
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = L.Address;
    at.sin_port = L.Area->Port;
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 64) != 0) {
        const std::string why = std::strerror(errno);
        close(fd);
        return why;
    }
    L.Socket = fd;
    return "";
}

} // namespace

KOVA_EXPORT void ComCB_StartListener(void) {
    RegLI_IEntry copy;
    ConCO_PIB *pib = ConCO_OwnListenerBlock(&copy);
    if (pib == nullptr || pib->Definition.get() == nullptr)
        SUPER_HALT_REGION_U5701("((RetCode == QMV_OK) && (Found == TRUE))", COMPONENT, 120,
                                "No suitable listener definition found");
    const std::string refused = setUp(copy);
    const std::string where = addressText(L.Address, L.Port);
    if (!refused.empty()) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV115121E, 1, L.Name, where.c_str(), refused.c_str());
    } else if (drav_ThreadCreate(acceptConnections, nullptr, -1, 0, nullptr) != 0 ||
               drav_ThreadCreate(reapUnits, nullptr, -1, 0, nullptr) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV115121E, 2, L.Name, where.c_str(), "no thread");
    } else {
        publishReference();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV115120I, 1, L.Name, where.c_str());
    }
    ConCO_ListenerReadyWait(pib);
    if (L.Socket >= 0) shutdown(L.Socket, SHUT_RDWR);
}
