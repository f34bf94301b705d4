// The verbs as every process calls them: carried out here when the engine runs in this process, else sent
// over the region's channel on this thread's own connection, which blocks for the answer within a deadline.
// Abstract names are public and anyone may bind one first, so the client too checks that the listener
// runs as this process's user before it sends anything.
#include "platform/lurt/lurt.h"
#include "platform/lurt/src/lurt_frame.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// Once ComLU_LU0Terminate sets this, nothing here clears it, and call() tests it before it looks
// for an engine or a channel. It holds for the whole process, while the channel below belongs to
// one thread.
std::atomic<bool> terminated{false};

// Owns its socket: Fd is -1 when there is none, so drop() may be called again at no cost, and a
// thread that ends closes its connection through the destructor.
struct Channel {
    int Fd = -1;
    std::string Name; // the channel it reaches: a process's region is named again only in tests
    ~Channel() { drop(); }
    void drop() {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
    }
};
// One connection per thread means at most one request is outstanding on a socket, so the next
// reply read is the answer to the request just sent, with no lock and no request number.
thread_local Channel channel;

// Keeps an open connection as long as the channel's name is unchanged, without probing the other
// end. A listener that has gone away shows only when call() fails to send.
bool connectChannel() {
    const std::string name = luRT_ChannelName();
    if (channel.Fd >= 0 && channel.Name == name) return true;
    channel.drop();
    if (name.empty()) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    // The length counts for an abstract name, since the kernel takes every byte within it as part
    // of the name: connect must get this value and not sizeof addr.
    const socklen_t len = luRT_ChannelAddress(name, &addr);
    ucred cred{};
    socklen_t clen = sizeof cred;
    // For a connected stream socket SO_PEERCRED gives the credentials the listening side had when
    // it called listen(). Fd is stored only after this check, so no request can go to a listener
    // of another user.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 || cred.uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    channel.Fd = fd;
    channel.Name = name;
    return true;
}

// The verb's answer: carried out here, or over the channel; waitSeconds is how long the verb itself may
// wait for its partner, on top of the channel's own bound.
uint32_t call(LuRTRequest &rq, LuRTReply &rp, int32_t waitSeconds = 0) {
    rq.Magic = LURT_MAGIC;
    // The verbs copy rp.Out to their caller whatever the code is, so a call that ends before any
    // answer hands back zeros: an allocate answered LURT_NOT_STARTED stores 0 as the conversation.
    std::memset(&rp, 0, sizeof rp);
    if (terminated.load()) return LURT_NOT_STARTED;
    // In the engine's own process the verb runs directly on the caller's thread: no socket is
    // used, and neither the deadline nor waitSeconds applies.
    if (luRT_EngineHere()) {
        luRT_EngineDo(rq, rp, int(::getpid()));
        return rp.Code;
    }
    // One absolute deadline covers both send attempts and the answer, so a retry gains no time. A
    // receive with timeout 60 gets 90 seconds in all; zero or a negative value leaves the bare 30.
    // Widening to 64 bits before the multiplication keeps a large timeout from overflowing.
    const int64_t deadline = luRT_NowMs() + 30000 + int64_t(waitSeconds > 0 ? waitSeconds : 0) * 1000;
    // A channel to a listener that has ended since refuses the send: the verb goes to the one that runs now.
    bool sent = false;
    // The second attempt happens only after a failed send. A request that went out whole is never
    // repeated, because the listener may have carried it out already and a verb such as send or
    // allocate would then take effect twice.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!connectChannel()) return LURT_NOT_STARTED;
        sent = luRT_Transfer(channel.Fd, &rq, sizeof rq, true, deadline);
        // Dropping the socket makes connectChannel() open a new one on the next pass instead of
        // returning the dead one again.
        if (!sent) channel.drop();
    }
    if (!sent) return LURT_LISTENER_GONE;
    if (!luRT_Transfer(channel.Fd, &rp, sizeof rp, false, deadline)) {
        // Tells a deadline that ran out from a connection that ended early, as the transfer
        // reports both as false.
        const bool late = luRT_NowMs() >= deadline;
        channel.drop(); // an answer that comes later must not be read as the next verb's
        if (late) return LURT_TIMED_OUT;
        // Ended unanswered: by a stop when no listener takes a channel any more.
        return connectChannel() ? LURT_LISTENER_GONE : LURT_NOT_STARTED;
    }
    // A reply without the mark means the stream is out of step, so the connection goes too and the
    // next verb starts on a new one.
    if (rp.Magic != LURT_MAGIC) {
        channel.drop();
        return LURT_MALFORMED;
    }
    return rp.Code;
}

