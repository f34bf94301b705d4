// The conversations over sessions with a partner's executive: one TCP session per conversation at a time
// (one that ended cleanly with its unit of work is kept for the next, wexa_keep.h), the turn
// passed with the frames, a partner's indications delivered as the verbs' statuses. Each conversation is
// used by one task's thread at a time; the table is under its own mutex, a conversation's socket under
// none. A frame from the partner is outside input: WexaNet_ReadFrame checks it before it is looked at.
#include "platform/wexa/src/wexa_session.h"
#include "platform/wexa/src/wexa_outcomes.h"
#include "platform/wexa/src/wexa_handover.h"
#include "platform/wexa/src/wexa_keep.h"
#include "platform/wexa/src/wexa_sync.h"

#include "platform/wexa/wexa_net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace wexasession;

enum : uint32_t {
    ST_RESET = 0x0001,
    ST_SEND = 0x0002,
    ST_RECEIVE = 0x0004,
    ST_CONFIRM_RECEIVE = 0x0020,
    ST_CONFIRM_SEND = 0x0040,
    ST_CONFIRM_FREE = 0x0080,
    ST_FREE = 0x0800,
    WD_NONE = 1,
    WD_COMPLETE = 2,
    WD_INCOMPLETE = 3,
    WC_NONE = 5,
    WC_SEND = 6,
    WC_CONFIRM = 7,
    WC_CONFIRM_SEND = 8,
    WC_CONFIRM_FREE = 9,
    WC_SYNCPOINT = 10,
    WC_SYNCPOINT_FREE = 12,
    WC_FREE = 13,
    SYNCPOINT = 3,
};
constexpr int WRITE_MS = 30000;
constexpr int FRAME_MS = 30000; // the rest of a frame once its first byte is there
constexpr uint32_t ROOM = WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY;
constexpr int QUERY_MS = 10000;  // a subordinate's question to its coordinator, each step
constexpr int DECIDE_MS = 60000; // the subordinate's acknowledgement of a commit it was told: its commit

struct Conv {
    int Fd = -1;
    uint32_t State = ST_RESET;
    uint32_t SyncLevel = 1;      // the attribute record's form: 1 none, 2 confirm, 3 syncpoint
    bool Allocated = false;      // this side allocated it (at sync level syncpoint: coordinates the commit)
    bool EndAtSyncpoint = false; // deallocated at syncpoint: the prepare ends it
    bool PreparedLast = false;   // the prepare sent ended it
    bool Asked = false;          // the partner asked this side to prepare AskedUow
    bool AskedLast = false;      // and the conversation ends with it
    std::string AskedUow;
    // Accepted: the unit of work whose commit's acknowledgement the session carried last, its note "K"
    // still owed; the coordinator's commit of a later one on the session shows that it read it.
    std::string Owed;
    std::string Local, Partner, Tpn;
    bool Keepable = false; // allocated: Kept names the pool its session goes back to
    wexakeep::Key Kept;
    std::string Home;    // handed over: the handover socket of the executive its session goes back to
    bool Marked = false; // handed over at sync level syncpoint, its partner proven with the key of Mark
    uint8_t Mark[WEXA_FRAME_PROOF] = {};
    bool Rts = false;         // the partner asked for the turn
    bool TurnPending = false; // the last record came with the turn: the next receive gives it
    bool Held = false;        // Frame is read and not yet given
    bool Buffered = false;    // the last record sent waits in Out, so that the turn or an end can go with it
    std::vector<uint8_t> Out;
    // A kept session's attach waits for the first frame after it: one send wakes the partner once.
    bool AttachWaits = false;
    WexaFrame Attach{};
    std::vector<uint8_t> AttachPips;
    WexaFrame Frame{};
    // Not zeroed: a frame is parsed only as far as it was read, and each unit of work makes a conversation.
    std::unique_ptr<uint8_t[]> Buffer = std::make_unique_for_overwrite<uint8_t[]>(ROOM);
    ~Conv() {
        if (Fd >= 0) close(Fd);
    }
};

struct Table {
    std::mutex Lock;
    std::map<uint32_t, std::shared_ptr<Conv>> Convs;
};

Table &table() {
    static Table *t = new Table; // lives past static destruction: threads may call at process end
    return *t;
}

std::shared_ptr<Conv> find(uint32_t conversation) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    const auto it = t.Convs.find(conversation);
    return it != t.Convs.end() ? it->second : nullptr;
}

WexaFrame blank(uint8_t type, uint32_t conversation) {
    WexaFrame f;
    std::memset(&f, 0, sizeof f);
    f.Type = type;
    f.Conversation = conversation;
    return f;
}

// The session is gone: the socket closed, the conversation reset, the status to give.
uint32_t lost(Conv &c, uint32_t status = CONN_FAILED) {
    if (c.Fd >= 0) close(c.Fd);
    c.Fd = -1;
    c.State = ST_RESET;
    c.Held = false;
    c.Buffered = false;
    c.AttachWaits = false;
    return status;
}

// The attach that waits, taken to be written.
WexaFrame waitingAttach(Conv &c) {
    WexaFrame f = c.Attach;
    f.Pips = c.AttachPips.empty() ? nullptr : c.AttachPips.data();
    c.AttachWaits = false;
    return f;
}

// Writes f, after the attach and the record that wait when there are: all with one send.
uint32_t put(Conv &c, const WexaFrame &f) {
    if (c.Fd < 0) return CONN_FAILED;
    WexaFrame frames[3];
    uint32_t n = 0;
    if (c.AttachWaits) frames[n++] = waitingAttach(c);
    if (c.Buffered) {
        frames[n] = blank(WEXA_FRAME_DATA, 0);
        frames[n].DataLength = uint32_t(c.Out.size());
        frames[n++].Data = c.Out.data();
        c.Buffered = false;
    }
    frames[n++] = f;
    return WexaNet_WriteFrames(c.Fd, frames, n, WRITE_MS) == WEXA_OK ? WEXA_OK : lost(c);
}

