// The server: registered interfaces, rpc_server_listen with a thread per connection, the call slots that
// bound how many calls run at once, the stop, and the generic server stub that unmarshals, calls the manager
// with cancellation enabled, and sends the reply or a fault. A connection's thread serves its calls in order;
// bad input ends that call or that connection only.
#include "ncl_internal.h"
#include "ncl_username.h"

#include "platform/dce/dce.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <pthread.h>
#include <shared_mutex>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr unsigned kMaxConnections = 1024;
constexpr unsigned kDefaultCalls = 10, kMostCalls = 1000;
constexpr int kHandshakeMillis = 5000; // hello and bind
constexpr int kIdleMillis = 60000;     // an idle connection is closed after this
constexpr int kReplyMillis = 30000;
constexpr unsigned kLooksSkipped = 8; // calls waited for in poll after a look that found none
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kThreadStack = 1u << 20; // the sanitizer's frames are larger
#else
constexpr size_t kThreadStack = 256u << 10;
#endif

struct Registration {
    rpc_if_handle_t ifSpec;
    rpc_mgr_epv_t epv;
};
std::shared_mutex registrationsLock;
std::vector<Registration> registrations;
// Counts the changes of registrations (under the writer lock); from 1, so that 0 names no kept find.
std::atomic<uint64_t> registrationsChanged{1};

// The registration a connection's last call found, good while registrationsChanged stays: a connection's
// calls are mostly to one interface.
struct KeptRegistration {
    uint64_t changed = 0;
    uuid_t id{};
    uint16_t major = 0, minor = 0;
    Registration reg{};
};

struct Server {
    std::mutex lock;
    std::condition_variable changed;
    bool listening = false, stopping = false;
    int stopFd = -1;                    // an eventfd, readable once a stop was asked for
    std::atomic<bool> stopAsked{false}; // the same, for a look without a system call
    unsigned threads = 0;
    // A call slot is claimed by compare-and-swap; the lock is taken only by a call that finds none free
    // (counted in slotWaiters) and by a release that finds such a call waiting.
    std::atomic<unsigned> maxCalls{kDefaultCalls}, activeCalls{0}, slotWaiters{0};
    ncl::ServerLimits limits = ncl::serverLimits();
    std::map<std::string, unsigned> peers; // connections by peer
};
Server server;

std::atomic<unsigned32> statConnections{0}, statCalls{0}, statFaults{0}, statRefused{0};
thread_local ncl::CallMemory *tlsCallMemory = nullptr;

struct Connection {
    int fd;
    bool ipc;
    int stopFd;
    std::string peer;
    int frameMillis;
};

// Holds a call slot for the life of a call, also when a manager ends its thread. A waiter counts itself
// before its claim fails and a release gives its slot back before it looks for waiters (both sequentially
// consistent), so either the claim sees the slot or the release sees the waiter and notifies under the
// lock, which the waiter holds until it sleeps.
class CallSlot {
  public:
    CallSlot() {
        if (claim()) return;
        std::unique_lock<std::mutex> hold(server.lock);
        server.slotWaiters.fetch_add(1);
        server.changed.wait(hold, [] { return claim(); });
        server.slotWaiters.fetch_sub(1);
    }
    ~CallSlot() {
        server.activeCalls.fetch_sub(1);
        if (server.slotWaiters.load() == 0) return;
        std::lock_guard<std::mutex> hold(server.lock);
        server.changed.notify_all();
    }
    CallSlot(const CallSlot &) = delete;
    CallSlot &operator=(const CallSlot &) = delete;

  private:
    static bool claim() {
        unsigned n = server.activeCalls.load();
        do {
            if (n >= server.maxCalls.load(std::memory_order_relaxed)) return false;
        } while (!server.activeCalls.compare_exchange_weak(n, n + 1));
        return true;
    }
};

using ncl::sendFrame;

void refuse(int fd, uint32_t status) {
    statRefused.fetch_add(1, std::memory_order_relaxed);
    sendFrame(fd, ncl::kFrameReject, status, std::string(), ncl::nowMillis() + 1000);
}

