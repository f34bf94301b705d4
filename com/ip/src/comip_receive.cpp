// The receive threads, one per connection: each reads the connection's messages, checks their framing and
// routes them: an attach opens a transport session (or takes the one its partner's last conversation ended
// normally on) and schedules its transaction, a conversation's message
// goes to its session, connection queries and purge requests are answered on the socket, a failed message is
// answered with an FMH-7. Every message comes from the network: its lengths are checked before use.
#include "comip_listener.h"

#include "com/cl/comcl.h"
#include "com/ip/comip_attach.h"
#include "com/su/comsu.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/li/regli.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace comip {

namespace {

constexpr uint32_t START_DATA_LENGTH = COMIP_START_DATA_LENGTH;
constexpr uint8_t EBCDIC_BLANK = 0x40;

void pause(int32_t seconds) {
    const drav_Time t{seconds, 0};
    drav_ThreadSleep(&t);
}

int64_t nowMillis() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// One recv of up to room bytes into into by deadline (as Incoming::take's): what is there is taken without a
// wait for the socket; only when nothing is does a deadline's poll wait.
int32_t receiveSome(int32_t socket, uint8_t *into, uint32_t room, int64_t deadline, uint32_t *got) {
    for (;;) {
        const ssize_t n = recv(socket, into, room, deadline != 0 ? MSG_DONTWAIT : 0);
        if (n > 0) {
            *got = uint32_t(n);
            return 0;
        }
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (deadline == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return errno;
        const int64_t left = deadline - nowMillis();
        pollfd p{socket, POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return errno;
        if (ready == 0) return ETIMEDOUT;
    }
}

// The body of a message (length bytes, its header read) by deadline, in a buffer that grows with what
// arrives: a peer that announces much and sends little holds no more than it sent.
constexpr uint32_t BODY_STEP = 64 * 1024;
int32_t receiveBody(Incoming &from, std::vector<uint8_t> &body, uint32_t length, int64_t deadline) {
    body.clear();
    while (body.size() < length) {
        const uint32_t part = std::min<uint32_t>(length - uint32_t(body.size()), BODY_STEP);
        const size_t at = body.size();
        body.resize(at + part);
        if (const int32_t rc = from.take(body.data() + at, part, deadline)) return rc;
    }
    return 0;
}

struct XDRemembered {
    ComSU_XDEntry_t *Entry = nullptr;
    char SysId[5] = "";
};

ComSU_XData_t *xdata() {
    return static_cast<ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
}

// Under the directory's mutex: the entry of this listener and socket, or null.
ComSU_XDEntry_t *findEntry(ComSU_XData_t *x, int32_t socket) {
    SUPPR_ASSERT_HELD(&x->XDMutex);
    uint32_t walked = 0;
    for (ComSU_XDEntry_t *e = x->XDHead.get(); e != nullptr && walked++ < 100000; e = e->Next.get())
        if (e->ListenerPid == L.Pid && e->ConnectionId == socket) return e;
    return nullptr;
}

// The entry's words that say it still names this listener's socket, read without the directory's mutex (an
// entry is a region block, mapped while the region runs, and its words change under that mutex only).
bool standsUnheld(const ComSU_XDEntry_t *e, int32_t socket) {
    using Word = uint32_t __attribute__((may_alias));
    const auto *tag = reinterpret_cast<const Word *>(e->Tag);
    static constexpr char TAG[] = "QMV30XDE";
    Word want[2];
    std::memcpy(want, TAG, 8);
    return __atomic_load_n(&tag[0], __ATOMIC_ACQUIRE) == want[0] &&
           __atomic_load_n(&tag[1], __ATOMIC_ACQUIRE) == want[1] &&
           __atomic_load_n(&e->ListenerPid, __ATOMIC_ACQUIRE) == L.Pid &&
           __atomic_load_n(&e->ConnectionId, __ATOMIC_ACQUIRE) == socket;
}

// The remembered entry still stands: answers a ping waiting on it. False when it went.
bool checkRemembered(XDRemembered &r, int32_t socket) {
    ComSU_XDEntry_t *e = r.Entry;
    // Each message looks without the directory's mutex while nothing waits on the entry: a delete that
    // comes meanwhile finds this message before it, as one that came just after the look under the mutex.
    using Word = uint32_t __attribute__((may_alias));
    if (__atomic_load_n(reinterpret_cast<const Word *>(&e->PingBlock), __ATOMIC_ACQUIRE) == 0 &&
        standsUnheld(e, socket))
        return true;
    ComSU_XData_t *x = xdata();
    SupPR_MutexHold directory(&x->XDMutex);
    const bool good =
        std::memcmp(e->Tag, "QMV30XDE", 8) == 0 && e->ListenerPid == L.Pid && e->ConnectionId == socket;
    if (good) {
        if (ComSU_XDPingBlock_t *ping = e->PingBlock.get()) {
            e->PingBlock = nullptr;
            SupPR_MutexHold answered(&ping->Mutex);
            ping->Answered = ping->Alive = ping->Released = 1;
            SupPR_DoCondWakeup(&ping->Cond, 1, 0);
        }
    } else {
        char tag[9] = "";
        std::memcpy(tag, e->Tag, 8);
        SupER_ServiceLog("XDEntry (%d) is already deleted,Closing Connection. XDEntry=%x Lis=%u, SysId=%s, "
                         "Signature=%s",
                         socket, RegionPtr<ComSU_XDEntry_t>(e).word(), L.Pid, r.SysId, tag);
    }
    return good;
}

void remember(XDRemembered &r, int32_t socket) {
    ComSU_XData_t *x = xdata();
    SupPR_MutexHold directory(&x->XDMutex);
    if (ComSU_XDEntry_t *e = findEntry(x, socket)) {
        r.Entry = e;
        std::memcpy(r.SysId, e->SysId, 5);
        r.SysId[4] = '\0';
    }
}

bool hasEntry(int32_t socket) {
    int32_t pid = int32_t(L.Pid);
    uint32_t conn = uint32_t(socket), recorded = 0;
    char sysId[5] = "";
    return ComSU_XDQry(&pid, sysId, &conn, &recorded) == 0;
}

int32_t sendPingReply(int32_t socket, const uint8_t *msg, uint8_t code) {
    uint8_t reply[COMIP_PURGE_LENGTH];
    std::memcpy(reply, msg, sizeof reply);
    reply[8] = COMIP_CTL_REPLY;
    reply[19] = code;
    return sendAll(socket, reply, sizeof reply);
}

// The answer to a purge request for the session of handle.
uint8_t purge(const ComSU_XPHandle_t &handle) {
    const ComSU_XPICB_t *icb = handle.ICB.get();
    if (icb->TurnState != 16) return COMIP_PURGE_NOT_PURGED;
    if (icb->AdoptingServer != 0) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), nullptr, COMPONENT_IP, &block) == QMV_OK)
            *static_cast<TasTA_PurgeRequest *>(block) = {0, 7, L.Pid};
        return TasTA_PurgeASTask(int32_t(icb->AdoptingServer), 1, block) == 0 ? COMIP_PURGE_PURGED
                                                                              : COMIP_PURGE_NOT_PURGED;
    }
    // The attach still waits in the scheduler's queue: its start data carries the session's key.
    uint8_t key[sizeof icb->Key];
    std::memcpy(key, &icb->Key, sizeof key);
    uint32_t task = 0;
    if (ConTS_FindTaskNum(key, &task) == 0 && ConTS_KillTasks(2, 2, task) == 0) return COMIP_PURGE_PURGED;
    return COMIP_PURGE_NO_SESSION;
}

} // namespace