// Writes the record that waits, with flags (the turn), or only the flags' frame when none waits and
// always is set.
uint32_t putRecord(Conv &c, uint8_t flags, bool always) {
    if (!c.Buffered && !always) return WEXA_OK;
    WexaFrame f = blank(WEXA_FRAME_DATA, 0);
    f.Flags = flags;
    if (c.Buffered) {
        f.DataLength = uint32_t(c.Out.size());
        f.Data = c.Out.data();
    }
    c.Buffered = false;
    return put(c, f);
}

uint32_t putSimple(Conv &c, uint8_t type, uint8_t flags = 0, uint32_t code = 0) {
    WexaFrame f = blank(type, 0);
    f.Flags = flags;
    f.Code = code;
    return put(c, f);
}

bool readable(int fd, int timeoutMs) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, timeoutMs);
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// The next frame: the one held, or one read (waiting for it when wait, else only when bytes are there).
// NOTHING when none is there yet; a failed session otherwise.
uint32_t next(Conv &c, bool wait) {
    if (c.Held) return WEXA_OK;
    if (c.Fd < 0) return CONN_FAILED;
    if (!readable(c.Fd, wait ? -1 : 0)) return wait ? lost(c) : NOTHING;
    if (WexaNet_ReadFrame(c.Fd, c.Buffer.get(), ROOM, FRAME_MS, &c.Frame) != WEXA_OK) return lost(c);
    c.Held = true;
    return WEXA_OK;
}

// The status a partner's deallocate gives; the session ends with it.
uint32_t deallocated(Conv &c) {
    const WexaFrame &f = c.Frame;
    c.Held = false;
    if (f.Flags == WEXA_DEALLOCATE_NORMAL) {
        if (c.Fd >= 0) close(c.Fd);
        c.Fd = -1;
        c.State = ST_FREE;
        return DEALLOC_NORMAL;
    }
    if (f.Flags == WEXA_DEALLOCATE_ABEND) return lost(c, DEALLOC_ABEND);
    // A failure's reason is one of the few an executive gives; anything else is the session's failure.
    switch (f.Code) {
    case TP_RETRY:
    case TPN_UNKNOWN:
    case NOT_SUPPORTED:
    case CONN_FAILED:
        return lost(c, f.Code);
    default:
        return lost(c);
    }
}

// What the partner sends to the side that holds the turn (until: the frame that ends the wait, a confirm's
// answer). A request for the turn is kept; an error report takes the turn from this side; data and
// confirms sent before the partner saw this side's error are purged. wait: read until that frame comes,
// else only what is there (0 when nothing is left).
uint32_t sendSide(Conv &c, bool wait, uint8_t until) {
    for (;;) {
        const uint32_t rc = next(c, wait);
        if (rc == NOTHING) return WEXA_OK;
        if (rc != WEXA_OK) return rc;
        c.Held = false;
        if (c.Frame.Type == until) return WEXA_OK;
        switch (c.Frame.Type) {
        case WEXA_FRAME_REQUEST_TO_SEND:
            c.Rts = true;
            break;
        case WEXA_FRAME_SEND_ERROR:
            c.State = ST_RECEIVE;
            return PROGRAM_ERROR;
        case WEXA_FRAME_DEALLOCATE:
            c.Held = true;
            return deallocated(c);
        case WEXA_FRAME_DATA:
        case WEXA_FRAME_CONFIRM:
            break;
        default:
            return lost(c);
        }
    }
}

// The conversation ended with its unit of work. When it ended cleanly (both sides are done with it and
// nothing is owed on it) the session is kept for the next conversation, else it is closed. One given back
// names the acknowledgement whose note is owed, for the next conversation on it.
void ended(Conv &c, bool clean) {
    const int fd = c.Fd;
    clean = clean && !c.Held && !c.Buffered;
    c.Fd = -1;
    c.State = ST_FREE;
    c.Held = false;
    c.Buffered = false;
    c.AttachWaits = false; // never sent: the partner saw nothing of this conversation
    // Nothing is read on it again (no descriptor): its buffers go now, as the conversation itself stays
    // known by its id until the region destroys it.
    c.Buffer.reset();
    std::vector<uint8_t>().swap(c.Out);
    std::vector<uint8_t>().swap(c.AttachPips);
    if (fd < 0) return;
    if (clean && c.Allocated && c.Keepable) {
        wexakeep::keep(c.Kept, fd);
    } else if (clean && !c.Allocated && c.Marked &&
               wexahandover::hold(fd, c.Partner, c.Mark, c.Owed, c.Home)) {
        // held in this process for the partner's next attach
    } else if (clean && !c.Allocated && !c.Home.empty()) {
        wexakeep::giveBack(c.Home, fd, c.Owed);
    } else {
        close(fd);
    }
    wexaoutcome::spareAhead(); // the next commit's note of its acknowledgement takes it
}

WexaFrame uowFrame(uint8_t type, const std::string &uow, uint8_t flags) {
    WexaFrame f = blank(type, 0);
    f.Flags = flags;
    f.UowLength = uint8_t(std::min<size_t>(uow.size(), WEXA_FRAME_MAX_UOW));
    std::memcpy(f.Uow, uow.data(), f.UowLength);
    return f;
}

bool names(const WexaFrame &f, const std::string &uow) {
    return f.UowLength == uow.size() && std::memcmp(f.Uow, uow.data(), uow.size()) == 0;
}

// The partner's answer of type to a frame about uow: the flags it carries. A request for the turn is kept,
// the partner's end given as its status; anything else ends the session.
uint32_t awaitUow(Conv &c, uint8_t type, const std::string &uow, uint8_t *flags) {
    for (;;) {
        if (const uint32_t rc = next(c, true)) return rc;
        c.Held = false;
        const WexaFrame &f = c.Frame;
        if (f.Type == type && names(f, uow)) {
            *flags = f.Flags;
            return WEXA_OK;
        }
        if (f.Type == WEXA_FRAME_REQUEST_TO_SEND) {
            c.Rts = true;
            continue;
        }
        if (f.Type == WEXA_FRAME_DEALLOCATE) {
            c.Held = true;
            return deallocated(c);
        }
        return lost(c);
    }
}