bool findRegistration(const uuid_t &id, uint16_t major, uint16_t minor, Registration *out,
                      KeptRegistration *kept) {
    if (kept->changed == registrationsChanged.load(std::memory_order_acquire) && kept->major == major &&
        kept->minor == minor && ncl::uuidEqual(kept->id, id)) {
        *out = kept->reg;
        return true;
    }
    std::shared_lock<std::shared_mutex> hold(registrationsLock);
    for (const Registration &r : registrations)
        if (ncl::uuidEqual(r.ifSpec->id, id) && r.ifSpec->vers_major == major &&
            minor <= r.ifSpec->vers_minor) {
            *out = r;
            *kept = {registrationsChanged.load(std::memory_order_relaxed), id, major, minor, r};
            return true;
        }
    return false;
}

// The generic server stub: the reply frame of one call into *reply (empty: nothing is to be sent); what the
// call allocates comes from mem, which the caller ends once the reply went.
void runStub(const Registration &reg, unsigned32 opnum, const unsigned char *data, size_t len, bool bigEndian,
             ncl::CallWatch *watch, ncl_binding *callBinding, uint32_t callId, ncl::CallMemory &mem,
             std::string *reply) {
    const auto *table = static_cast<const ncl_if_table_t *>(reg.ifSpec->dispatch_table);
    const ncl_op_t &op = table->ops[opnum];
    // The argument slots: on the stack for the operations of every interface served here, else the heap.
    void *fewArgs[24] = {};
    std::vector<void *> manyArgs;
    void **args = fewArgs;
    if (op.param_count + 1 > std::size(fewArgs)) {
        manyArgs.resize(op.param_count + 1);
        args = manyArgs.data();
    }
    void *result = nullptr;
    tlsCallMemory = &mem;
    struct Restore {
        ~Restore() { tlsCallMemory = nullptr; }
    } restore;

    volatile unsigned32 fault = ncl::unmarshalRequest(op, data, len, bigEndian, &mem, args, &result);
    const rpc_mgr_epv_t epv = reg.epv != nullptr ? reg.epv : table->default_epv;
    void (*manager)(void) = epv != nullptr ? static_cast<void (**)(void)>(epv)[opnum] : nullptr;
    if (fault == rpc_s_ok && manager == nullptr) fault = rpc_s_unknown_mgr_type;
    volatile bool silent = false;
    if (fault == rpc_s_ok) {
        volatile int entered = 0, previous = 0;
        watch->begin();
        TRY {
            int old = 0;
            dce_setcancelstate(1, &old);
            previous = old;
            entered = 1;
            op.invoke(manager, callBinding, args, result);
            entered = 0;
            dce_setcancelstate(previous, nullptr);
            _pthread_setcanceltype(0, nullptr);
        }
        CATCH_ALL {
            mem.managerFaulted();
            if (entered) {
                dce_setcancelstate(previous, nullptr);
                _pthread_setcanceltype(0, nullptr);
            }
            const EXCEPTION *e = THIS_CATCH;
            if (exc_matches(e, &rpc_x_ss_pipe_comm_error)) silent = true;
            fault = e->kind == DCE_EXC_KIND_STATUS && e->value != 0 ? e->value
                                                                    : unsigned32(rpc_s_unknown_remote_fault);
        }
        ENDTRY
        // A forwarded cancel the manager never met must not end this connection's next call.
        if (watch->end()) {
            TRY {
                dce_testcancel();
            }
            CATCH_ALL {}
            ENDTRY
        }
    }
    reply->assign(ncl::kFrameHeaderSize, '\0');
    ncl::put32(reply, callId);
    if (silent) {
        reply->clear();
        return;
    }
    if (fault == rpc_s_ok) {
        reply->append("\x10\0\0\0", 4); // little-endian, ASCII, IEEE
        fault = ncl::marshal(op, ncl_dir_out, args, result, reply, ncl::kFrameHeaderSize + 8);
        if (fault == rpc_s_ok && reply->size() - ncl::kFrameHeaderSize > NCL_FRAME_MAX)
            fault = rpc_s_in_args_too_big;
    }
    if (fault != rpc_s_ok) {
        statFaults.fetch_add(1, std::memory_order_relaxed);
        reply->resize(ncl::kFrameHeaderSize + 4);
    }
    ncl::writeFrameHeader(reply->data(), ncl::kFrameReply, fault,
                          uint32_t(reply->size() - ncl::kFrameHeaderSize));
}

