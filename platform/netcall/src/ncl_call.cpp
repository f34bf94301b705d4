// Client calls: a binding handle keeps one connection (hello, challenge, bind with the identity proof on TCP)
// and sends its calls on it in turn. A call is sent once: whatever fails after the send ends the call with a
// communication failure and closes the connection, and the next call opens a new one.
#include "ncl_internal.h"

#include "platform/dce/dce.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ncl {

struct Channel {
    std::mutex lock;
    int fd = -1;
    bool ipc = false;
    bool waitsInReceive = false; // blocking, with the receive time-out kCancelPollMillis
    int64_t lastUsed = 0;
    uint32_t nextCallId = 1;
    FrameReader reader;
    std::string out, reply;

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        waitsInReceive = false;
        reader = FrameReader();
    }
};

void closeChannel(ncl_binding *b) {
    if (b->channel != nullptr) {
        b->channel->close();
        delete b->channel;
        b->channel = nullptr;
    }
}

namespace {

constexpr int64_t kReuseMillis = 55000; // below the server's idle limit, so a kept connection is still there
constexpr int kCancelPollMillis = 200;

Channel *channelOf(ncl_binding *b) {
    std::atomic_ref<Channel *> slot(b->channel);
    Channel *c = slot.load(std::memory_order_acquire);
    if (c != nullptr) return c;
    auto *fresh = new Channel;
    if (slot.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;
    return c;
}

// The server closed a kept connection (idle limit, stop): nothing may be waiting on it between calls. Over
// ipc the call's send tells that instead (see sendCall); over TCP a send to a closed connection succeeds.
bool peerGone(const Channel &c) {
    if (c.reader.buffered()) return true;
    if (c.ipc) return false;
    pollfd p{c.fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

unsigned32 readFrame(Channel &c, int64_t deadline, uint16_t expect, uint32_t *status, std::string *payload) {
    uint16_t type;
    const unsigned32 st = c.reader.read(c.fd, deadline, deadline, NCL_FRAME_MAX + 8, &type, status, payload);
    if (st != rpc_s_ok) return st == rpc_s_in_args_too_big ? unsigned32(rpc_s_protocol_error) : st;
    if (type == kFrameReject) return *status != rpc_s_ok ? *status : unsigned32(rpc_s_protocol_error);
    return type == expect ? rpc_s_ok : unsigned32(rpc_s_protocol_error);
}

// The wait for a reply is the receive itself, so that the bytes come with the wake-up: the connected socket
// blocks, for at most kCancelPollMillis a receive. Every other transfer on it passes MSG_DONTWAIT.
bool waitInReceive(int fd) {
    const timeval limit{0, kCancelPollMillis * 1000};
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
           fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// The claim a TCP client makes: its uid with the user's key when the server runs as the same user, else
// the key in its home when it has one, else none. false: no claim.
bool chooseClaim(const Challenge &challenge, BindClaim *bind, std::string *key) {
    if (challenge.uid == geteuid() && userKey(false, key)) {
        bind->flags = kClaimUid;
        return true;
    }
    if (homeKey(key)) {
        bind->flags = kClaimKey;
        keyId(*key, bind->keyId);
        return true;
    }
    return false;
}

unsigned32 open(const ncl_binding &b, Channel &c, int64_t deadline) {
    unsigned32 st = connectBinding(b, std::string(), deadline, &c.fd);
    if (st != rpc_s_ok) return st;
    c.waitsInReceive = waitInReceive(c.fd);
    Hello hello{kWireVersion, {}};
    if (!randomBytes(hello.nonce, sizeof hello.nonce)) return rpc_s_comm_failure;
    if (!sendFrame(c.fd, kFrameHello, 0, encodeHello(hello), deadline)) return rpc_s_comm_failure;
    uint32_t status;
    std::string payload;
    if ((st = readFrame(c, deadline, kFrameChallenge, &status, &payload)) != rpc_s_ok) return st;
    Challenge challenge;
    if (!decodeChallenge(payload, &challenge)) return rpc_s_protocol_error;
    Protseq ps;
    protseqFromName(b.protseq, &ps);
    c.ipc = ps == Protseq::ipc;
    BindClaim bind{kWireVersion, 0, uint32_t(geteuid()), {}, {}};
    std::string key;
    // Over ipc the server reads the peer's credentials; over TCP a key proves the claim, for this
    // connection to the server's endpoint as this client sees it.
    ProofInput in{hello.nonce, challenge.nonce, bind.uid, bind.keyId, std::string()};
    if (!c.ipc && chooseClaim(challenge, &bind, &key)) {
        in.endpoint = serverEndpoint(c.fd, true);
        if (in.endpoint.empty() || !handshakeProof(key, false, in, bind.proof)) bind.flags = 0;
    }
    if (!sendFrame(c.fd, kFrameBind, 0, encodeBind(bind), deadline)) return rpc_s_comm_failure;
    if ((st = readFrame(c, deadline, kFrameBindAck, &status, &payload)) != rpc_s_ok) return st;
    if (status != rpc_s_ok) return status;
    BindAck ack;
    if (!decodeBindAck(payload, &ack)) return rpc_s_protocol_error;
    // A server that says it proved the claim proves itself in turn; one that did not serves this
    // connection as unauthenticated, and nothing of the key went to it.
    if (bind.flags != 0 && ack.flags == kAckProven) {
        unsigned char expected[kMacSize];
        if (!handshakeProof(key, true, in, expected) || !proofMatches(expected, ack.proof))
            st = rpc_s_auth_bad_integrity;
    }
    if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    return st;
}

// Sends the call frame. A kept ipc connection the server has closed refuses the first send with nothing of
// the call gone, so it is opened again and the call sent on the new one.
unsigned32 sendCall(const ncl_binding &b, Channel &c, const std::string &out, int64_t deadline, bool kept) {
    size_t sent = 0;
    if (kept && c.ipc) {
        ssize_t n;
        do
            n = send(c.fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)) {
            c.close();
            if (unsigned32 st = open(b, c, deadline); st != rpc_s_ok) return st;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return rpc_s_comm_failure;
        } else if (n > 0) {
            sent = size_t(n);
        }
    }
    return sendAll(c.fd, out.data() + sent, out.size() - sent, deadline) ? unsigned32(rpc_s_ok)
                                                                         : unsigned32(rpc_s_comm_failure);
}

// Closes the connection unless the call ended cleanly, also when a cancel is raised out of the wait.
struct CloseUnlessDone {
    Channel &c;
    bool done = false;
    ~CloseUnlessDone() {
        if (!done) c.close();
    }
};

// Waits for the reply's first byte before the deadline; a cancellation point every kCancelPollMillis. A
// deadline nearer than that is waited for in poll.
bool awaitReply(Channel &c, int64_t deadline) {
    while (!c.reader.buffered()) {
        int wait = kCancelPollMillis;
        if (deadline >= 0) {
            const int64_t left = deadline - nowMillis();
            if (left <= 0) return false;
            wait = int(std::min<int64_t>(left, wait));
        }
        if (c.waitsInReceive && wait == kCancelPollMillis) {
            const int got = c.reader.receive(c.fd);
            if (got < 0) return false;
            if (got == 0) dce_testcancel();
            continue;
        }
        pollfd p{c.fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
        dce_testcancel();
    }
    return true;
}

unsigned32 callOnChannel(const ncl_binding &b, Channel &c, rpc_if_handle_t ifSpec, unsigned32 opnum,
                         void **args, void *result) {
    const auto &op = static_cast<const ncl_if_table_t *>(ifSpec->dispatch_table)->ops[opnum];
    const int limit = timeoutMillis(b.timeout);
    const int64_t start = nowMillis();
    const int64_t deadline = limit < 0 ? -1 : start + limit;
    // Marshal first: a call the table refuses never opens a connection.
    std::string &out = c.out;
    out.assign(kFrameHeaderSize, '\0');
    const uint32_t callId = c.nextCallId++;
    put32(&out, callId);
    put16(&out, uint16_t(opnum));
    put16(&out, 0);
    out.append(reinterpret_cast<const char *>(&ifSpec->id), sizeof(uuid_t));
    put16(&out, ifSpec->vers_major);
    put16(&out, ifSpec->vers_minor);
    out.append(reinterpret_cast<const char *>(&b.object), sizeof(uuid_t));
    out.append("\x10\0\0\0", 4);
    if (unsigned32 st = marshal(op, ncl_dir_in, args, nullptr, &out, kFrameHeaderSize + kCallHeaderSize);
        st != rpc_s_ok)
        return st;
    if (out.size() - kFrameHeaderSize - kCallHeaderSize > NCL_FRAME_MAX) return rpc_s_in_args_too_big;
    writeFrameHeader(out.data(), kFrameCall, 0, uint32_t(out.size() - kFrameHeaderSize));

    if (c.fd >= 0 && (start - c.lastUsed > kReuseMillis || peerGone(c))) c.close();
    CloseUnlessDone guard{c};
    const bool kept = c.fd >= 0;
    if (!kept)
        if (unsigned32 st = open(b, c, deadline); st != rpc_s_ok) return st;
    if (unsigned32 st = sendCall(b, c, out, deadline, kept); st != rpc_s_ok) return st;
    if (out.capacity() > (1u << 20)) std::string().swap(out);
    if (!awaitReply(c, deadline)) return rpc_s_comm_failure;
    uint32_t status;
    std::string &reply = c.reply;
    if (unsigned32 st = readFrame(c, deadline, kFrameReply, &status, &reply); st != rpc_s_ok)
        return st == rpc_s_protocol_error ? st : unsigned32(rpc_s_comm_failure);
    if (reply.size() < 4 || get32(reinterpret_cast<const unsigned char *>(reply.data())) != callId)
        return rpc_s_protocol_error;
    guard.done = true;
    c.lastUsed = nowMillis();
    if (status != rpc_s_ok) return status; // a fault: the connection stays good
    if (reply.size() < 8) return rpc_s_protocol_error;
    const auto *data = reinterpret_cast<const unsigned char *>(reply.data());
    if ((data[4] & 0x0F) != 0 || data[5] != 0 || (data[4] >> 4) > 1) return rpc_s_unsupported_type;
    const unsigned32 st = unmarshalReply(op, data + 8, reply.size() - 8, (data[4] >> 4) == 0, args, result);
    if (reply.capacity() > (1u << 20)) std::string().swap(reply);
    return st;
}

[[noreturn]] void raiseStatus(unsigned32 status) {
    EXCEPTION *e = dce_exception_for_status(status);
    if (e == nullptr) {
        static thread_local EXCEPTION fault; // a manager's own status: caught by value
        exc_init_status(&fault, status);
        e = &fault;
    }
    exc_raise(e);
}

} // namespace

} // namespace ncl

NETCALL_EXPORT void ncl_call(rpc_binding_handle_t binding, rpc_if_handle_t if_spec, unsigned32 opnum,
                             void **args, void *result) {
    ncl_binding *b = ncl::checkBinding(binding);
    if (b == nullptr) ncl::raiseStatus(rpc_s_invalid_binding);
    if (b->callBinding) ncl::raiseStatus(rpc_s_wrong_kind_of_binding);
    if (if_spec == nullptr || if_spec->dispatch_table == nullptr) ncl::raiseStatus(rpc_s_invalid_arg);
    if (opnum >= static_cast<const ncl_if_table_t *>(if_spec->dispatch_table)->op_count)
        ncl::raiseStatus(rpc_s_op_rng_error);
    ncl::Channel *c = ncl::channelOf(b);
    int oldType = 0;
    _pthread_setcanceltype(0, &oldType);
    struct RestoreType {
        int type;
        ~RestoreType() { _pthread_setcanceltype(type, nullptr); }
    } restore{oldType};
    unsigned32 st;
    {
        std::lock_guard<std::mutex> hold(c->lock);
        st = ncl::callOnChannel(*b, *c, if_spec, opnum, args, result);
    }
    // A lost connection before the call went out, a time-out and a broken reply are one thing to the caller.
    if (st == rpc_s_connect_timed_out) st = rpc_s_comm_failure;
    if (st != rpc_s_ok) ncl::raiseStatus(st);
}