uint32_t drain(Conv &c) {
    return sendSide(c, false, 0);
}

// After a confirm was sent: the partner's answer.
uint32_t awaitConfirmed(Conv &c) {
    return sendSide(c, true, WEXA_FRAME_CONFIRMED);
}

uint32_t takeRts(Conv &c, uint32_t *requestToSend) {
    if (requestToSend != nullptr) *requestToSend = c.Rts ? 1 : 0;
    c.Rts = false;
    return WEXA_OK;
}

// Gives the turn with the record that waits, or with the record given (then after the one that waits).
uint32_t giveTurn(Conv &c, uint32_t length, const void *data) {
    uint32_t rc = WEXA_OK;
    if (length == 0) {
        rc = putRecord(c, WEXA_DATA_TURN, true);
    } else {
        WexaFrame f = blank(WEXA_FRAME_DATA, 0);
        f.Flags = WEXA_DATA_TURN;
        f.DataLength = length;
        f.Data = static_cast<const uint8_t *>(data);
        rc = put(c, f);
    }
    if (rc == WEXA_OK) c.State = ST_RECEIVE;
    return rc;
}

void clear(uint32_t *received, uint32_t *requestToSend, uint32_t *dataIndicator, uint32_t *controlIndicator) {
    for (uint32_t *w : {received, requestToSend, dataIndicator, controlIndicator})
        if (w != nullptr) *w = 0;
}

void indicate(uint32_t *dataIndicator, uint32_t wd, uint32_t *controlIndicator, uint32_t wc) {
    if (dataIndicator != nullptr) *dataIndicator = wd;
    if (controlIndicator != nullptr) *controlIndicator = wc;
}

uint32_t receiveOn(Conv &c, uint32_t maxLength, uint32_t options, void *data, uint32_t *received,
                   uint32_t *dataIndicator, uint32_t *controlIndicator) {
    indicate(dataIndicator, WD_NONE, controlIndicator, WC_NONE);
    if (c.State == ST_SEND) {
        // An end the partner sent meanwhile is read before the turn is written after it.
        if (const uint32_t rc = drain(c)) return rc;
        if (const uint32_t rc = giveTurn(c, 0, nullptr)) return rc;
    }
    if (c.State != ST_RECEIVE) return STATE_CHECK;
    if (c.TurnPending) {
        c.TurnPending = false;
        c.State = ST_SEND;
        indicate(dataIndicator, WD_NONE, controlIndicator, WC_SEND);
        return WEXA_OK;
    }
    const bool atOnce = (options & 4) != 0;
    for (;;) {
        const uint32_t rc = next(c, !atOnce);
        if (rc != WEXA_OK) return rc;
        WexaFrame &f = c.Frame;
        switch (f.Type) {
        case WEXA_FRAME_DATA:
            if (f.DataLength == 0) {
                c.Held = false;
                if ((f.Flags & WEXA_DATA_TURN) == 0) continue;
                c.State = ST_SEND;
                indicate(dataIndicator, WD_NONE, controlIndicator, WC_SEND);
                return WEXA_OK;
            }
            if (maxLength == 0 || data == nullptr) return NOTHING; // a look-ahead leaves a record
            if (f.DataLength > maxLength) {
                std::memcpy(data, f.Data, maxLength);
                f.Data += maxLength;
                f.DataLength -= maxLength;
                if (received != nullptr) *received = maxLength;
                indicate(dataIndicator, WD_INCOMPLETE, controlIndicator, WC_NONE);
                return WEXA_OK;
            }
            std::memcpy(data, f.Data, f.DataLength);
            if (received != nullptr) *received = f.DataLength;
            c.Held = false;
            c.TurnPending = (f.Flags & WEXA_DATA_TURN) != 0;
            indicate(dataIndicator, WD_COMPLETE, controlIndicator, WC_NONE);
            return WEXA_OK;
        case WEXA_FRAME_CONFIRM:
            c.Held = false;
            if (f.Flags == WEXA_CONFIRM_LAST) {
                c.State = ST_CONFIRM_FREE;
                indicate(dataIndicator, WD_NONE, controlIndicator, WC_CONFIRM_FREE);
            } else if (f.Flags == WEXA_CONFIRM_TURN) {
                c.State = ST_CONFIRM_SEND;
                indicate(dataIndicator, WD_NONE, controlIndicator, WC_CONFIRM_SEND);
            } else {
                c.State = ST_CONFIRM_RECEIVE;
                indicate(dataIndicator, WD_NONE, controlIndicator, WC_CONFIRM);
            }
            return WEXA_OK;
        case WEXA_FRAME_SEND_ERROR:
            c.Held = false;
            return PROGRAM_ERROR;
        case WEXA_FRAME_DEALLOCATE: {
            const uint32_t status = deallocated(c);
            if (status == DEALLOC_NORMAL) indicate(dataIndicator, WD_NONE, controlIndicator, WC_FREE);
            return status;
        }
        case WEXA_FRAME_REQUEST_TO_SEND:
            c.Held = false; // sent before the partner saw the turn given
            continue;
        case WEXA_FRAME_PREPARE:
            // Only the side that allocated a conversation of sync level syncpoint asks for the prepare.
            c.Held = false;
            if (c.SyncLevel != SYNCPOINT || c.Allocated) return lost(c);
            c.Asked = true;
            c.AskedLast = (f.Flags & WEXA_PREPARE_LAST) != 0;
            c.AskedUow.assign(reinterpret_cast<const char *>(f.Uow), f.UowLength);
            indicate(dataIndicator, WD_NONE, controlIndicator,
                     c.AskedLast ? WC_SYNCPOINT_FREE : WC_SYNCPOINT);
            return WEXA_OK;
        case WEXA_FRAME_COMMIT:
            // Unasked, only a backout can come: the partner's unit of work was backed out.
            c.Held = false;
            if (c.SyncLevel != SYNCPOINT || c.Allocated || f.Flags != WEXA_COMMIT_BACKOUT) return lost(c);
            return WEXA_ROLLED_BACK;
        default:
            return lost(c);
        }
    }
}