// One call frame: dispatches it and fills *reply.
void dispatch(std::string_view frame, ncl::CallWatch *watch, ncl_binding *callBinding, ncl::CallMemory &mem,
              KeptRegistration *kept, std::string *reply) {
    const auto *p = reinterpret_cast<const unsigned char *>(frame.data());
    const uint32_t callId = ncl::get32(p);
    const unsigned32 opnum = ncl::get16(p + 4);
    uuid_t id;
    std::memcpy(&id, p + 8, sizeof id);
    const uint16_t major = ncl::get16(p + 24), minor = ncl::get16(p + 26);
    std::memcpy(&callBinding->object, p + 28, sizeof(uuid_t));
    const unsigned char *drep = p + 44;
    const unsigned char *data = p + ncl::kCallHeaderSize;
    const size_t len = frame.size() - ncl::kCallHeaderSize;
    auto fault = [&](unsigned32 status) {
        statFaults.fetch_add(1, std::memory_order_relaxed);
        *reply = ncl::frameHeader(ncl::kFrameReply, status, 4);
        ncl::put32(reply, callId);
    };
    statCalls.fetch_add(1, std::memory_order_relaxed);
    // Integers in either order; characters only ASCII and floats only IEEE.
    if ((drep[0] & 0x0F) != 0 || drep[1] != 0 || (drep[0] >> 4) > 1) return fault(rpc_s_unsupported_type);
    Registration reg;
    if (!findRegistration(id, major, minor, &reg, kept)) return fault(rpc_s_unknown_if);
    const auto *table = static_cast<const ncl_if_table_t *>(reg.ifSpec->dispatch_table);
    if (opnum >= table->op_count) return fault(rpc_s_op_rng_error);
    if (table->max_request != 0 && len > table->max_request) return fault(rpc_s_in_args_too_big);
    CallSlot slot;
    runStub(reg, opnum, data, len, (drep[0] >> 4) == 0, watch, callBinding, callId, mem, reply);
}

// The key that proves a TCP claim: this user's own for a claim of its uid, a registered one for a claim of
// its id. false: the claim proves nothing here (served as not authenticated).
bool claimKey(const ncl::BindClaim &bind, std::string *key, std::string *principal) {
    if (bind.flags == ncl::kClaimUid) return bind.uid == geteuid() && ncl::userKey(false, key);
    if (bind.flags == ncl::kClaimKey) return ncl::trustedKey(bind.keyId, principal, key);
    return false;
}

// Hello, challenge, bind, acknowledgement; the caller's identity goes into the call binding. A TCP claim
// this server can check is proven or refused, and a proven one answered with the server's own proof over
// the same nonces and endpoint. false: the connection ends (a listening probe has been answered, or the
// peer was refused).
bool handshake(const Connection &c, ncl::FrameReader *reader, ncl_binding *callBinding) {
    const int64_t deadline = ncl::nowMillis() + kHandshakeMillis;
    uint16_t type;
    uint32_t status;
    std::string payload;
    if (reader->read(c.fd, deadline, deadline, 256, &type, &status, &payload) != rpc_s_ok) {
        statRefused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (type == ncl::kFrameListeningRequest && payload.empty()) {
        const bool yes = ncl::serverListening();
        sendFrame(c.fd, ncl::kFrameListeningReply, rpc_s_ok, std::string(yes ? "\1\0\0\0" : "\0\0\0\0", 4),
                  deadline);
        return false;
    }
    ncl::Hello hello;
    if (type != ncl::kFrameHello || !ncl::decodeHello(payload, &hello) ||
        hello.version != ncl::kWireVersion) {
        refuse(c.fd, rpc_s_protocol_error);
        return false;
    }
    ncl::Challenge challenge{ncl::kWireVersion, {}, uint32_t(geteuid())};
    if (!ncl::randomBytes(challenge.nonce, sizeof challenge.nonce)) return false;
    if (!sendFrame(c.fd, ncl::kFrameChallenge, rpc_s_ok, ncl::encodeChallenge(challenge), deadline))
        return false;
    ncl::BindClaim bind;
    if (reader->read(c.fd, deadline, deadline, 256, &type, &status, &payload) != rpc_s_ok ||
        type != ncl::kFrameBind || !ncl::decodeBind(payload, &bind)) {
        refuse(c.fd, rpc_s_protocol_error);
        return false;
    }
    ncl::BindAck ack{};
    std::string key, principal;
    static std::atomic<uint64_t> connections{0};
    callBinding->connection = connections.fetch_add(1, std::memory_order_relaxed) + 1;
    if (c.ipc) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            callBinding->authenticated = true;
            callBinding->uid = cred.uid;
            callBinding->pid = cred.pid;
        }
    } else if (claimKey(bind, &key, &principal)) {
        const ncl::ProofInput in{hello.nonce, challenge.nonce, bind.uid, bind.keyId,
                                 ncl::serverEndpoint(c.fd, false)};
        unsigned char expected[ncl::kMacSize];
        const bool proven = !in.endpoint.empty() && ncl::handshakeProof(key, false, in, expected) &&
                            ncl::proofMatches(expected, bind.proof) &&
                            ncl::handshakeProof(key, true, in, ack.proof);
        OPENSSL_cleanse(key.data(), key.size());
        if (!proven) {
            statRefused.fetch_add(1, std::memory_order_relaxed);
            sendFrame(c.fd, ncl::kFrameBindAck, rpc_s_auth_bad_integrity, std::string(), deadline);
            return false;
        }
        ack.flags = ncl::kAckProven;
        callBinding->authenticated = true;
        if (bind.flags == ncl::kClaimKey) {
            callBinding->uid = 0xFFFFFFFFu;
            callBinding->principal = principal;
        } else {
            callBinding->uid = bind.uid;
        }
    }
    return sendFrame(c.fd, ncl::kFrameBindAck, rpc_s_ok, ncl::encodeBindAck(ack), deadline);
}