int32_t sendAll(int32_t socket, const void *bytes, uint32_t length) {
    const ssize_t n = send(socket, bytes, length, MSG_NOSIGNAL);
    return n == ssize_t(length) ? 0 : n < 0 ? errno : int32_t(n);
}

int32_t sendFMH7(int32_t socket, uint16_t session, uint32_t sense) {
    uint8_t out[COMIP_LISTENER_FMH7_LENGTH];
    ComIP_PutListenerFMH7(out, session, true, sense);
    return sendAll(socket, out, sizeof out);
}

int32_t Incoming::take(uint8_t *into, uint32_t length, int64_t deadline) {
    while (length > 0) {
        if (at_ < end_) {
            const uint32_t n = std::min(length, end_ - at_);
            std::memcpy(into, ahead_.data() + at_, n);
            at_ += n;
            into += n;
            length -= n;
            continue;
        }
        // Nothing held: a rest as long as the room goes straight to its place, a shorter one through the room
        // with whatever follows it.
        const bool direct = length >= ahead_.size();
        uint32_t got = 0;
        const int32_t rc = direct
                               ? receiveSome(socket_, into, length, deadline, &got)
                               : receiveSome(socket_, ahead_.data(), uint32_t(ahead_.size()), deadline, &got);
        if (rc != 0) return rc;
        if (direct) {
            into += got;
            length -= got;
        } else {
            at_ = 0;
            end_ = got;
        }
    }
    return 0;
}