// A connection to address:port within timeoutMs, or -1.
int connectTo(const std::string &address, uint16_t port, int timeoutMs) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.empty() ? "127.0.0.1" : address.c_str(), &a.sin_addr) != 1) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            socklen_t n = sizeof error;
            error = poll(&p, 1, timeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &n) == 0
                        ? error
                        : ETIMEDOUT;
        }
        if (error != 0) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    wexasession::keepAlive(fd);
    return fd;
}

const WexaProver *&prover() {
    static const WexaProver *p = nullptr;
    return p;
}

void add(uint32_t conversation, std::shared_ptr<Conv> c) {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    t.Convs[conversation] = std::move(c);
}

} // namespace

WEXA_EXPORT void WexaNet_SetProver(const WexaProver *Prover) {
    prover() = Prover;
}

namespace wexasession {

void keepAlive(int fd) {
    const int on = 1, idle = 10, interval = 5, count = 3;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool has(uint32_t conversation) {
    return find(conversation) != nullptr;
}

size_t open() {
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    size_t n = 0;
    for (const auto &[id, c] : t.Convs)
        n += c->Fd >= 0 ? 1 : 0;
    return n;
}

uint32_t allocate(uint32_t conversation, const std::string &address, uint16_t port, const char *partnerLu,
                  const char *localLu, const char *tpn, uint32_t syncLevel, int timeoutSeconds,
                  int32_t pipCount, const wexa_PipItem *pips) {
    const WexaProver *p = prover();
    if (p == nullptr) return WEXA_NO_SESSION;
    if (syncLevel < 1 || syncLevel > SYNCPOINT) return NOT_SUPPORTED;
    if (pipCount < 0 || pipCount > int32_t(WEXA_FRAME_MAX_PIPS) || (pipCount > 0 && pips == nullptr) ||
        std::strlen(tpn) > WEXA_FRAME_MAX_TPN || std::strlen(localLu) > WEXA_FRAME_MAX_LU)
        return INVALID_PARAMETER;
    std::vector<uint8_t> items;
    for (int32_t i = 0; i < pipCount; ++i) {
        const uint16_t n = pips[i].Length;
        items.push_back(uint8_t(n >> 8));
        items.push_back(uint8_t(n));
        const uint8_t *from = pips[i].Data;
        if (n > 0 && from == nullptr) return INVALID_PARAMETER;
        items.insert(items.end(), from, from + n);
    }
    if (items.size() + 2 + 2 * (WEXA_FRAME_MAX_LU + 1) + WEXA_FRAME_MAX_TPN > WEXA_FRAME_MAX_BODY)
        return INVALID_PARAMETER;
    const int timeoutMs = (timeoutSeconds > 0 ? timeoutSeconds : 10) * 1000;
    WexaFrame attach = blank(WEXA_FRAME_ATTACH, conversation);
    attach.SyncLevel = uint8_t(syncLevel - 1);
    std::snprintf(attach.Lu, sizeof attach.Lu, "%s", localLu);
    std::snprintf(attach.Tpn, sizeof attach.Tpn, "%s", tpn);
    attach.PipCount = uint16_t(pipCount);
    attach.PipLength = uint32_t(items.size());
    attach.Pips = items.empty() ? nullptr : items.data();
    auto c = std::make_shared<Conv>();
    c->Kept = {address, port, partnerLu, localLu, {}};
    c->Keepable = wexakeep::mark(p, partnerLu, &c->Kept.Proven);
    // A session kept from an earlier conversation carries the attach with no new connection or proof,
    // sent with the conversation's first frame (the kept session was looked at as it was taken).
    if (c->Keepable && (c->Fd = wexakeep::take(c->Kept)) >= 0) {
        c->Attach = attach;
        c->Attach.Pips = nullptr;
        c->AttachPips = std::move(items);
        c->AttachWaits = true;
    } else {
        c->Fd = connectTo(address, port, timeoutMs);
        if (c->Fd < 0) return WEXA_NO_SESSION;
        const uint32_t proven = WexaNet_ProveToPartner(c->Fd, p, localLu, partnerLu, timeoutMs);
        if (proven != WEXA_OK)
            return proven == WEXA_NOT_PROVEN ? uint32_t(WEXA_NOT_PROVEN) : uint32_t(WEXA_NO_SESSION);
        if (WexaNet_WriteFrame(c->Fd, &attach, timeoutMs) != WEXA_OK) return WEXA_NO_SESSION;
    }
    c->State = ST_SEND;
    c->SyncLevel = syncLevel;
    c->Allocated = true;
    c->Local = localLu;
    c->Partner = partnerLu;
    c->Tpn = tpn;
    add(conversation, std::move(c));
    return WEXA_OK;
}

bool isTicket(const void *attach, uint32_t length) {
    return wexahandover::parse(attach, length, nullptr, nullptr);
}

uint32_t claim(const void *attach, uint32_t length, uint32_t conversation, int32_t *pipCount,
               void **pipList) {
    using namespace wexahandover;
    std::string ticket, name;
    if (!parse(attach, length, &ticket, &name)) return WEXA_NO_SESSION;
    Handed h{};
    std::vector<uint8_t> pips;
    int fd = -1;
    ssize_t got = -1;
    bool cut = false;
    if (claimHere(name, ticket, &h, &pips, &fd)) {
        // A session this process held for the partner's next attach: it stays here.
        got = ssize_t(sizeof h + pips.size());
    } else {
        wexasync::holdAt("claim");
        const int s = connectHome(name);
        if (s < 0) return WEXA_NO_SESSION;
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } closer{s};
        if (send(s, ticket.data(), ticket.size(), MSG_NOSIGNAL) != ssize_t(ticket.size()))
            return WEXA_NO_SESSION;
        if (!readable(s, CLAIM_MS)) return WEXA_NO_SESSION;
        pips.resize(WEXA_FRAME_MAX_BODY);
        iovec io[2] = {{&h, sizeof h}, {pips.data(), pips.size()}};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = io;
        m.msg_iovlen = 2;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        got = recvmsg(s, &m, MSG_CMSG_CLOEXEC);
        for (cmsghdr *cm = CMSG_FIRSTHDR(&m); cm != nullptr; cm = CMSG_NXTHDR(&m, cm))
            if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS &&
                cm->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&fd, CMSG_DATA(cm), sizeof fd);
        cut = (m.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    }
    auto c = std::make_shared<Conv>();
    c->Fd = fd;
    h.Partner[sizeof h.Partner - 1] = h.Tpn[sizeof h.Tpn - 1] = '\0';
    if (got < ssize_t(sizeof h) || cut || h.Status != 0 || fd < 0 || h.SyncLevel < 1 ||
        h.SyncLevel > SYNCPOINT || h.PipLength != uint64_t(got) - sizeof h)
        return WEXA_NO_SESSION;
    void *block = nullptr;
    if (h.PipCount > 0) {
        block = pipBlock(pips.data(), h.PipLength, h.PipCount);
        if (block == nullptr) return WEXA_NO_SESSION;
    }
    if (pipList != nullptr)
        *pipList = block;
    else
        std::free(block);
    if (pipCount != nullptr) *pipCount = int32_t(h.PipCount);
    c->State = ST_RECEIVE;
    c->SyncLevel = h.SyncLevel;
    // A holder's ticket names the executive the session first came from: it goes back there.
    h.Home[sizeof h.Home - 1] = '\0';
    c->Home = std::strlen(h.Home) == NAME && hex(h.Home, NAME) ? std::string(h.Home) : name;
    c->Partner = h.Partner;
    c->Tpn = h.Tpn;
    if (h.OwedLength <= sizeof h.Owed) c->Owed.assign(reinterpret_cast<const char *>(h.Owed), h.OwedLength);
    c->Marked = h.Marked != 0 && h.SyncLevel == SYNCPOINT;
    std::memcpy(c->Mark, h.Mark, sizeof c->Mark);
    add(conversation, std::move(c));
    return WEXA_OK;
}

uint32_t sendData(uint32_t conversation, uint32_t length, const void *data, uint32_t *requestToSend) {
    if (requestToSend != nullptr) *requestToSend = 0;
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_SEND) return STATE_CHECK;
    if (length > WEXA_FRAME_MAX_DATA || (length > 0 && data == nullptr)) return INVALID_PARAMETER;
    if (const uint32_t rc = drain(*c)) return rc;
    // The record waits for the next verb, which may carry the turn or the end with it.
    if (const uint32_t rc = putRecord(*c, 0, false)) return rc;
    const auto *from = static_cast<const uint8_t *>(data);
    c->Out.assign(from, from + length);
    c->Buffered = true;
    return takeRts(*c, requestToSend);
}