void serve(const Connection &c) {
    ncl::FrameReader reader(&ncl::serverBudget());
    ncl_binding callBinding{};
    callBinding.magic = ncl::kBindingMagic;
    callBinding.protseq = c.ipc ? "ncacn_kova_ipc" : "ncacn_ip_tcp";
    callBinding.callBinding = true;
    if (!handshake(c, &reader, &callBinding)) return;
    ncl::CallWatch watch(c.fd);
    ncl::CallMemory mem;
    KeptRegistration kept;
    std::string_view frame;
    std::string reply;
    unsigned skipLooks = 0;
    for (;;) {
        // A call already there (the client is quicker than this thread's way back here) is read at once.
        // A look that finds nothing costs a receive before the poll, so after one the next few calls are
        // waited for in poll straight away.
        bool there = reader.buffered();
        if (!there && skipLooks == 0) {
            there = reader.readAhead(c.fd);
            if (!there) skipLooks = kLooksSkipped;
        } else if (!there) {
            --skipLooks;
        }
        if (!there) {
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.stopFd, POLLIN, 0}};
            const int n = poll(fds, 2, kIdleMillis);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || (fds[1].revents & POLLIN) != 0) return;
        } else if (server.stopAsked.load(std::memory_order_acquire)) {
            return;
        }
        uint16_t type;
        uint32_t status;
        const int64_t deadline = ncl::nowMillis() + c.frameMillis;
        const unsigned32 st = reader.read(c.fd, deadline, deadline, NCL_FRAME_MAX + ncl::kCallHeaderSize,
                                          &type, &status, &frame);
        if (st == rpc_s_in_args_too_big || st == rpc_s_protocol_error || st == rpc_s_server_too_busy)
            return refuse(c.fd, st);
        if (st != rpc_s_ok) return; // the peer went, or sent only part of a frame in time
        if (type != ncl::kFrameCall || frame.size() < ncl::kCallHeaderSize)
            return refuse(c.fd, rpc_s_protocol_error);
        dispatch(frame, &watch, &callBinding, mem, &kept, &reply);
        const bool sent =
            reply.empty() || ncl::sendAll(c.fd, reply.data(), reply.size(), ncl::nowMillis() + kReplyMillis);
        mem.end();
        if (!sent) return;
        reader.trim();
        if (reply.capacity() > ncl::FrameReader::kKeptRoom) std::string().swap(reply);
    }
}

// A connection's end in the server's counts (the lock held).
void leaveCounts(const std::string &peer) {
    --server.threads;
    if (auto p = server.peers.find(peer); p != server.peers.end() && --p->second == 0) server.peers.erase(p);
    server.changed.notify_all();
}

void *connectionThread(void *arg) {
    std::unique_ptr<Connection> c(static_cast<Connection *>(arg));
    // Runs at the thread's end, also when a manager ends the thread: the listener waits for the count.
    struct Leave {
        const Connection &c;
        ~Leave() {
            close(c.fd);
            std::lock_guard<std::mutex> hold(server.lock);
            leaveCounts(c.peer);
        }
    } leave{*c};
    dce_setcancelstate(1, nullptr); // known to the threads package, so that a call can be cancelled
    serve(*c);
    return nullptr;
}