int32_t readMsg(int32_t socket, ComSU_XPBuffer *buffer, uint32_t *total, bool *ok, bool *error,
                uint8_t *header, int32_t firstWait, bool *late) {
    Incoming exact(socket, 0);
    return readMsg(exact, buffer, total, ok, error, header, firstWait, late);
}

int32_t readMsg(Incoming &from, ComSU_XPBuffer *buffer, uint32_t *total, bool *ok, bool *error,
                uint8_t *header, int32_t firstWait, bool *late) {
    buffer->reset();
    *total = 0;
    if (late != nullptr) *late = false;
    if (!*ok) return 0;
    // The first byte as long as the caller waits, the rest of the message within seconds of it.
    int32_t rc = from.take(header, 1, firstWait > 0 ? nowMillis() + int64_t(firstWait) * 1000 : 0);
    if (rc != 0) {
        *ok = false;
        return rc > 0 ? rc : 0;
    }
    const int64_t deadline = nowMillis() + int64_t(MESSAGE_SECONDS) * 1000;
    rc = from.take(header + 1, COMIP_HEADER_LENGTH - 1, deadline);
    if (rc != 0 || !ComIP_HeaderFramed(header)) {
        *ok = false;
        if (rc == ETIMEDOUT && late != nullptr) *late = true;
        return rc > 0 ? rc : 0;
    }
    *total = ComIP_Get32(header);
    uint32_t left = *total - COMIP_HEADER_LENGTH;
    ComSU_XPBuffer into;
    if (*total > COMSU_XP_MAX_BUFFER) *error = true;
    if (!*error && *total <= BODY_STEP) {
        // Short enough to be held before it has come: read straight into its transport buffer.
        if (into.get(*total) != 0) {
            *error = true;
        } else {
            std::memcpy(into.data(), header, COMIP_HEADER_LENGTH);
            rc = from.take(into.data() + COMIP_HEADER_LENGTH, left, deadline);
        }
    } else if (!*error) {
        std::vector<uint8_t> body;
        rc = receiveBody(from, body, left, deadline);
        if (rc == 0 && into.get(*total) != 0) *error = true;
        if (rc == 0 && !*error) {
            std::memcpy(into.data(), header, COMIP_HEADER_LENGTH);
            if (left > 0) std::memcpy(into.data() + COMIP_HEADER_LENGTH, body.data(), left);
        }
        left = 0; // read whole, or the connection failed
    }
    if (*error) {
        // Thrown away a little at a time; the header stays for the answer.
        uint8_t scrap[4096];
        while (left > 0 && rc == 0) {
            const uint32_t part = left < sizeof scrap ? left : uint32_t(sizeof scrap);
            rc = from.take(scrap, part, deadline);
            left -= part;
        }
    }
    if (rc != 0) {
        *ok = false;
        if (rc == ETIMEDOUT && late != nullptr) *late = true;
        return rc > 0 ? rc : 0;
    }
    *buffer = std::move(into);
    return 0;
}