uint32_t receive(uint32_t conversation, uint32_t maxLength, uint32_t options, void *data, uint32_t *received,
                 uint32_t *requestToSend, uint32_t *dataIndicator, uint32_t *controlIndicator) {
    clear(received, requestToSend, dataIndicator, controlIndicator);
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    return receiveOn(*c, maxLength, options, data, received, dataIndicator, controlIndicator);
}

uint32_t converse(uint32_t conversation, uint32_t sendLength, const void *sendData, uint32_t maxLength,
                  void *data, uint32_t *received, uint32_t *requestToSend, uint32_t *dataIndicator,
                  uint32_t *controlIndicator) {
    clear(received, requestToSend, dataIndicator, controlIndicator);
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_SEND) return STATE_CHECK;
    if (sendLength > WEXA_FRAME_MAX_DATA || (sendLength > 0 && sendData == nullptr)) return INVALID_PARAMETER;
    if (const uint32_t rc = drain(*c)) return rc;
    if (const uint32_t rc = giveTurn(*c, sendLength, sendData)) return rc;
    c->Rts = false;
    return receiveOn(*c, maxLength, 0, data, received, dataIndicator, controlIndicator);
}

uint32_t flush(uint32_t conversation) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_SEND) return STATE_CHECK;
    if (const uint32_t rc = drain(*c)) return rc;
    if (!c->Buffered && c->AttachWaits) {
        // The attach alone: the partner's program starts now.
        const WexaFrame attach = waitingAttach(*c);
        return WexaNet_WriteFrame(c->Fd, &attach, WRITE_MS) == WEXA_OK ? WEXA_OK : lost(*c);
    }
    return putRecord(*c, 0, false);
}

uint32_t prepareToReceive(uint32_t conversation, uint32_t type) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_SEND) return STATE_CHECK;
    if (const uint32_t rc = drain(*c)) return rc;
    c->Rts = false;
    if (type == 1 || (type == 3 && c->SyncLevel >= 2)) {
        if (const uint32_t rc = putSimple(*c, WEXA_FRAME_CONFIRM, WEXA_CONFIRM_TURN)) return rc;
        c->State = ST_RECEIVE;
        return awaitConfirmed(*c);
    }
    return giveTurn(*c, 0, nullptr);
}

uint32_t confirm(uint32_t conversation, uint32_t *requestToSend) {
    if (requestToSend != nullptr) *requestToSend = 0;
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_SEND || c->SyncLevel < 2) return STATE_CHECK;
    if (const uint32_t rc = drain(*c)) return rc;
    if (const uint32_t rc = putSimple(*c, WEXA_FRAME_CONFIRM, 0)) return rc;
    if (const uint32_t rc = awaitConfirmed(*c)) return rc;
    return takeRts(*c, requestToSend);
}