// Copies exactly 8 bytes with no terminator, after the check. A null appl is for the verbs that
// name a node alone and leaves Name2 as the zeros of the fresh request.
bool names(LuRTRequest &rq, const char *node, const char *appl) {
    if (!luRT_NameOk(node) || (appl != nullptr && !luRT_NameOk(appl))) return false;
    std::memcpy(rq.Name1, node, 8);
    if (appl != nullptr) std::memcpy(rq.Name2, appl, 8);
    return true;
}

// Buffers travel as 32-bit addresses: 0xFFFFFFFF still fits, 0x100000000 is refused. A null
// pointer passes as 0.
bool address(const void *p, uint32_t *out) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if (a > 0xFFFFFFFFu) return false;
    *out = uint32_t(a);
    return true;
}

// Lets a caller pass null for a result it does not want.
void put(uint32_t *out, uint32_t v) {
    if (out != nullptr) *out = v;
}

// Bad names are refused before call(), so they answer LURT_BAD_ARGUMENT even when the client is
// terminated or no listener runs.
uint32_t byNames(uint16_t op, const char *node, const char *appl) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = op;
    if (!names(rq, node, appl)) return LURT_BAD_ARGUMENT;
    return call(rq, rp);
}

// The conversation number is not checked on this side; it goes to the engine as given.
uint32_t byConv(uint16_t op, uint32_t convid) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = op;
    rq.Arg[0] = convid;
    return call(rq, rp);
}

} // namespace

uint32_t luRT_ClientShutdown(uint32_t request) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_SHUTDOWN;
    rq.Arg[0] = request;
    return call(rq, rp);
}

uint32_t ComLU_LU0AddConnection(void *, const char *node, const char *appl, int32_t contention,
                                int32_t initialData, int32_t stsn, int32_t unsolData, int32_t unsolDataCk) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_ADD_CONN;
    if (!names(rq, node, appl)) return LURT_BAD_ARGUMENT;
    // Signed arguments cross as their bit pattern, so -1 travels as 0xFFFFFFFF.
    rq.Arg[0] = uint32_t(contention);
    rq.Arg[1] = uint32_t(initialData);
    rq.Arg[2] = uint32_t(stsn);
    rq.Arg[3] = uint32_t(unsolData);
    rq.Arg[4] = uint32_t(unsolDataCk);
    return call(rq, rp);
}

uint32_t ComLU_LU0AcquireConnection(void *, const char *node, const char *appl) {
    return byNames(LUOP_ACQUIRE_CONN, node, appl);
}
uint32_t ComLU_LU0ReleaseConnection(void *, const char *node, const char *appl) {
    return byNames(LUOP_RELEASE_CONN, node, appl);
}
uint32_t ComLU_LU0DeleteConnection(void *, const char *node, const char *appl) {
    return byNames(LUOP_DELETE_CONN, node, appl);
}
uint32_t ComLU_LU0AcquireNode(void *, const char *node) {
    return byNames(LUOP_ACQUIRE_NODE, node, nullptr);
}
uint32_t ComLU_LU0ReleaseNode(void *, const char *node) {
    return byNames(LUOP_RELEASE_NODE, node, nullptr);
}
uint32_t ComLU_LU0DeleteNode(void *, const char *node) {
    return byNames(LUOP_DELETE_NODE, node, nullptr);
}

uint32_t ComLU_LU0Allocate(void *, const char *node, const char *appl, uint32_t *convid, uint32_t *seqNumIn,
                           uint32_t *seqNumOut, uint32_t *sessnStatus) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_ALLOCATE;
    // convid is the one result that must be given: without it the caller could not name the new
    // conversation to free it. The test comes before the call, so nothing is allocated in that
    // case.
    if (!names(rq, node, appl) || convid == nullptr) return LURT_BAD_ARGUMENT;
    const uint32_t rc = call(rq, rp);
    put(convid, rp.Out[0]);
    put(seqNumIn, rp.Out[1]);
    put(seqNumOut, rp.Out[2]);
    put(sessnStatus, rp.Out[3]);
    return rc;
}

uint32_t ComLU_LU0Free(void *, uint32_t convid) {
    return byConv(LUOP_FREE, convid);
}
uint32_t ComLU_LU0ForcePurge(void *, uint32_t convid) {
    return byConv(LUOP_FORCE_PURGE, convid);
}
uint32_t ComLU_LU0CancelStart(void *, uint32_t convid) {
    return byConv(LUOP_CANCEL_START, convid);
}
uint32_t ComLU_LU0Purge(void *, uint32_t convid) {
    return byConv(LUOP_PURGE, convid);
}