void fillStartData(uint8_t *d, int32_t socket, uint32_t sessionId, const ComSU_XPHandle_t &handle,
                   const ReceiveStart *start) {
    std::memset(d, 0, START_DATA_LENGTH);
    const uint32_t kind = CONTS_INPUT_ATTACH, dataLength = COMIP_ATTACH_LENGTH;
    std::memcpy(d + offsetof(ConTS_InputBlock_t, RequestType), &kind, 4);
    std::memcpy(d + offsetof(ConTS_InputBlock_t, DataLength), &dataLength, 4);
    uint8_t *a = d + CONTS_INPUT_HEADER;
    a[COMIP_ATTACH_MARKER] = '?';
    const uint32_t key[4] = {L.Pid, uint32_t(socket), sessionId, handle.Serial};
    std::memcpy(a + COMIP_ATTACH_KEY, key, 16);
    std::memcpy(a + COMIP_ATTACH_HANDLE, &handle, 12);
    if (start == nullptr) return;
    std::memcpy(a + COMIP_ATTACH_LOCAL_ADDR, &start->LocalAddr, 4);
    std::memcpy(a + COMIP_ATTACH_REMOTE_ADDR, &start->RemoteAddr, 4);
    const uint16_t localPort = uint16_t(start->LocalPort), remotePort = uint16_t(start->RemotePort);
    std::memcpy(a + COMIP_ATTACH_LOCAL_PORT, &localPort, 2);
    std::memcpy(a + COMIP_ATTACH_REMOTE_PORT, &remotePort, 2);
    std::memcpy(a + COMIP_ATTACH_LISTENER, L.Name, 13);
    const uint32_t pipe = L.PipeName[0] != '\0' ? 1 : 0;
    std::memcpy(a + COMIP_ATTACH_PIPE, &pipe, 4);
}

// The session of an attach: the one on its id that its partner's last conversation ended normally on, kept
// for the next, or a new one; a second attach on a live one is refused, as it would reach the first's
// partner. An installed client takes a session of its own for each call and comes back only to its
// install's, for its uninstall: at each of its attaches what it left kept goes, so that it holds one session
// at a time and not one for each call until it leaves.
bool attachSession(int32_t socket, uint16_t session, bool client, ComSU_XPHandle_t *handle) {
    const bool kept = ComSU_XPGetHandle(L.Pid, socket, session, handle) == 0;
    if (kept && ComSU_XPReuse(*handle) != 0) return false;
    if (client) ComSU_XPCloseKeptSessions(L.Pid, socket); // the one readied is no longer kept
    return kept || ComSU_XPOpen(L.Pid, socket, session, 0, handle) == 0;
}

