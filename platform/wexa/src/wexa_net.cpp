// A session's frames over its socket, each read and write bounded by one deadline, and the proof exchange.
// The key lives on the stack of the exchange only and is wiped when it ends.
#include "platform/wexa/wexa_net.h"
#include "platform/wexa/src/wexa_key.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit. Parts of a millisecond are
// dropped: 1.9 ms left gives 1.
int leftMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Waits for the socket to be ready for events until the deadline.
bool ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out anew on each turn, so interrupting signals do not stretch
        // the deadline. An error or hangup on the socket also counts as ready; the recv or send
        // that follows reports it.
        const int n = poll(&p, 1, leftMs(deadline));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// Both try the socket first and wait only when it would block: a frame's bytes are mostly there (or have
// room) already, and a wait before each call would double the calls.
bool readExactly(int fd, uint8_t *to, uint32_t n, Clock::time_point deadline) {
    while (n > 0) {
        const ssize_t got = recv(fd, to, n, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        // The deadline is looked at only when the socket would block, so bytes already there are
        // read even after it has passed.
        if (got < 0 && errno == EAGAIN) {
            if (!ready(fd, POLLIN, deadline)) return false;
            continue;
        }
        // Zero means the peer closed its end; in the middle of a frame that is a failure like any
        // other, and the bytes read so far are of no use.
        if (got <= 0) return false;
        to += got;
        n -= uint32_t(got);
    }
    return true;
}

bool writeAll(int fd, const uint8_t *from, uint32_t n, Clock::time_point deadline) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        const ssize_t put = send(fd, from, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno == EAGAIN) {
            if (!ready(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (put <= 0) return false;
        from += put;
        n -= uint32_t(put);
    }
    return true;
}

// Reads the header alone, learns the whole frame's length from it, then reads exactly the rest, so
// no byte of a following frame is consumed.
uint32_t readFrame(int fd, uint8_t *buffer, uint32_t room, Clock::time_point deadline, WexaFrame *frame) {
    if (room < WEXA_FRAME_HEADER || !readExactly(fd, buffer, WEXA_FRAME_HEADER, deadline))
        return WEXA_NO_SESSION;
    uint32_t need = 0;
    const uint32_t rc = WexaFrame_Parse(buffer, WEXA_FRAME_HEADER, frame, &need);
    // need counts the header too and comes from the peer, so it is held against room before the
    // body is read. With room for the header and 128 bytes, a frame with a body of 200 is refused
    // and its body stays unread on the socket, which is then no longer at a frame's start.
    if (rc == WEXA_FRAME_BAD || need > room) return WEXA_NOT_PROVEN;
    if (rc == WEXA_FRAME_SHORT &&
        !readExactly(fd, buffer + WEXA_FRAME_HEADER, need - WEXA_FRAME_HEADER, deadline))
        return WEXA_NO_SESSION;
    return WexaFrame_Parse(buffer, need, frame, &need) == WEXA_FRAME_OK ? uint32_t(WEXA_OK)
                                                                        : uint32_t(WEXA_NOT_PROVEN);
}

uint32_t writeFrame(int fd, const WexaFrame *frame, Clock::time_point deadline) {
    uint8_t small[WEXA_FRAME_HEADER + 128];
    uint32_t length = 0;
    if (frame->Type == WEXA_FRAME_DATA || frame->Type == WEXA_FRAME_ATTACH) {
        // Kept off the stack for its size. One per thread is enough, since writeAll is done with
        // it before this returns.
        static thread_local uint8_t big[WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY];
        if (WexaFrame_Encode(frame, big, sizeof big, &length) != WEXA_FRAME_OK) return WEXA_NO_SESSION;
        return writeAll(fd, big, length, deadline) ? WEXA_OK : WEXA_NO_SESSION;
    }
    if (WexaFrame_Encode(frame, small, sizeof small, &length) != WEXA_FRAME_OK) return WEXA_NO_SESSION;
    return writeAll(fd, small, length, deadline) ? WEXA_OK : WEXA_NO_SESSION;
}

// Fields the caller does not set go out as zero.
WexaFrame blank(uint8_t type) {
    WexaFrame f;
    std::memset(&f, 0, sizeof f);
    f.Type = type;
    return f;
}

} // namespace

WEXA_EXPORT uint32_t WexaNet_ReadFrame(int Fd, uint8_t *Buffer, uint32_t Room, int TimeoutMs,
                                       WexaFrame *Frame) {
    return readFrame(Fd, Buffer, Room, Clock::now() + std::chrono::milliseconds(TimeoutMs), Frame);
}

WEXA_EXPORT uint32_t WexaNet_WriteFrame(int Fd, const WexaFrame *Frame, int TimeoutMs) {
    return writeFrame(Fd, Frame, Clock::now() + std::chrono::milliseconds(TimeoutMs));
}

// All frames are encoded before the first byte is sent, so one that cannot be encoded means none
// goes out.
WEXA_EXPORT uint32_t WexaNet_WriteFrames(int Fd, const WexaFrame *Frames, uint32_t Count, int TimeoutMs) {
    // On the heap: a thread's static TLS comes out of its stack, which the RPC runtime's call threads keep
    // small.
    if (Count > 3) return WEXA_NO_SESSION;
    size_t room = 0;
    // An upper bound rather than the exact size; the cast keeps the sum from wrapping at 32 bits.
    for (uint32_t i = 0; i < Count; ++i)
        room +=
            WEXA_FRAME_HEADER + 2 * WEXA_FRAME_MAX_TPN + uint64_t(Frames[i].DataLength) + Frames[i].PipLength;
    std::vector<uint8_t> out(room);
    uint32_t used = 0;
    for (uint32_t i = 0; i < Count; ++i) {
        uint32_t length = 0;
        if (room > WEXA_FRAME_MAX_BODY * 4u ||
            WexaFrame_Encode(&Frames[i], out.data() + used, uint32_t(room) - used, &length) != WEXA_FRAME_OK)
            return WEXA_NO_SESSION;
        // Each frame starts where the last one ended: lengths of 40 and 60 put the second at 40
        // and leave used at 100, and only those 100 bytes are sent.
        used += length;
    }
    return writeAll(Fd, out.data(), used, Clock::now() + std::chrono::milliseconds(TimeoutMs))
               ? WEXA_OK
               : WEXA_NO_SESSION;
}

// The starting side of the exchange: hello with its nonce, the partner's challenge with nonce and
// proof, then its own proof. One deadline covers all three frames.
WEXA_EXPORT uint32_t WexaNet_ProveToPartner(int Fd, const WexaProver *Prover, const char *LocalLu,
                                            const char *PartnerLu, int TimeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    wexakey::Wiped key;
    // Fetched before anything is sent, so an unknown partner costs no traffic.
    if (Prover->Key(PartnerLu, key.Bytes) != 0) return WEXA_UNKNOWN_PARTNER;
    WexaFrame hello = blank(WEXA_FRAME_HELLO);
    // The length is checked here because the strcpy below has no bound of its own.
    if (std::strlen(LocalLu) > WEXA_FRAME_MAX_LU || Prover->Nonce(hello.Nonce) != 0) return WEXA_NO_SESSION;
    std::strcpy(hello.Lu, LocalLu);
    if (writeFrame(Fd, &hello, deadline) != WEXA_OK) return WEXA_NO_SESSION;
    uint8_t buffer[WEXA_FRAME_HEADER + 128];
    WexaFrame challenge;
    const uint32_t rc = readFrame(Fd, buffer, sizeof buffer, deadline, &challenge);
    if (rc != WEXA_OK) return rc;
    uint8_t expected[WEXA_FRAME_PROOF];
    // The flag tells the two sides' proofs over the same pair of nonces apart: false for the
    // accepting side's, true for the starting side's. Both ends must agree on it and on the order
    // of the nonces.
    Prover->Proof(key.Bytes, false, hello.Nonce, challenge.Nonce, expected);
    if (challenge.Type != WEXA_FRAME_CHALLENGE || !Prover->Match(expected, challenge.Proof))
        return WEXA_NOT_PROVEN;
    // Sent only once the partner's own proof has matched. WEXA_OK then says that this proof was
    // written, not that the partner accepted it; a refusal shows only later on the session.
    WexaFrame prove = blank(WEXA_FRAME_PROVE);
    Prover->Proof(key.Bytes, true, hello.Nonce, challenge.Nonce, prove.Proof);
    return writeFrame(Fd, &prove, deadline);
}

// The accepting side of the exchange. PartnerLu needs room for WEXA_FRAME_MAX_LU characters and
// the terminator, and stays empty unless the proof holds. With 5000 ms in all, a hello that takes
// 4000 leaves 1000 for the rest.
WEXA_EXPORT uint32_t WexaNet_ProvePartner(int Fd, const WexaProver *Prover, int TimeoutMs, char *PartnerLu) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
    PartnerLu[0] = '\0';
    uint8_t buffer[WEXA_FRAME_HEADER + 128];
    WexaFrame hello;
    uint32_t rc = readFrame(Fd, buffer, sizeof buffer, deadline, &hello);
    if (rc != WEXA_OK) return rc;
    if (hello.Type != WEXA_FRAME_HELLO) return WEXA_NOT_PROVEN;
    wexakey::Wiped key;
    // The name in the hello is only a claim here; it picks the key that the proof must then fit. A
    // name without a key gets the same result as a wrong proof.
    if (Prover->Key(hello.Lu, key.Bytes) != 0) return WEXA_NOT_PROVEN;
    WexaFrame challenge = blank(WEXA_FRAME_CHALLENGE);
    // A new nonce for each exchange, so a proof made for an earlier one does not fit this one.
    if (Prover->Nonce(challenge.Nonce) != 0) return WEXA_NO_SESSION;
    Prover->Proof(key.Bytes, false, hello.Nonce, challenge.Nonce, challenge.Proof);
    if ((rc = writeFrame(Fd, &challenge, deadline)) != WEXA_OK) return rc;
    WexaFrame prove;
    // The buffer is reused for this frame; the nonces needed below are in the hello and challenge
    // structures themselves.
    if ((rc = readFrame(Fd, buffer, sizeof buffer, deadline, &prove)) != WEXA_OK) return rc;
    uint8_t expected[WEXA_FRAME_PROOF];
    Prover->Proof(key.Bytes, true, hello.Nonce, challenge.Nonce, expected);
    if (prove.Type != WEXA_FRAME_PROVE || !Prover->Match(expected, prove.Proof)) return WEXA_NOT_PROVEN;
    std::strcpy(PartnerLu, hello.Lu);
    return WEXA_OK;
}