uint32_t confirmed(uint32_t conversation) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    const uint32_t was = c->State;
    if (was != ST_CONFIRM_RECEIVE && was != ST_CONFIRM_SEND && was != ST_CONFIRM_FREE) return STATE_CHECK;
    if (const uint32_t rc = putSimple(*c, WEXA_FRAME_CONFIRMED)) return rc;
    if (was == ST_CONFIRM_FREE) {
        lost(*c);
        return WEXA_OK;
    }
    c->State = was == ST_CONFIRM_SEND ? ST_SEND : ST_RECEIVE;
    return WEXA_OK;
}

uint32_t requestToSend(uint32_t conversation) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State != ST_RECEIVE && c->State != ST_CONFIRM_RECEIVE) return STATE_CHECK;
    return putSimple(*c, WEXA_FRAME_REQUEST_TO_SEND);
}

uint32_t sendError(uint32_t conversation, uint32_t *requestToSend) {
    if (requestToSend != nullptr) *requestToSend = 0;
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->State == ST_RESET || c->State == ST_FREE) return STATE_CHECK;
    if (c->State == ST_SEND)
        if (const uint32_t rc = drain(*c)) return rc;
    if (const uint32_t rc = putSimple(*c, WEXA_FRAME_SEND_ERROR, 0, PROGRAM_ERROR)) return rc;
    // The error takes the turn; what the partner sent before it saw the error is purged as it comes.
    c->State = ST_SEND;
    c->Held = false;
    c->TurnPending = false;
    return takeRts(*c, requestToSend);
}

uint32_t deallocate(uint32_t conversation, int32_t type) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    switch (type) {
    case 1: // abnormally: told when the session still holds; a record that waits is purged
        c->Buffered = false;
        if (c->Fd >= 0) putSimple(*c, WEXA_FRAME_DEALLOCATE, WEXA_DEALLOCATE_ABEND);
        lost(*c);
        return WEXA_OK;
    case 7: // locally, after the partner ended it
        lost(*c);
        return WEXA_OK;
    default:
        break;
    }
    if (c->State != ST_SEND) return STATE_CHECK;
    if (type == 8 && c->SyncLevel == SYNCPOINT && c->Allocated) {
        c->EndAtSyncpoint = true; // the prepare carries the end
        return WEXA_OK;
    }
    if (const uint32_t rc = drain(*c)) return rc;
    if (type == 5 || (type == 8 && c->SyncLevel >= 2)) {
        if (const uint32_t rc = putSimple(*c, WEXA_FRAME_CONFIRM, WEXA_CONFIRM_LAST)) return rc;
        if (const uint32_t rc = awaitConfirmed(*c)) return rc;
        lost(*c);
        return WEXA_OK;
    }
    const uint32_t rc = putSimple(*c, WEXA_FRAME_DEALLOCATE, WEXA_DEALLOCATE_NORMAL);
    lost(*c);
    return rc;
}

uint32_t state(uint32_t conversation, uint32_t *st) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (st != nullptr) *st = c->State;
    return WEXA_OK;
}

bool attributes(uint32_t conversation, std::string *local, std::string *partner, std::string *tpn,
                uint32_t *syncLevel) {
    const auto c = find(conversation);
    if (c == nullptr) return false;
    *local = c->Local;
    *partner = c->Partner;
    *tpn = c->Tpn;
    *syncLevel = c->SyncLevel;
    return true;
}

bool syncpointLevel(uint32_t conversation, bool *allocated) {
    const auto c = find(conversation);
    // A conversation that ended with its unit of work takes part in no later one.
    if (c == nullptr || c->SyncLevel != SYNCPOINT || c->Fd < 0) return false;
    *allocated = c->Allocated;
    return true;
}

uint32_t prepare(uint32_t conversation, const std::string &uow, uint8_t *vote, bool (*whilePreparing)(),
                 bool *done) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->SyncLevel != SYNCPOINT || !c->Allocated || c->State != ST_SEND) return STATE_CHECK;
    if (const uint32_t rc = drain(*c)) return rc;
    c->PreparedLast = c->EndAtSyncpoint;
    if (const uint32_t rc =
            put(*c, uowFrame(WEXA_FRAME_PREPARE, uow, c->PreparedLast ? WEXA_PREPARE_LAST : 0)))
        return rc;
    if (whilePreparing != nullptr) *done = whilePreparing();
    if (const uint32_t rc = awaitUow(*c, WEXA_FRAME_VOTE, uow, vote)) return rc;
    // A branch that is over (read-only, backed out) hears no decision: an ending conversation ends here.
    if (*vote != WEXA_VOTE_YES && c->PreparedLast) ended(*c, *vote == WEXA_VOTE_READ_ONLY);
    return WEXA_OK;
}

uint32_t sendCommit(uint32_t conversation, const std::string &uow) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->SyncLevel != SYNCPOINT || !c->Allocated) return STATE_CHECK;
    return put(*c, uowFrame(WEXA_FRAME_COMMIT, uow, WEXA_COMMIT_COMMIT));
}

uint32_t decide(uint32_t conversation, const std::string &uow, bool commit, uint8_t *ack,
                const std::function<void()> &acknowledged, bool sent) {
    *ack = WEXA_ACK_DONE;
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (c->SyncLevel != SYNCPOINT || !c->Allocated) return STATE_CHECK;
    if (!sent)
        if (const uint32_t rc =
                put(*c, uowFrame(WEXA_FRAME_COMMIT, uow, commit ? WEXA_COMMIT_COMMIT : WEXA_COMMIT_BACKOUT)))
            return rc;
    // Presumed abort: a backout is not acknowledged, a commit is. A conversation the prepare did not end
    // goes on in the next unit of work.
    const uint32_t rc = commit ? awaitUow(*c, WEXA_FRAME_ACK, uow, ack) : WEXA_OK;
    // Before the session may be kept: its next commit tells the partner this one was read.
    if (rc == WEXA_OK && commit && acknowledged) acknowledged();
    if (rc == WEXA_OK && c->PreparedLast) ended(*c, commit && *ack == WEXA_ACK_DONE);
    c->EndAtSyncpoint = c->PreparedLast = false;
    return rc;
}