// Who is at the other end of a connection, for the limit of connections per peer: the address over TCP, the
// uid over ipc.
std::string peerOf(int fd, bool ipc, const sockaddr_storage &address) {
    if (ipc) {
        ucred cred{};
        socklen_t len = sizeof cred;
        return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? "uid " + std::to_string(cred.uid)
                                                                         : std::string("uid ?");
    }
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    return text;
}

void startConnection(int fd, bool ipc, int stopFd, std::string peer) {
    bool full;
    int frameMillis;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        unsigned &ofPeer = server.peers[peer];
        full = server.threads >= kMaxConnections || ofPeer >= server.limits.peerConnections;
        if (!full) {
            ++server.threads;
            ++ofPeer;
        } else if (ofPeer == 0) {
            server.peers.erase(peer);
        }
        frameMillis = server.limits.frameMillis;
    }
    if (full) {
        refuse(fd, rpc_s_server_too_busy);
        close(fd);
        return;
    }
    statConnections.fetch_add(1, std::memory_order_relaxed);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto *c = new (std::nothrow) Connection{fd, ipc, stopFd, peer, frameMillis};
    pthread_t thread;
    if (c == nullptr || pthread_create(&thread, &attr, connectionThread, c) != 0) {
        delete c;
        close(fd);
        std::lock_guard<std::mutex> hold(server.lock);
        leaveCounts(peer);
    }
    pthread_attr_destroy(&attr);
}

} // namespace

namespace ncl {

bool serverListening() {
    std::lock_guard<std::mutex> hold(server.lock);
    return server.listening && !server.stopping;
}

} // namespace ncl

using ncl::setStatus;