void serve(int32_t socket, const ReceiveStart &start) {
    XDRemembered remembered;
    // An outbound connection is in the directory from its install: its messages answer its pings.
    if (start.Socket == 0) remember(remembered, socket);
    // An inbound one is pending until its partner installed it: counted against its address, its idle time
    // bounded, and its one attach of CCIN must be the install of a partner a definition expects.
    struct Pending {
        bool On;
        uint32_t Address;
        ~Pending() {
            if (On) leavePending(Address);
        }
    } pending{start.Socket != 0, start.RemoteAddr};
    bool installing = false;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &start.RemoteAddr, dotted, sizeof dotted);
    const int32_t peerPort = int32_t(ntohs(uint16_t(start.RemotePort)));
    Incoming incoming(socket, READ_AHEAD);
    bool ok = true;
    // Installed by its CCIN: its messages answer its pings from then on.
    const auto settle = [&] {
        if (pending.On && hasEntry(socket)) {
            pending.On = false;
            leavePending(start.RemoteAddr);
            remember(remembered, socket);
        }
    };
    while (ok) {
        settle();
        uint8_t header[COMIP_HEADER_LENGTH];
        // Freed at the end of each turn unless the session took it.
        ComSU_XPBuffer message;
        uint32_t total = 0;
        bool error = false, late = false;
        const int32_t failure =
            readMsg(incoming, &message, &total, &ok, &error, header, pending.On ? IDLE_SECONDS : 0, &late);
        // Idle while its install went through: it is no longer held to the idle time.
        if (!ok && failure == ETIMEDOUT && !late && pending.On && hasEntry(socket)) {
            ok = true;
            continue;
        }
        if (!ok) {
            if (late && ComCL_MayTell(kova::msg::QMV044030E))
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV044030E, 1, dotted, peerPort, MESSAGE_SECONDS);
            else if (failure == ETIMEDOUT && !late && ComCL_MayTell(kova::msg::QMV044032E))
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV044032E, 1, dotted, peerPort, IDLE_SECONDS);
            connFail(socket);
            break;
        }
        const uint8_t *const buf = message.data();
        const uint8_t *h = buf != nullptr ? buf : header;
        uint16_t session = ComIP_Get16(h + 6);
        bool known = true, changeDirection = error, opened = false;
        ComSU_XPHandle_t handle{};
        if (!error && remembered.Entry != nullptr && !checkRemembered(remembered, socket)) {
            ok = false;
            connFail(socket);
            break;
        }
        if (!error) {
            const bool release = (h[8] & COMIP_CTL_RELEASE) != 0;
            bool ping = (h[8] & COMIP_CTL_PING) != 0, reply = (h[8] & COMIP_CTL_REPLY) != 0;
            const bool attach = (h[11] & COMIP_RH2_BEGIN_BRACKET) != 0;
            const bool endBracket = (h[11] & COMIP_RH2_COND_END_BRACKET) != 0;
            changeDirection = (h[11] & COMIP_RH2_CHANGE_DIRECTION) != 0;
            const bool query = total == COMIP_CONN_QUERY_LENGTH && ping;
            const bool connReply = total == COMIP_CONN_QUERY_LENGTH && reply;
            if (query || connReply) ping = reply = false;
            if (ping || reply) {
                if (total < COMIP_PURGE_LENGTH)
                    error = true; // too short to name its session
                else
                    session = ComIP_Get16(h + 13);
            }
            if (release) {
                if (hasEntry(socket)) connFail(socket);
                break;
            }
            char tpn[5] = "", tclass[5] = "";
            if (error) {
            } else if (attach) {
                // The TPN is read only when the message holds an FM header long enough for it.
                const uint32_t n = total >= 22 ? buf[21] : 0;
                // Its install may have gone through while this thread waited for the message.
                settle();
                const bool client = remembered.Entry != nullptr && remembered.Entry->ClientInstall == 1;
                if ((h[9] & COMIP_RH0_FMH) == 0 || total < 22 || total < 22 + n) {
                    error = true;
                } else if (!attachSession(socket, session, client, &handle)) {
                    handle = {};
                    error = true;
                } else {
                    opened = true;
                    uint32_t len = n < 4 ? n : 4;
                    while (len > 0 && buf[22 + len - 1] == EBCDIC_BLANK)
                        --len;
                    if (len > 0 && ComSU_ConvertE2A(reinterpret_cast<const char *>(buf + 22), tpn, len) != 0)
                        len = 0;
                    tpn[len] = '\0';
                    std::memcpy(tclass, tpn, 5);
                    // Before its install a connection gets one CCIN, and only for the install of a partner
                    // that a definition expects: no server is taken for anything else.
                    char expected[5] = "";
                    const bool ccinBefore = pending.On && std::strcmp(tpn, "CCIN") == 0 && !hasEntry(socket);
                    if (ccinBefore && (installing || !ComCL_ExpectedInstall(buf, total, start.RemoteAddr,
                                                                            L.Name, expected))) {
                        if (ComCL_MayTell(kova::msg::QMV044031E))
                            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044031E, 1, dotted, peerPort);
                        ComSU_XPClose(handle);
                        sendFMH7(socket, session, COMIP_SENSE_SECURITY);
                        connFail(socket);
                        break;
                    }
                    if (ccinBefore) installing = true;
                    // Nothing but CCIN runs for a partner not installed yet: no server is taken for it.
                    if (pending.On && !ccinBefore && !hasEntry(socket)) {
                        if (ComCL_MayTell(kova::msg::QMV044053E))
                            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044053E, 1, dotted, peerPort, tpn);
                        ComSU_XPClose(handle);
                        sendFMH7(socket, session, COMIP_SENSE_SECURITY);
                        connFail(socket);
                        break;
                    }
                    if (std::strcmp(tpn, "CRTE") == 0 && remembered.Entry != nullptr &&
                        remembered.Entry->ClientInstall == 1) {
                        const uint32_t at = 12 + uint32_t(buf[12]);
                        if (at + 4 <= total) {
                            const uint32_t len16 = ComIP_Get16(buf + at) & 0x7FFFu;
                            if (buf[at + 2] == 0x12 && buf[at + 3] == 0xF2 && len16 >= 4 &&
                                at + len16 <= total) {
                                char named[5] = "";
                                if (ComSU_FSXDecAttachIn(buf + at + 4, len16 - 4, named) > 0 &&
                                    named[0] != '\0')
                                    std::memcpy(tclass, named, 5);
                            }
                        }
                    }
                }
            } else if (query) {
                uint8_t answer[COMIP_CONN_QUERY_LENGTH];
                std::memcpy(answer, buf, sizeof answer);
                answer[8] = COMIP_CTL_REPLY;
                sendAll(socket, answer, sizeof answer);
                continue;
            } else if (connReply) {
                continue;
            } else if (ComSU_XPGetHandle(L.Pid, socket, session, &handle) != 0) {
                handle = {};
                if (ping) {
                    sendPingReply(socket, buf, COMIP_PURGE_NO_SESSION);
                    continue;
                }
                known = false;
                error = true;
            }
            if (!error && ping && !attach) {
                sendPingReply(socket, buf, purge(handle));
                ComSU_XPClose(handle);
                continue;
            }
            if (!error) {
                eventWords(EVENT_SESSION, L.Pid, uint32_t(socket), session);
                eventBytes(EVENT_RECEIVED, buf, total, true);
                const uint16_t flags =
                    uint16_t((changeDirection ? COMSU_XP_TURN : 0) | (endBracket ? COMSU_XP_LAST : 0));
                if (const uint32_t rc = message.send(handle, flags, total); rc != 0) {
                    // A kept session between conversations answers as a closed one.
                    if (rc == COMSU_XP_ENOSESSION) known = false;
                    error = true;
                } else {
                    if (attach) {
                        ComSU_XPBuffer data;
                        const bool ccin = std::strcmp(tpn, "CCIN") == 0;
                        if (data.get(START_DATA_LENGTH) != 0) {
                            error = true;
                        } else {
                            fillStartData(data.data(), socket, session, handle, &start);
                            while (ConCO_GetRegionState() == 0)
                                pause(3);
                            // CCIN is not waited for: its partner's proof comes on this socket, and
                            // so does the loss that ends it.
                            const uint32_t rc = ConTS_ScheduleWork(tpn, "", "", 0, 0, data.data<void>(),
                                                                   nullptr, 0, nullptr, nullptr, tclass);
                            if (rc == 0) data.release(); // the work item's
                            if (rc != 0) {
                                if (rc == CONTS_RC_NO_TRAN || rc == CONTS_RC_DISABLED) {
                                    sendFMH7(socket, session,
                                             rc == CONTS_RC_NO_TRAN ? COMIP_SENSE_TPN_UNKNOWN
                                                                    : COMIP_SENSE_TP_RETRY);
                                    ComSU_XPClose(handle);
                                    handle = {};
                                    opened = false;
                                }
                                if (ccin || (rc != CONTS_RC_NO_TRAN && rc != CONTS_RC_DISABLED)) error = true;
                            }
                        }
                    }
                }
            }
        }
        if (!error) continue;
        message.reset();
        if (opened || handle.Serial != 0) ComSU_XPClose(handle);
        if (changeDirection) {
            sendFMH7(socket, session, COMIP_SENSE_PROTOCOL);
            if (known) {
                connFail(socket);
                break;
            }
        }
    }
}