bool asked(uint32_t conversation, std::string *uow) {
    const auto c = find(conversation);
    if (c == nullptr || !c->Asked) return false;
    *uow = c->AskedUow;
    return true;
}

} // namespace wexasession

namespace {

// The branch the partner asked about is over: an ending conversation ends with it (clean: nothing is owed
// on it either way).
void endAsked(Conv &c, bool clean) {
    c.Asked = false;
    if (c.AskedLast) ended(c, clean);
}

// This side's answer about the unit of work asked (a vote, an acknowledgement); over ends the branch. A
// read-only vote and a plain acknowledgement leave nothing owed.
uint32_t answerAsked(uint32_t conversation, uint8_t type, uint8_t flags, bool over) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (!c->Asked) return STATE_CHECK;
    const uint32_t rc = put(*c, uowFrame(type, c->AskedUow, flags));
    if (rc == WEXA_OK && type == WEXA_FRAME_ACK) c->Owed = flags == WEXA_ACK_DONE ? c->AskedUow : "";
    if (over)
        endAsked(*c, rc == WEXA_OK && ((type == WEXA_FRAME_VOTE && flags == WEXA_VOTE_READ_ONLY) ||
                                       (type == WEXA_FRAME_ACK && flags == WEXA_ACK_DONE)));
    return rc;
}

} // namespace

namespace wexasession {

uint32_t vote(uint32_t conversation, uint8_t vote) {
    return answerAsked(conversation, WEXA_FRAME_VOTE, vote, vote != WEXA_VOTE_YES);
}

uint32_t awaitDecision(uint32_t conversation, bool *commit) {
    const auto c = find(conversation);
    if (c == nullptr) return WEXA_NO_SESSION;
    if (!c->Asked) return STATE_CHECK;
    uint8_t flags = 0;
    if (const uint32_t rc = awaitUow(*c, WEXA_FRAME_COMMIT, c->AskedUow, &flags)) return rc;
    if (flags == WEXA_COMMIT_UNKNOWN) return lost(*c); // a query's answer only
    *commit = flags == WEXA_COMMIT_COMMIT;
    // The coordinator's process read the last acknowledgement and removed its commit's record before it
    // kept the session, and forced its directory before it read this unit of work's vote: that commit can
    // come back no more, so its note goes (a process asking about it now settles it itself).
    if (*commit && !c->Owed.empty()) {
        wexaoutcome::acknowledgementRead(c->Partner, c->Owed);
        c->Owed.clear();
    }
    if (!*commit) endAsked(*c, false);
    return WEXA_OK;
}

bool answerWithin(uint32_t conversation, int timeoutMs) {
    const auto c = find(conversation);
    if (c == nullptr || c->Held || c->Fd < 0) return true;
    pollfd p{c->Fd, POLLIN, 0};
    int n = 0;
    while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
    }
    return n != 0;
}

uint32_t acknowledge(uint32_t conversation, uint8_t ack) {
    return answerAsked(conversation, WEXA_FRAME_ACK, ack, true);
}

void QueryCut::cut() {
    std::lock_guard<std::mutex> hold(Lock);
    Cut = true;
    if (Fd >= 0) shutdown(Fd, SHUT_RDWR); // its reads and writes end now rather than at their deadlines
}

bool QueryCut::keep(int fd) {
    std::lock_guard<std::mutex> hold(Lock);
    if (!Cut) Fd = fd;
    return !Cut;
}

void QueryCut::drop() {
    std::lock_guard<std::mutex> hold(Lock);
    Fd = -1;
}

namespace {

thread_local QueryCut *threadCut = nullptr;

// The socket of a query closed, out of the thread's QueryCut first.
void closeQuery(int fd) {
    if (threadCut != nullptr) threadCut->drop();
    close(fd);
}

} // namespace

void useQueryCut(QueryCut *c) {
    threadCut = c;
}

namespace {

// A session of its own to the partner's executive at address:port, proven as local, whose first frame is
// sent and whose answer of that type naming uow is read into *f (within buffer): the socket, -1 when any
// step failed.
int exchange(const std::string &address, uint16_t port, const std::string &local, const std::string &partner,
             const WexaFrame &first, uint8_t answerType, const std::string &uow, std::vector<uint8_t> &buffer,
             WexaFrame *f) {
    const WexaProver *p = prover();
    if (p == nullptr || uow.empty() || uow.size() > WEXA_FRAME_MAX_UOW) return -1;
    const int s = connectTo(address, port, QUERY_MS);
    if (s < 0) return -1;
    if (threadCut != nullptr && !threadCut->keep(s)) {
        close(s);
        return -1;
    }
    buffer.resize(ROOM);
    if (WexaNet_ProveToPartner(s, p, local.c_str(), partner.c_str(), QUERY_MS) != WEXA_OK ||
        WexaNet_WriteFrame(s, &first, QUERY_MS) != WEXA_OK ||
        WexaNet_ReadFrame(s, buffer.data(), ROOM, QUERY_MS, f) != WEXA_OK || f->Type != answerType ||
        !names(*f, uow)) {
        closeQuery(s);
        return -1;
    }
    return s;
}

// The partner's acknowledgement of the outcome it was told (commit or not) of a unit of work kept for it
// as known: a commit is forgotten, and a forced backout it reports is reported here too, by the one that
// forgot the commit (a second word of it, on a tell and a question that met, is not reported again). A
// forced commit that met a backout was reported when its question was answered.
void acknowledged(const std::string &known, const std::string &uow, bool commit, uint8_t flags) {
    if (!commit) {
        wexaoutcome::backoutHeard(known, uow);
        return;
    }
    if (wexaoutcome::forget(known, uow) && flags == WEXA_ACK_HEURISTIC_BACKOUT)
        wexasync::reportMixed(true, known, uow, false, true);
}

} // namespace