uint32_t ComLU_LU0Start(void *, uint32_t convid, int32_t timeout) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_START;
    rq.Arg[0] = convid;
    // This time-out is only data for the engine and does not lengthen the call's deadline, unlike
    // that of a receive: the verb does not wait for the partner's data, whose arrival a callback
    // reports.
    rq.Arg[1] = uint32_t(timeout);
    return call(rq, rp);
}

uint32_t ComLU_LU0Send(void *, uint32_t convid, const void *buffer, uint32_t length, int32_t invite,
                       int32_t fmh, uint32_t *seqNumIn, uint32_t *seqNumOut) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_SEND;
    rq.Arg[0] = convid;
    // Only the address and length are sent, not the data, so the buffer must stay valid and
    // unchanged while the call runs.
    if (!address(buffer, &rq.Arg[1])) return LURT_BAD_ARGUMENT;
    rq.Arg[2] = length;
    rq.Arg[3] = uint32_t(invite);
    rq.Arg[4] = uint32_t(fmh);
    const uint32_t rc = call(rq, rp);
    put(seqNumIn, rp.Out[0]);
    put(seqNumOut, rp.Out[1]);
    return rc;
}

uint32_t ComLU_LU0Receive(void *, uint32_t convid, int32_t mode, uint32_t *endStatus, uint32_t *fmhStatus,
                          void *buffer, uint32_t maxFLength, uint32_t *length, uint32_t *remFLength,
                          uint32_t *respStatus, uint32_t *seqNumIn, uint32_t *seqNumOut, int32_t timeout) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_RECEIVE;
    rq.Arg[0] = convid;
    rq.Arg[1] = uint32_t(mode);
    if (!address(buffer, &rq.Arg[2])) return LURT_BAD_ARGUMENT;
    rq.Arg[3] = maxFLength;
    rq.Arg[4] = uint32_t(timeout);
    // The time-out is used twice: the engine gets it in Arg[4], and call() adds it to the deadline
    // so that the channel does not give up before the receive itself does.
    const uint32_t rc = call(rq, rp, timeout);
    put(endStatus, rp.Out[0]);
    put(fmhStatus, rp.Out[1]);
    put(length, rp.Out[2]);
    put(remFLength, rp.Out[3]);
    put(respStatus, rp.Out[4]);
    put(seqNumIn, rp.Out[5]);
    put(seqNumOut, rp.Out[6]);
    return rc;
}

uint32_t ComLU_LU0Issue(void *, uint32_t convid, int32_t control, uint32_t senseData, int32_t value) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_ISSUE;
    rq.Arg[0] = convid;
    rq.Arg[1] = uint32_t(control);
    rq.Arg[2] = senseData;
    rq.Arg[3] = uint32_t(value);
    return call(rq, rp);
}

uint32_t ComLU_LU0ExtractConv(void *, uint32_t convid, uint32_t *senseData) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_EXTRACT_CONV;
    rq.Arg[0] = convid;
    const uint32_t rc = call(rq, rp);
    put(senseData, rp.Out[0]);
    return rc;
}

uint32_t ComLU_LU0ExtractSTSN(void *, uint32_t convid, uint32_t *seqNumIn, uint32_t *seqNumOut,
                              uint32_t *stsnStatus) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_EXTRACT_STSN;
    rq.Arg[0] = convid;
    const uint32_t rc = call(rq, rp);
    put(seqNumIn, rp.Out[0]);
    put(seqNumOut, rp.Out[1]);
    put(stsnStatus, rp.Out[2]);
    return rc;
}

uint32_t ComLU_LU0Terminate(void *) {
    // The flag stops every thread's later verbs, but drop() closes only the calling thread's
    // socket; those of other threads stay open until they drop them or end.
    terminated.store(true);
    channel.drop();
    return LURT_OK;
}

uint32_t ComLU_LU0Dump(void *, const char *name1, const char *name2, void *buffer, uint32_t size,
                       uint32_t *length, void **address_) {
    LuRTRequest rq{};
    LuRTReply rp{};
    rq.Op = LUOP_DUMP;
    if (!names(rq, name1, name2) || !address(buffer, &rq.Arg[0])) return LURT_BAD_ARGUMENT;
    rq.Arg[1] = size;
    const uint32_t rc = call(rq, rp);
    put(length, rp.Out[0]);
    // On success this is the caller's own buffer, not new storage to be freed; on failure it is
    // null. The parameter's trailing underscore keeps it from hiding the address() helper called
    // above.
    if (address_ != nullptr) *address_ = rc == LURT_OK ? buffer : nullptr;
    return rc;
}