void receiveThread(void *argument) {
    ReceiveStart start = *static_cast<ReceiveStart *>(argument);
    int32_t socket = start.Socket;
    bool up = true;
    if (socket != 0) {
        wakeUp(&L.AcceptHandOff);
    } else {
        socket = outbound(start, &up);
        if (socket == 0) return;
    }
    trace(0x4100);
    eventWords(EVENT_SERVED, L.Pid, uint32_t(socket), start.RemoteAddr);
    countConnection(1);
    if (up) serve(socket, start);
    // What its conversations left open goes with the connection: a session kept for the next attach too,
    // also when a release came on a connection the directory no longer names.
    ComSU_XPCloseAllSessions(L.Pid, socket);
    // The socket is closed only once no directory entry names it: its number is used again at once.
    for (int waited = 0; waited < 120 && hasEntry(socket); waited += 5)
        pause(5);
    if (!hasEntry(socket)) {
        close(socket);
    } else {
        SupER_ServiceLog(
            "\n-------------- kovaip info --------------\nXD entry still extant after 120 seconds- "
            "socket not closed\nLocal IP address       = %u\nLocal IP listener port = %u\nRemote IP "
            "address      = %u\nRemote IP port         = %u\nOutgoing socket value  = %d\n"
            "-----------------------------------------\n",
            start.LocalAddr, start.LocalPort, start.RemoteAddr, start.RemotePort,
            start.Socket == 0 ? socket : 0);
    }
    eventWords(EVENT_ENDED, L.Pid, uint32_t(socket), start.RemoteAddr);
    countConnection(-1);
    trace(0x410F);
}

} // namespace comip