uint32_t query(const std::string &address, uint16_t port, const std::string &local,
               const std::string &partner, const std::string &uow, uint8_t *answer, int *fd, uint8_t flags) {
    std::vector<uint8_t> buffer;
    WexaFrame f{};
    *fd = exchange(address, port, local, partner, uowFrame(WEXA_FRAME_QUERY, uow, flags), WEXA_FRAME_COMMIT,
                   uow, buffer, &f);
    if (*fd < 0) return WEXA_NO_SESSION;
    *answer = f.Flags;
    return WEXA_OK;
}

bool tell(const std::string &address, uint16_t port, const std::string &local, const std::string &partner,
          const std::string &uow) {
    std::vector<uint8_t> buffer;
    WexaFrame f{};
    const int s =
        exchange(address, port, local, partner, uowFrame(WEXA_FRAME_COMMIT, uow, WEXA_COMMIT_COMMIT),
                 WEXA_FRAME_ACK, uow, buffer, &f);
    if (s < 0) return false;
    closeQuery(s);
    acknowledged(partner, uow, true, f.Flags);
    return true;
}

bool answered(int fd, bool ack, const std::string &uow, uint8_t flags) {
    if (fd < 0) return !ack;
    bool written = true;
    if (ack) {
        const WexaFrame done = uowFrame(WEXA_FRAME_ACK, uow, flags);
        written = WexaNet_WriteFrame(fd, &done, QUERY_MS) == WEXA_OK;
    }
    closeQuery(fd);
    return written;
}

void answerQuery(int fd, const std::string &partner, const std::string &uow, uint8_t flags) {
    // A partner that names itself with its network was asked under its LU name alone.
    std::string known = partner;
    uint8_t outcome = wexaoutcome::answer(known, uow);
    if (const size_t dot = partner.find('.'); outcome == WEXA_COMMIT_BACKOUT && dot != std::string::npos) {
        known = partner.substr(dot + 1);
        outcome = wexaoutcome::answer(known, uow);
    }
    // Nothing is kept of a backout, so the difference is reported as the answer goes, whether or not the
    // partner's word after it arrives; once, however often the partner asks before it heard the answer.
    if (outcome == WEXA_COMMIT_BACKOUT && flags == WEXA_QUERY_FORCED_COMMIT &&
        wexaoutcome::backoutMetForcedCommit(known, uow))
        wexasync::reportMixed(true, known, uow, true, false);
    const WexaFrame told = uowFrame(WEXA_FRAME_COMMIT, uow, outcome);
    std::vector<uint8_t> buffer(ROOM);
    WexaFrame f{};
    // A commit is forgotten once the partner took it; without its acknowledgement it is kept for the next
    // question. A partner whose branch was ended by force says so after either outcome.
    if (WexaNet_WriteFrame(fd, &told, QUERY_MS) == WEXA_OK && outcome != WEXA_COMMIT_UNKNOWN &&
        WexaNet_ReadFrame(fd, buffer.data(), ROOM, DECIDE_MS, &f) == WEXA_OK && f.Type == WEXA_FRAME_ACK &&
        names(f, uow))
        acknowledged(known, uow, outcome == WEXA_COMMIT_COMMIT, f.Flags);
    close(fd);
}

void answerDecision(int fd, const std::string &partner, const std::string &uow, uint8_t decision) {
    uint8_t ack = WEXA_ACK_DONE;
    // Presumed abort: a coordinator tells only its commits.
    if (decision == WEXA_COMMIT_COMMIT && wexasync::takeCommit(partner, uow, &ack)) {
        const WexaFrame done = uowFrame(WEXA_FRAME_ACK, uow, ack);
        WexaNet_WriteFrame(fd, &done, QUERY_MS);
    }
    close(fd);
}

void destroy(uint32_t conversation) {
    std::shared_ptr<Conv> gone;
    Table &t = table();
    std::lock_guard<std::mutex> hold(t.Lock);
    const auto it = t.Convs.find(conversation);
    if (it == t.Convs.end()) return;
    gone = std::move(it->second);
    t.Convs.erase(it);
}

} // namespace wexasession

namespace wexahandover {

std::string randomHex(size_t digits) {
    static const char kDigits[] = "0123456789abcdef";
    std::vector<uint8_t> bytes((digits + 1) / 2);
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::string();
        got += size_t(n);
    }
    std::string out;
    for (const uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out.resize(digits);
    return out;
}

int connectHome(const std::string &name) {
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = std::string(PREFIX) + name;
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    const socklen_t alen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    // Only a process of the region's user holds the sessions of its executive.
    ucred peer{};
    socklen_t n = sizeof peer;
    if (connect(s, reinterpret_cast<sockaddr *>(&a), alen) != 0 ||
        getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &n) != 0 || peer.uid != geteuid()) {
        close(s);
        return -1;
    }
    return s;
}

ssize_t sendWithDescriptor(int s, iovec *pieces, size_t count, int fd) {
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = pieces;
    m.msg_iovlen = count;
    if (fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *cm = CMSG_FIRSTHDR(&m);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &fd, sizeof fd);
    }
    return sendmsg(s, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void *pipBlock(const uint8_t *items, uint32_t length, uint32_t count) {
    if (count > WEXA_FRAME_MAX_PIPS || length > WEXA_FRAME_MAX_BODY) return nullptr;
    uint32_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 2) return nullptr;
        const uint32_t n = uint32_t(items[at]) << 8 | items[at + 1];
        if (n > length - at - 2) return nullptr;
        at += 2 + n;
    }
    if (at != length) return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(count * sizeof(wexa_AttachPip) + length + 1));
    if (block == nullptr) return nullptr;
    auto *out = reinterpret_cast<wexa_AttachPip *>(block);
    uint8_t *data = block + count * sizeof(wexa_AttachPip);
    at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t n = uint16_t(items[at] << 8 | items[at + 1]);
        std::memcpy(data, items + at + 2, n);
        out[i] = {n, data};
        data += n;
        at += 2u + n;
    }
    return block;
}

} // namespace wexahandover