NETCALL_EXPORT void rpc_server_register_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid,
                                           rpc_mgr_epv_t mgr_epv, unsigned32 *status) {
    if (if_spec == nullptr || if_spec->dispatch_table == nullptr) return setStatus(status, rpc_s_invalid_arg);
    if (mgr_type_uuid != nullptr && !ncl::uuidIsNil(*mgr_type_uuid))
        return setStatus(status, rpc_s_invalid_arg);
    if (unsigned32 st = ncl::checkTable(*static_cast<const ncl_if_table_t *>(if_spec->dispatch_table));
        st != rpc_s_ok)
        return setStatus(status, st);
    std::unique_lock<std::shared_mutex> hold(registrationsLock);
    for (Registration &r : registrations)
        if (ncl::uuidEqual(r.ifSpec->id, if_spec->id) && r.ifSpec->vers_major == if_spec->vers_major) {
            r = {if_spec, mgr_epv};
            registrationsChanged.fetch_add(1, std::memory_order_release);
            return setStatus(status, rpc_s_ok);
        }
    registrations.push_back({if_spec, mgr_epv});
    registrationsChanged.fetch_add(1, std::memory_order_release);
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_server_unregister_if(rpc_if_handle_t if_spec, uuid_p_t mgr_type_uuid,
                                             unsigned32 *status) {
    if (if_spec == nullptr) return setStatus(status, rpc_s_invalid_arg);
    if (mgr_type_uuid != nullptr && !ncl::uuidIsNil(*mgr_type_uuid))
        return setStatus(status, rpc_s_invalid_arg);
    std::unique_lock<std::shared_mutex> hold(registrationsLock);
    const size_t before = registrations.size();
    std::erase_if(registrations, [&](const Registration &r) {
        return ncl::uuidEqual(r.ifSpec->id, if_spec->id) && r.ifSpec->vers_major == if_spec->vers_major;
    });
    registrationsChanged.fetch_add(1, std::memory_order_release);
    setStatus(status, registrations.size() != before ? rpc_s_ok : rpc_s_unknown_if);
}

NETCALL_EXPORT void rpc_server_listen(unsigned32 max_calls_exec, unsigned32 *status) {
    const std::vector<ncl::ListenSocket> sockets = ncl::listenSockets();
    if (sockets.empty()) return setStatus(status, rpc_s_no_bindings);
    int stopFd;
    {
        std::lock_guard<std::mutex> hold(server.lock);
        if (server.listening) return setStatus(status, rpc_s_already_listening);
        stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopFd < 0) return setStatus(status, rpc_s_no_memory);
        server.listening = true;
        server.stopping = false;
        server.stopAsked.store(false);
        server.stopFd = stopFd;
        server.maxCalls.store(max_calls_exec == 0 ? kDefaultCalls
                                                  : std::min<unsigned>(max_calls_exec, kMostCalls));
        server.limits = ncl::serverLimits();
        ncl::serverBudget().setLimit(server.limits.bufferedBytes);
    }
    std::vector<pollfd> fds;
    for (const ncl::ListenSocket &s : sockets) {
        fcntl(s.fd, F_SETFL, fcntl(s.fd, F_GETFL) | O_NONBLOCK); // accept never blocks past a stop
        fds.push_back({s.fd, POLLIN, 0});
    }
    fds.push_back({stopFd, POLLIN, 0});
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((fds.back().revents & POLLIN) != 0) break;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if ((fds[i].revents & POLLIN) == 0) continue;
            for (;;) {
                sockaddr_storage address{};
                socklen_t length = sizeof address;
                const int fd = accept4(fds[i].fd, reinterpret_cast<sockaddr *>(&address), &length,
                                       SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (!sockets[i].ipc) {
                    const int on = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                }
                startConnection(fd, sockets[i].ipc, stopFd, peerOf(fd, sockets[i].ipc, address));
            }
        }
    }
    std::unique_lock<std::mutex> hold(server.lock);
    server.stopping = true;
    server.changed.wait(hold, [] { return server.threads == 0; });
    close(stopFd);
    server.stopFd = -1;
    server.listening = false;
    server.stopping = false;
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_mgmt_stop_server_listening(rpc_binding_handle_t binding, unsigned32 *status) {
    if (binding != nullptr) return setStatus(status, rpc_s_invalid_arg);
    std::lock_guard<std::mutex> hold(server.lock);
    if (!server.listening || server.stopping) return setStatus(status, rpc_s_not_listening);
    server.stopping = true;
    server.stopAsked.store(true, std::memory_order_release);
    const uint64_t one = 1;
    (void)!write(server.stopFd, &one, sizeof one);
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void ncl_mgmt_inq_server_stats(ncl_server_stats_t *stats, unsigned32 *status) {
    if (stats == nullptr) return setStatus(status, rpc_s_invalid_arg);
    stats->connections = statConnections.load();
    stats->calls = statCalls.load();
    stats->faults = statFaults.load();
    stats->refused = statRefused.load();
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void rpc_binding_inq_auth_caller(rpc_binding_handle_t binding, unsigned_char_p_t *principal,
                                                ncl_caller_t *caller, unsigned32 *status) {
    if (principal != nullptr) *principal = nullptr;
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    if (!b->callBinding) return setStatus(status, rpc_s_wrong_kind_of_binding);
    if (caller != nullptr) *caller = {b->uid, b->pid, b->authenticated ? 1u : 0u};
    if (!b->authenticated) {
        if (caller != nullptr) *caller = {0xFFFFFFFFu, -1, 0};
        return setStatus(status, rpc_s_binding_has_no_auth);
    }
    if (principal != nullptr) {
        if (b->principal.empty()) b->principal = ncl::systemUserNames().nameOf(b->uid);
        *principal = ncl::dupString(b->principal);
        if (*principal == nullptr) return setStatus(status, rpc_s_no_memory);
    }
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void ncl_binding_inq_caller_stamp(rpc_binding_handle_t binding, ncl_caller_stamp_t *stamp,
                                                 unsigned32 *status) {
    if (stamp != nullptr) *stamp = {};
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) return setStatus(status, rpc_s_invalid_binding);
    if (!b->callBinding) return setStatus(status, rpc_s_wrong_kind_of_binding);
    if (stamp != nullptr && b->authenticated) *stamp = {b->connection};
    setStatus(status, rpc_s_ok);
}

NETCALL_EXPORT void *rpc_sm_allocate(size_t size, unsigned32 *status) {
    void *p = tlsCallMemory != nullptr ? tlsCallMemory->alloc(size) : nullptr;
    setStatus(status, p != nullptr ? rpc_s_ok : rpc_s_no_memory);
    return p;
}

NETCALL_EXPORT void rpc_sm_client_free(void *node) {
    std::free(node);
}
