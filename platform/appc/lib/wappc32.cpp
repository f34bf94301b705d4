// The APPC library a region loads ("wappc32.so"): the five entries over the SNA node of this machine
// (kovasnad), reached at the local socket KOVA_APPC_NODE names. One connection per process carries every
// conversation of the process; a reader thread takes the node's frames into each conversation's queue, and
// the verbs wait on those queues. The LU this process receives allocations for is KOVA_APPC_LU, registered
// at the first RECEIVE_ALLOCATE. Conversations are basic ones with logical records: a RECEIVE with fill LL
// returns at most one record's bytes, read by their 2-byte length prefix.
#include "platform/appc/appc.h"
#include "platform/appc/appc_frame.h"
#include "platform/appc/lib/ebcdic.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Return codes as the region reads them from a block.
enum : uint16_t {
    P_OK = 0,
    P_PARAMETER = 0x0100,
    P_STATE = 0x0200,
    P_ALLOCATION = 0x0300,
    P_NODE_ENDED = 0x03F0,            // the node's connection was lost while the verb waited
    P_NODE_ABSENT = APPC_NODE_ABSENT, // no node at the socket
    P_ABEND = 0x0500,
    P_ABEND_PROG = 0x0600,
    P_ABEND_SVC = 0x0700,
    P_ABEND_TIMER = 0x0800,
    P_DEALLOC_NORMAL = 0x0900,
    P_PROG_ERROR = 0x0C00,
    P_FAILURE = 0x1000, // the conversation failed: its partner or its node was lost
    P_SVC_ERROR = 0x1100,
    P_UNSUCCESSFUL = 0x1400,
    P_CANCELLED = 0x2100,
};
enum : uint32_t {
    S_BAD_TP = 0x01000000u,
    S_BAD_CONV = 0x02000000u,
    S_BAD_LU = 0x03000000u,
    S_NO_RETRY = 0x04000000u,
    S_RETRY = 0x05000000u,
    S_BAD_TP_NAME = 0x06050000u,
    S_BAD_PARTNER = 0x5B010000u,
    S_BAD_DEALLOC = 0x51000000u,
    S_BAD_STATE = 0x32000000u,
    S_BAD_SYNC = 0x41000000u,
};
enum : uint32_t {
    SENSE_ABEND_PROG = 0x08640000u,
    SENSE_ABEND_SVC = 0x08640001u,
    SENSE_ABEND_TIMER = 0x08640002u,
    SENSE_FAILED = 0xA0000100u,
    SENSE_TPN_UNKNOWN = 0x10086021u,
};

constexpr auto kAttachWait = std::chrono::seconds(20); // an allocation no RECEIVE_ALLOCATE takes is refused
constexpr auto kResultWait = std::chrono::seconds(60); // a partner node's answer to an allocation

struct Item {
    uint8_t Type;
    uint8_t Flags;
    uint32_t Code;
    std::vector<uint8_t> Data;
};

struct Conv {
    uint64_t Tp = 0;
    uint32_t Session = 0;
    uint32_t Generation = 0; // the node connection it lives on
    bool Mine = false;       // allocated here: the session id is this process's
    uint8_t SyncLevel = 0;
    bool Sending = false;
    bool Rts = false;
    uint8_t ConfirmFlags = 0; // the partner's confirm waiting for CONFIRMED
    bool ConfirmPending = false;
    // This end's error took the turn: what the partner sent before it saw the error is let go, up to the
    // CONFIRMED the partner sends to say it has seen it.
    bool Purging = false;
    // The last SEND_DATA's bytes, held until the next verb: sent as the last record when a normal
    // deallocation follows, so that the partner receives it with the end.
    std::vector<uint8_t> Held;
    int Result = -1; // the node's answer to the allocation
    std::deque<Item> In;
    uint32_t RecordLeft = 0; // bytes of the current logical record not yet received
};

// An allocation not yet received: its conversation is there already, so that what the partner sends
// after it waits in the conversation's queue.
struct Attach {
    AppcFrame Frame;
    uint32_t Conv;
    Clock::time_point Since;
};

struct Tp {
    std::string Lu;
};

class Library {
  public:
    void call(uint8_t *v);
    intptr_t async(int *event, uint8_t *v);
    int cancel(intptr_t handle);

  private:
    bool connect(std::unique_lock<std::mutex> &lk, uint16_t *primary, uint32_t *secondary);
    bool sendFrame(std::unique_lock<std::mutex> &lk, const AppcFrame &f);
    void readLoop(int fd, uint32_t generation);
    void dispatch(const AppcFrame &f, uint32_t generation);
    void lost(uint32_t generation);
    Conv *find(uint8_t *v);
    uint32_t newConv();
    bool failurePending(std::unique_lock<std::mutex> &lk, uint32_t id, Conv &c, uint8_t *v);
    void end(uint32_t id);
    void endCodes(uint8_t flags, uint32_t code, uint8_t *v);
    bool release(std::unique_lock<std::mutex> &lk, uint32_t id, uint8_t flags = 0);
    bool giveTurn(std::unique_lock<std::mutex> &lk, uint32_t id);

    void allocate(std::unique_lock<std::mutex> &lk, uint8_t *v);
    void receiveAllocate(std::unique_lock<std::mutex> &lk, uint8_t *v, intptr_t request);
    void receive(std::unique_lock<std::mutex> &lk, uint8_t *v, bool wait);
    void sendData(std::unique_lock<std::mutex> &lk, uint8_t *v);
    void confirm(std::unique_lock<std::mutex> &lk, uint8_t *v, uint8_t flags, uint32_t id, Conv &c);
    void deallocate(std::unique_lock<std::mutex> &lk, uint8_t *v);
    void tpEnded(std::unique_lock<std::mutex> &lk, uint8_t *v);

    std::mutex m_, write_;
    std::condition_variable cv_;
    int fd_ = -1;
    uint32_t generation_ = 0;
    int registered_ = -1; // -1 not asked, -2 asked, else the node's code
    std::map<uint32_t, Conv> convs_;
    std::map<uint32_t, uint32_t> sessions_; // the node's session id to the conversation id
    std::deque<Attach> attaches_;
    std::map<uint64_t, Tp> tps_;
    std::map<intptr_t, bool> requests_; // outstanding asynchronous requests: cancelled or not
    uint64_t nextTp_ = 1;
    uint32_t nextConv_ = 1;
    // The node numbers the conversations it brings from 1 up; this process numbers its own from the top half,
    // so the two never meet on the one connection.
    uint32_t nextSession_ = 0x80000000u;
    intptr_t nextRequest_ = 1;
};

Library &library() {
    static Library *lib = new Library; // left to the process's end: a reader thread may still hold it
    return *lib;
}

void codes(uint8_t *v, uint16_t primary, uint32_t secondary) {
    appc_set_codes(v, primary, secondary);
}

uint64_t tpOf(const uint8_t *v) {
    uint64_t t;
    std::memcpy(&t, v + APPC_AT_TP_ID, sizeof t);
    return t;
}

// A sense code stored as the node's allocation error carries it: its bytes in network order.
uint32_t senseStored(uint32_t sense) {
    const uint8_t b[4] = {uint8_t(sense >> 24), uint8_t(sense >> 16), uint8_t(sense >> 8), uint8_t(sense)};
    uint32_t v;
    std::memcpy(&v, b, 4);
    return v;
}

bool Library::connect(std::unique_lock<std::mutex> &lk, uint16_t *primary, uint32_t *secondary) {
    (void)lk;
    if (fd_ >= 0) return true;
    *primary = P_NODE_ABSENT;
    *secondary = 0;
    const char *path = std::getenv("KOVA_APPC_NODE");
    if (path == nullptr || path[0] == '\0') {
        *secondary = APPC_NO_NODE_NAMED;
        return false;
    }
    if (path[0] != '/' || std::strlen(path) >= sizeof(sockaddr_un::sun_path)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only a node of this process's user is spoken to.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
        if (fd >= 0) close(fd);
        return false;
    }
    fd_ = fd;
    registered_ = -1;
    const uint32_t generation = ++generation_;
    std::thread([this, fd, generation] { readLoop(fd, generation); }).detach();
    return true;
}

bool Library::sendFrame(std::unique_lock<std::mutex> &lk, const AppcFrame &f) {
    const int fd = fd_;
    if (fd < 0) return false;
    std::vector<uint8_t> out(APPC_FRAME_HEADER + APPC_FRAME_MAX_BODY);
    uint32_t length = 0;
    if (AppcFrame_Encode(&f, out.data(), uint32_t(out.size()), &length) != APPC_FRAME_OK) return false;
    // Written outside the library's lock: the reader must go on taking the node's frames meanwhile.
    lk.unlock();
    bool ok = true;
    {
        std::lock_guard<std::mutex> w(write_);
        for (uint32_t done = 0; ok && done < length;) {
            const ssize_t n = ::send(fd, out.data() + done, length - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += uint32_t(n);
        }
    }
    lk.lock();
    if (!ok && fd_ == fd) shutdown(fd, SHUT_RDWR); // the reader sees the end and fails what waits
    return ok;
}

void Library::readLoop(int fd, uint32_t generation) {
    std::vector<uint8_t> in;
    uint8_t buffer[16384];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, 1000);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.insert(in.end(), buffer, buffer + n);
        }
        std::unique_lock<std::mutex> lk(m_);
        size_t at = 0;
        bool bad = false;
        for (;;) {
            AppcFrame f;
            uint32_t used = 0;
            const uint32_t rc = AppcFrame_Parse(in.data() + at, uint32_t(in.size() - at), &f, &used);
            if (rc == APPC_FRAME_SHORT) break;
            if (rc != APPC_FRAME_OK) {
                bad = true;
                break;
            }
            dispatch(f, generation);
            at += used;
        }
        in.erase(in.begin(), in.begin() + long(at));
        // Allocations that no RECEIVE_ALLOCATE took in time are refused as for a TP not known here.
        const auto now = Clock::now();
        while (!bad && !attaches_.empty() && now - attaches_.front().Since > kAttachWait) {
            AppcFrame d{};
            d.Type = APPC_FRAME_DEALLOCATE;
            d.Session = attaches_.front().Frame.Session;
            d.Flags = APPC_DEALLOCATE_ABEND;
            d.Code = SENSE_TPN_UNKNOWN;
            end(attaches_.front().Conv);
            attaches_.pop_front();
            sendFrame(lk, d);
        }
        if (bad) break;
    }
    std::lock_guard<std::mutex> lk(m_);
    lost(generation);
    close(fd);
}

void Library::dispatch(const AppcFrame &f, uint32_t generation) {
    (void)generation;
    if (f.Type == APPC_FRAME_RESULT && f.Session == 0) {
        registered_ = int(f.Code);
    } else if (f.Type == APPC_FRAME_ALLOCATE) {
        if (sessions_.count(f.Session)) return; // the node does not give one session twice
        const uint32_t id = newConv();
        Conv &c = convs_[id];
        c.Session = f.Session;
        c.Generation = generation_;
        c.SyncLevel = f.SyncLevel;
        if (f.PipLength != 0)
            c.In.push_back({APPC_FRAME_DATA, 0, 0, std::vector<uint8_t>(f.Pip, f.Pip + f.PipLength)});
        sessions_[f.Session] = id;
        Attach a{f, id, Clock::now()};
        a.Frame.Pip = nullptr;
        a.Frame.PipLength = f.PipLength;
        attaches_.push_back(a);
    } else {
        const auto s = sessions_.find(f.Session);
        if (s == sessions_.end()) return; // a conversation ended here already
        Conv &c = convs_[s->second];
        switch (f.Type) {
        case APPC_FRAME_RESULT:
            c.Result = int(f.Code);
            if (f.Code != APPC_RESULT_OK) sessions_.erase(s);
            break;
        case APPC_FRAME_REQUEST_TO_SEND:
            c.Rts = true;
            break;
        case APPC_FRAME_DEALLOCATE:
            sessions_.erase(s);
            c.Purging = false;
            c.In.push_back({f.Type, f.Flags, f.Code, {}});
            break;
        case APPC_FRAME_CONFIRMED:
            if (c.Purging)
                c.Purging = false;
            else
                c.In.push_back({f.Type, f.Flags, f.Code, {}});
            break;
        case APPC_FRAME_DATA: {
            if (c.Purging) break;
            const bool confirm = (f.Flags & APPC_DATA_CONFIRM) != 0;
            if (f.DataLength)
                c.In.push_back({f.Type, 0, !confirm && (f.Flags & APPC_DATA_LAST) != 0 ? 1u : 0u,
                                std::vector<uint8_t>(f.Data, f.Data + f.DataLength)});
            // The record's confirm, or the turn, queued with it: a receive sees both or neither.
            if (confirm)
                c.In.push_back({APPC_FRAME_CONFIRM,
                                uint8_t(((f.Flags & APPC_DATA_TURN) ? APPC_CONFIRM_TURN : 0) |
                                        ((f.Flags & APPC_DATA_LAST) ? APPC_CONFIRM_LAST : 0)),
                                0,
                                {}});
            else if (f.Flags & APPC_DATA_TURN)
                c.In.push_back({f.Type, APPC_DATA_TURN, 0, {}});
            break;
        }
        default:
            if (c.Purging && f.Type == APPC_FRAME_CONFIRM) break;
            c.In.push_back({f.Type, f.Flags, f.Code, {}});
            break;
        }
    }
    cv_.notify_all();
}

// The node's connection ended: every conversation on it has failed and what waits for the node is told.
void Library::lost(uint32_t generation) {
    if (generation != generation_) return;
    for (auto s = sessions_.begin(); s != sessions_.end(); s = sessions_.erase(s)) {
        Conv &c = convs_[s->second];
        if (c.Result < 0) c.Result = APPC_RESULT_NO_SESSION;
        c.In.push_back({APPC_FRAME_DEALLOCATE, APPC_DEALLOCATE_FAILED, 0, {}});
    }
    for (const Attach &a : attaches_)
        end(a.Conv);
    attaches_.clear();
    fd_ = -1;
    registered_ = -1;
    cv_.notify_all();
}

Conv *Library::find(uint8_t *v) {
    const auto c = convs_.find(appc_u32(v, APPC_AT_CONV_ID));
    if (c == convs_.end()) {
        codes(v, P_PARAMETER, S_BAD_CONV);
        return nullptr;
    }
    if (c->second.Tp != tpOf(v)) {
        codes(v, P_PARAMETER, S_BAD_TP);
        return nullptr;
    }
    return &c->second;
}

// A conversation id not 0 and not in use.
uint32_t Library::newConv() {
    while (nextConv_ == 0 || convs_.count(nextConv_))
        ++nextConv_;
    return nextConv_++;
}

void Library::end(uint32_t id) {
    const auto c = convs_.find(id);
    if (c == convs_.end()) return;
    const auto s = sessions_.find(c->second.Session);
    if (s != sessions_.end() && s->second == id) sessions_.erase(s);
    convs_.erase(c);
}

// The held record sent (with flags), when there is one: false when it cannot be.
bool Library::release(std::unique_lock<std::mutex> &lk, uint32_t id, uint8_t flags) {
    const auto c = convs_.find(id);
    if (c == convs_.end() || c->second.Held.empty()) return true;
    const std::vector<uint8_t> held = std::move(c->second.Held);
    c->second.Held.clear();
    AppcFrame d{};
    d.Type = APPC_FRAME_DATA;
    d.Session = c->second.Session;
    d.Flags = flags;
    d.Data = held.data();
    d.DataLength = uint32_t(held.size());
    return sendFrame(lk, d);
}

// The turn passed to the partner: with the held record when there is one, so that the partner takes both at
// once, else alone.
bool Library::giveTurn(std::unique_lock<std::mutex> &lk, uint32_t id) {
    const auto c = convs_.find(id);
    if (c == convs_.end()) return false;
    c->second.Sending = false;
    if (!c->second.Held.empty()) return release(lk, id, APPC_DATA_TURN);
    AppcFrame t{};
    t.Type = APPC_FRAME_DATA;
    t.Session = c->second.Session;
    t.Flags = APPC_DATA_TURN;
    return sendFrame(lk, t);
}

// The codes a partner's end gives: its normal deallocation, its abend by type, a sense code it refused the
// conversation with, or the failure of its end or its node.
void Library::endCodes(uint8_t flags, uint32_t code, uint8_t *v) {
    if (flags == APPC_DEALLOCATE_NORMAL) return codes(v, P_DEALLOC_NORMAL, 0);
    if (flags == APPC_DEALLOCATE_FAILED) return codes(v, P_FAILURE, 0);
    switch (code) {
    case 0:
        return codes(v, P_ABEND, 0);
    case SENSE_ABEND_PROG:
        return codes(v, P_ABEND_PROG, 0);
    case SENSE_ABEND_SVC:
        return codes(v, P_ABEND_SVC, 0);
    case SENSE_ABEND_TIMER:
        return codes(v, P_ABEND_TIMER, 0);
    case SENSE_FAILED:
        return codes(v, P_FAILURE, 0);
    default:
        return codes(v, P_ALLOCATION, senseStored(code));
    }
}

// What a verb must report before it does anything: the partner's error (the turn is then the partner's
// when this end was sending) or its end. False when there is none.
bool Library::failurePending(std::unique_lock<std::mutex> &lk, uint32_t id, Conv &c, uint8_t *v) {
    for (auto i = c.In.begin(); i != c.In.end(); ++i) {
        if (i->Type == APPC_FRAME_SEND_ERROR) {
            codes(v, i->Code ? P_SVC_ERROR : P_PROG_ERROR, 0);
            c.In.erase(i);
            if (c.Sending) {
                // The partner let go of what this end sent before now: this CONFIRMED marks the end of it.
                c.Sending = false;
                AppcFrame seen{};
                seen.Type = APPC_FRAME_CONFIRMED;
                seen.Session = c.Session;
                sendFrame(lk, seen);
            }
            return true;
        }
        if (i->Type == APPC_FRAME_DEALLOCATE && i->Flags != APPC_DEALLOCATE_NORMAL) {
            endCodes(i->Flags, i->Code, v);
            end(id);
            return true;
        }
    }
    return false;
}

void Library::allocate(std::unique_lock<std::mutex> &lk, uint8_t *v) {
    const auto tp = tps_.find(tpOf(v));
    if (tp == tps_.end()) return codes(v, P_PARAMETER, S_BAD_TP);
    AppcFrame f{};
    f.Type = APPC_FRAME_ALLOCATE;
    f.SyncLevel = v[APPC_AT_AL_SYNC_LEVEL];
    f.ConvType = v[APPC_AT_AL_CONV_TYPE];
    if (f.SyncLevel > 1) return codes(v, P_PARAMETER, S_BAD_SYNC);
    if (f.ConvType > APPC_CONV_TYPE_LAST) return codes(v, P_PARAMETER, 0x06000000u);
    std::snprintf(f.Lu, sizeof f.Lu, "%s", tp->second.Lu.c_str());
    std::string partner = appcFromEbcdic(v + APPC_AT_AL_FQPLU_NAME, 17);
    if (partner.empty()) partner = appcTrimmed(v + APPC_AT_AL_PLU_ALIAS, 8);
    const std::string tpn = appcFromEbcdic(v + APPC_AT_AL_TP_NAME, 64);
    const std::string mode = appcFromEbcdic(v + APPC_AT_AL_MODE_NAME, 8);
    // Only the user id travels: the partner node is proven instead of the password.
    const std::string user =
        v[APPC_AT_AL_SECURITY] == 0 ? std::string() : appcFromEbcdic(v + APPC_AT_AL_USER_ID, 10);
    if (partner.empty() || partner.size() > APPC_FRAME_MAX_NAME) return codes(v, P_PARAMETER, S_BAD_PARTNER);
    if (tpn.empty()) return codes(v, P_PARAMETER, S_BAD_TP_NAME);
    std::strcpy(f.Partner, partner.c_str());
    std::strcpy(f.Tpn, tpn.c_str());
    std::strcpy(f.Mode, mode.c_str());
    std::strcpy(f.User, user.c_str());
    f.PipLength = appc_u16(v, APPC_AT_AL_PIP_DLEN);
    f.Pip = static_cast<const uint8_t *>(appc_ptr(v, APPC_AT_AL_PIP_DPTR));
    if (f.PipLength > APPC_FRAME_MAX_PIP || (f.PipLength && f.Pip == nullptr))
        return codes(v, P_PARAMETER, 0x06000000u);
    uint16_t primary = 0;
    uint32_t secondary = 0;
    if (!connect(lk, &primary, &secondary)) return codes(v, primary, secondary);
    const uint32_t id = newConv();
    Conv &c = convs_[id];
    c.Tp = tpOf(v);
    c.Mine = true;
    c.Session = nextSession_++;
    if (nextSession_ == 0) nextSession_ = 0x80000000u;
    c.Generation = generation_;
    c.SyncLevel = f.SyncLevel;
    c.Sending = true;
    sessions_[c.Session] = id;
    f.Session = c.Session;
    if (!sendFrame(lk, f)) {
        end(id);
        return codes(v, P_NODE_ENDED, 0);
    }
    const auto until = Clock::now() + kResultWait;
    while (convs_.count(id) && convs_[id].Result < 0 && Clock::now() < until)
        cv_.wait_until(lk, until);
    const int result = convs_.count(id) ? convs_[id].Result : int(APPC_RESULT_NO_SESSION);
    if (result != APPC_RESULT_OK) {
        end(id);
        if (result == APPC_RESULT_NO_LU) return codes(v, P_PARAMETER, S_BAD_PARTNER);
        if (v[APPC_AT_AL_RTN_CTL] == 1) return codes(v, P_UNSUCCESSFUL, 0);
        return codes(v, P_ALLOCATION, result == APPC_RESULT_REFUSED ? S_NO_RETRY : S_RETRY);
    }
    appc_set_u32(v, APPC_AT_CONV_ID, id);
    appc_set_u32(v, APPC_AT_AL_CONV_GROUP, id);
    codes(v, P_OK, 0);
}

void Library::receiveAllocate(std::unique_lock<std::mutex> &lk, uint8_t *v, intptr_t request) {
    const char *lu = std::getenv("KOVA_APPC_LU");
    if (lu == nullptr || lu[0] == 0 || std::strlen(lu) > 8) return codes(v, P_PARAMETER, S_BAD_LU);
    uint16_t primary = 0;
    uint32_t secondary = 0;
    if (!connect(lk, &primary, &secondary)) return codes(v, primary, secondary);
    const uint32_t generation = generation_;
    if (registered_ == -1) {
        AppcFrame r{};
        r.Type = APPC_FRAME_REGISTER;
        std::snprintf(r.Lu, sizeof r.Lu, "%s", lu);
        registered_ = -2;
        if (!sendFrame(lk, r)) return codes(v, P_NODE_ENDED, 0);
    }
    static const uint8_t anyTp[64] = {};
    const bool any = std::memcmp(v + APPC_AT_RA_TP_NAME, anyTp, 64) == 0;
    const std::string tpn = any ? std::string() : appcFromEbcdic(v + APPC_AT_RA_TP_NAME, 64);
    if (!any && tpn.empty()) return codes(v, P_PARAMETER, S_BAD_TP_NAME);
    for (;;) {
        if (fd_ < 0 || generation != generation_) return codes(v, P_NODE_ENDED, 0);
        if (registered_ >= 0 && registered_ != APPC_RESULT_OK) return codes(v, P_PARAMETER, S_BAD_LU);
        if (request != 0 && requests_.count(request) && requests_[request]) return codes(v, P_CANCELLED, 0);
        for (auto a = attaches_.begin(); a != attaches_.end(); ++a) {
            const AppcFrame &f = a->Frame;
            if (!any && tpn != f.Tpn) continue;
            const uint32_t id = a->Conv;
            const uint64_t tp = nextTp_++;
            tps_[tp].Lu = lu;
            convs_[id].Tp = tp;
            std::memcpy(v + APPC_AT_RA_TP_ID, &tp, sizeof tp);
            appc_set_u32(v, APPC_AT_RA_CONV_ID, id);
            appcToEbcdic(f.Tpn, v + APPC_AT_RA_TP_NAME, 64); // what a TP name of zeros took
            v[APPC_AT_RA_SYNC_LEVEL] = f.SyncLevel;
            v[APPC_AT_RA_CONV_TYPE] = f.ConvType;
            appcToEbcdic(f.User, v + APPC_AT_RA_USER_ID, 10);
            appcPadded(lu, v + APPC_AT_RA_LOCAL_LU_ALIAS, 8);
            const bool qualified = std::strchr(f.Lu, '.') != nullptr;
            appcPadded(qualified ? "" : f.Lu, v + APPC_AT_RA_PLU_ALIAS, 8);
            appcToEbcdic(f.Mode, v + APPC_AT_RA_MODE_NAME, 8);
            if (qualified) {
                appcToEbcdic(f.Lu, v + APPC_AT_RA_FQPLU_NAME, 17);
            } else {
                std::memset(v + APPC_AT_RA_FQPLU_NAME, 0x40, 17);
                v[APPC_AT_RA_FQPLU_NAME] = 0x30;
            }
            v[APPC_AT_RA_PIP_INCOMING] = f.PipLength != 0 ? 1 : 0;
            std::memset(v + APPC_AT_RA_PASSWORD, 0x40, 10);
            attaches_.erase(a);
            return codes(v, P_OK, 0);
        }
        cv_.wait_for(lk, std::chrono::seconds(1));
    }
}

// What a confirm with flags is received as: plain, with the turn, or the last.
uint16_t confirmWhat(uint8_t flags) {
    return (flags & APPC_CONFIRM_LAST) ? 0x0004 : (flags & APPC_CONFIRM_TURN) ? 0x0003 : 0x0002;
}

// One logical record's bytes at most, by the record's length prefix; the turn that came with the record is
// reported with it when the block asks (rtn_status), and so is a confirm; the partner's end comes on a
// receive of its own.
void Library::receive(std::unique_lock<std::mutex> &lk, uint8_t *v, bool wait) {
    const uint32_t id = appc_u32(v, APPC_AT_CONV_ID);
    Conv *c = find(v);
    if (c == nullptr) return;
    appc_set_u16(v, APPC_AT_RCV_WHAT, 0);
    appc_set_u16(v, APPC_AT_RCV_DLEN, 0);
    v[APPC_AT_RCV_RTS] = 0;
    if (c->Sending) {
        // A receive while sending gives the partner the turn first.
        if (failurePending(lk, id, *c, v)) return;
        if (!giveTurn(lk, id)) return codes(v, P_FAILURE, 0);
    }
    const uint16_t max = appc_u16(v, APPC_AT_RCV_MAX_LEN);
    auto *out = static_cast<uint8_t *>(appc_ptr(v, APPC_AT_RCV_DPTR));
    if (max > 0 && out == nullptr) return codes(v, P_PARAMETER, 0x06000000u);
    for (;;) {
        c = find(v);
        if (c == nullptr) return codes(v, P_FAILURE, 0);
        // The data bytes at the front of the queue, and whether something else follows them.
        size_t here = 0;
        auto i = c->In.begin();
        for (; i != c->In.end() && i->Type == APPC_FRAME_DATA && i->Flags == 0; ++i)
            here += i->Data.size();
        const bool more = i != c->In.end();
        if (here > 0) {
            if (c->RecordLeft == 0) {
                if (here < 2 && !more && wait) {
                    cv_.wait(lk);
                    continue;
                }
                // The record's length prefix: the first two bytes, which may lie in two items; the high
                // bit says the record goes on in the next one.
                const Item &first = c->In.front();
                const uint8_t high = first.Data[0];
                const uint8_t low = first.Data.size() > 1 ? first.Data[1] : here > 1 ? c->In[1].Data[0] : 0;
                c->RecordLeft = here < 2 ? 1 : std::max<uint32_t>(2, (uint32_t(high) << 8 | low) & 0x7FFF);
            }
            const uint32_t want = std::min<uint32_t>(max, c->RecordLeft);
            if (here < want && !more && wait) {
                cv_.wait(lk);
                continue;
            }
            uint32_t n = std::min<uint32_t>(want, uint32_t(here));
            bool lastTaken = false;
            for (uint32_t done = 0; done < n;) {
                Item &front = c->In.front();
                const uint32_t k = std::min<uint32_t>(n - done, uint32_t(front.Data.size()));
                std::memcpy(out + done, front.Data.data(), k);
                front.Data.erase(front.Data.begin(), front.Data.begin() + k);
                if (front.Data.empty()) {
                    lastTaken = front.Code != 0;
                    c->In.pop_front();
                }
                done += k;
            }
            c->RecordLeft -= n;
            // A record the partner broke off with a control ends here.
            if (c->RecordLeft > 0 && n == here && more) c->RecordLeft = 0;
            appc_set_u16(v, APPC_AT_RCV_DLEN, uint16_t(n));
            appc_set_u16(v, APPC_AT_RCV_WHAT, c->RecordLeft == 0 ? 0x0200 : 0x0400);
            v[APPC_AT_RCV_RTS] = c->Rts ? 1 : 0;
            c->Rts = false;
            if (lastTaken && c->RecordLeft == 0 &&
                (c->In.empty() || c->In.front().Type == APPC_FRAME_DEALLOCATE)) {
                // The partner's last record and its normal end, in one.
                end(id);
                return codes(v, P_DEALLOC_NORMAL, 0);
            }
            // Asked for (rtn_status), the turn or the confirm that came with the record is reported with it.
            if (c->RecordLeft == 0 && v[APPC_AT_RCV_STATUS] == 1 && !c->In.empty()) {
                const Item &next = c->In.front();
                if (next.Type == APPC_FRAME_DATA && next.Flags == APPC_DATA_TURN) {
                    c->In.pop_front();
                    c->Sending = true;
                    appc_set_u16(v, APPC_AT_RCV_WHAT, 0x0201);
                } else if (next.Type == APPC_FRAME_CONFIRM) {
                    c->ConfirmPending = true;
                    c->ConfirmFlags = next.Flags;
                    appc_set_u16(v, APPC_AT_RCV_WHAT, 0x0200 | confirmWhat(next.Flags));
                    c->In.pop_front();
                }
            }
            return codes(v, P_OK, 0);
        }
        if (!c->In.empty()) {
            const Item item = c->In.front();
            c->In.pop_front();
            switch (item.Type) {
            case APPC_FRAME_DATA: // the turn
                c->Sending = true;
                appc_set_u16(v, APPC_AT_RCV_WHAT, 0x0001);
                return codes(v, P_OK, 0);
            case APPC_FRAME_CONFIRM:
                c->ConfirmPending = true;
                c->ConfirmFlags = item.Flags;
                appc_set_u16(v, APPC_AT_RCV_WHAT, confirmWhat(item.Flags));
                return codes(v, P_OK, 0);
            case APPC_FRAME_SEND_ERROR:
                c->RecordLeft = 0;
                return codes(v, item.Code ? P_SVC_ERROR : P_PROG_ERROR, 0);
            case APPC_FRAME_DEALLOCATE:
                endCodes(item.Flags, item.Code, v);
                end(id);
                return;
            default: // a CONFIRMED no CONFIRM asked for
                continue;
            }
        }
        if (!wait) return codes(v, P_UNSUCCESSFUL, 0);
        cv_.wait(lk);
    }
}

void Library::sendData(std::unique_lock<std::mutex> &lk, uint8_t *v) {
    const uint32_t id = appc_u32(v, APPC_AT_CONV_ID);
    Conv *c = find(v);
    if (c == nullptr) return;
    v[APPC_AT_RTS_RCVD] = 0;
    if (failurePending(lk, id, *c, v)) return;
    if (!c->Sending) return codes(v, P_STATE, S_BAD_STATE);
    const uint32_t length = appc_u16(v, APPC_AT_SEND_DLEN);
    const auto *data = static_cast<const uint8_t *>(appc_ptr(v, APPC_AT_SEND_DPTR));
    if (length && data == nullptr) return codes(v, P_PARAMETER, 0x06000000u);
    const uint32_t session = c->Session;
    if (!release(lk, id)) return codes(v, P_FAILURE, 0);
    for (uint32_t done = 0; done < length;) {
        const uint32_t part = std::min<uint32_t>(length - done, APPC_FRAME_MAX_DATA);
        if (done + part == length) {
            c = find(v);
            if (c == nullptr) return codes(v, P_FAILURE, 0);
            c->Held.assign(data + done, data + length);
            break;
        }
        AppcFrame d{};
        d.Type = APPC_FRAME_DATA;
        d.Session = session;
        d.Data = data + done;
        d.DataLength = part;
        if (!sendFrame(lk, d)) return codes(v, P_FAILURE, 0);
        done += part;
    }
    c = find(v);
    if (c == nullptr) return codes(v, P_FAILURE, 0);
    v[APPC_AT_RTS_RCVD] = c->Rts ? 1 : 0;
    c->Rts = false;
    codes(v, P_OK, 0);
}

// A confirm sent with Flags, answered by the partner's CONFIRMED, its error or its end.
void Library::confirm(std::unique_lock<std::mutex> &lk, uint8_t *v, uint8_t flags, uint32_t id, Conv &conv) {
    if (conv.SyncLevel == 0) return codes(v, P_STATE, S_BAD_STATE);
    if (!conv.Held.empty()) {
        // The held record carries the confirm, so that the partner receives both at once.
        const uint8_t with = APPC_DATA_CONFIRM | ((flags & APPC_CONFIRM_TURN) ? APPC_DATA_TURN : 0) |
                             ((flags & APPC_CONFIRM_LAST) ? APPC_DATA_LAST : 0);
        if (!release(lk, id, with)) return codes(v, P_FAILURE, 0);
    } else {
        AppcFrame f{};
        f.Type = APPC_FRAME_CONFIRM;
        f.Session = conv.Session;
        f.Flags = flags;
        if (!sendFrame(lk, f)) return codes(v, P_FAILURE, 0);
    }
    for (;;) {
        const auto it = convs_.find(id);
        if (it == convs_.end()) return codes(v, P_FAILURE, 0);
        Conv &c = it->second;
        if (failurePending(lk, id, c, v)) return;
        for (auto i = c.In.begin(); i != c.In.end(); ++i) {
            if (i->Type == APPC_FRAME_CONFIRMED) {
                c.In.erase(i);
                v[APPC_AT_RTS_RCVD] = c.Rts ? 1 : 0;
                c.Rts = false;
                if (flags & APPC_CONFIRM_TURN) c.Sending = false;
                if (flags & APPC_CONFIRM_LAST) end(id);
                return codes(v, P_OK, 0);
            }
            if (i->Type == APPC_FRAME_DEALLOCATE) { // a normal one, which the partner may not send now
                endCodes(i->Flags, i->Code, v);
                end(id);
                return;
            }
        }
        cv_.wait(lk);
    }
}

void Library::deallocate(std::unique_lock<std::mutex> &lk, uint8_t *v) {
    const uint32_t id = appc_u32(v, APPC_AT_CONV_ID);
    Conv *c = find(v);
    if (c == nullptr) return;
    const uint8_t type = v[APPC_AT_DEALLOC_TYPE];
    static const struct {
        uint8_t Type;
        uint32_t Code;
    } abends[] = {{2, SENSE_ABEND_PROG}, {3, SENSE_ABEND_SVC}, {4, SENSE_ABEND_TIMER}, {5, 0},
                  {6, 0x084B6031u},      {7, 0x084C0000u},     {8, 0x10086021u},       {9, 0x10086031u},
                  {10, 0x10086032u},     {12, SENSE_FAILED},   {13, 0x10086034u},      {14, 0x10086041u},
                  {15, 0x080F6051u}};
    if (type == 0 && c->SyncLevel != 0) {
        if (!c->Sending) return codes(v, P_STATE, S_BAD_STATE);
        return confirm(lk, v, APPC_CONFIRM_LAST, id, *c);
    }
    AppcFrame d{};
    d.Type = APPC_FRAME_DEALLOCATE;
    d.Session = c->Session;
    if (type <= 1) {
        if (failurePending(lk, id, *c, v)) return;
        if (!c->Sending) return codes(v, P_STATE, S_BAD_STATE);
        // The held record goes as the last, so that the partner has it with the end.
        if (!release(lk, id, APPC_DATA_LAST) || (c = find(v)) == nullptr) return codes(v, P_FAILURE, 0);
        d.Flags = APPC_DEALLOCATE_NORMAL;
    } else {
        bool known = false;
        for (const auto &a : abends)
            if (a.Type == type) {
                known = true;
                d.Code = a.Code;
            }
        if (!known) return codes(v, P_PARAMETER, S_BAD_DEALLOC);
        d.Flags = APPC_DEALLOCATE_ABEND;
    }
    const bool live = sessions_.count(d.Session) != 0;
    end(id);
    if (live) sendFrame(lk, d);
    codes(v, P_OK, 0);
}

void Library::tpEnded(std::unique_lock<std::mutex> &lk, uint8_t *v) {
    const uint64_t tp = tpOf(v);
    tps_.erase(tp);
    // The TP's conversations still open end as abended.
    std::vector<uint32_t> open;
    for (const auto &[id, c] : convs_)
        if (c.Tp == tp) open.push_back(id);
    for (uint32_t id : open) {
        const auto c = convs_.find(id);
        if (c == convs_.end()) continue;
        AppcFrame d{};
        d.Type = APPC_FRAME_DEALLOCATE;
        d.Session = c->second.Session;
        d.Flags = APPC_DEALLOCATE_ABEND;
        d.Code = SENSE_ABEND_PROG;
        const bool live = sessions_.count(d.Session) != 0;
        end(id);
        if (live) sendFrame(lk, d);
    }
    codes(v, P_OK, 0);
}

void Library::call(uint8_t *v) {
    std::unique_lock<std::mutex> lk(m_);
    const uint16_t op = appc_opcode(v);
    const uint32_t id = appc_u32(v, APPC_AT_CONV_ID);
    // What the last SEND_DATA held goes before the verb's own frames (a deallocation decides for itself).
    // A verb that passes the turn or asks for a confirm sends it with the record.
    if ((op == APPC_OP_FLUSH || op == APPC_OP_SEND_ERROR) && convs_.count(id) && convs_[id].Tp == tpOf(v))
        release(lk, id);
    switch (op) {
    case APPC_OP_TP_STARTED: {
        const uint64_t tp = nextTp_++;
        const char *lu = std::getenv("KOVA_APPC_LU");
        tps_[tp].Lu = lu != nullptr && lu[0] ? std::string(lu).substr(0, 8)
                                             : appcTrimmed(v + APPC_AT_STARTED_LU_ALIAS, 8);
        std::memcpy(v + APPC_AT_STARTED_TP_ID, &tp, sizeof tp);
        return codes(v, P_OK, 0);
    }
    case APPC_OP_TP_ENDED:
        return tpEnded(lk, v);
    case APPC_OP_ALLOCATE:
        return allocate(lk, v);
    case APPC_OP_RECEIVE_ALLOCATE:
        return receiveAllocate(lk, v, 0);
    case APPC_OP_RECEIVE_AND_WAIT:
    case APPC_OP_RECEIVE_IMMEDIATE:
        return receive(lk, v, op == APPC_OP_RECEIVE_AND_WAIT);
    case APPC_OP_SEND_DATA:
        return sendData(lk, v);
    case APPC_OP_DEALLOCATE:
        return deallocate(lk, v);
    case APPC_OP_SET_TP_PROPERTIES:
        return codes(v, tps_.count(tpOf(v)) ? P_OK : P_PARAMETER,
                     tps_.count(tpOf(v)) ? 0u : uint32_t(S_BAD_TP));
    default:
        break;
    }
    Conv *c = find(v);
    if (c == nullptr) return;
    switch (op) {
    case APPC_OP_CONFIRM:
        v[APPC_AT_RTS_RCVD] = 0;
        if (failurePending(lk, id, *c, v)) return;
        if (!c->Sending) return codes(v, P_STATE, S_BAD_STATE);
        return confirm(lk, v, 0, id, *c);
    case APPC_OP_CONFIRMED: {
        if (!c->ConfirmPending) return codes(v, P_STATE, S_BAD_STATE);
        AppcFrame f{};
        f.Type = APPC_FRAME_CONFIRMED;
        f.Session = c->Session;
        const uint8_t flags = c->ConfirmFlags;
        c->ConfirmPending = false;
        if (flags & APPC_CONFIRM_TURN) c->Sending = true;
        if (flags & APPC_CONFIRM_LAST) end(id);
        if (!sendFrame(lk, f) && !(flags & APPC_CONFIRM_LAST)) return codes(v, P_FAILURE, 0);
        return codes(v, P_OK, 0);
    }
    case APPC_OP_FLUSH:
        return codes(v, P_OK, 0);
    case APPC_OP_PREPARE_TO_RECEIVE: {
        if (failurePending(lk, id, *c, v)) return;
        if (!c->Sending) return codes(v, P_STATE, S_BAD_STATE);
        if (v[APPC_AT_PTR_TYPE] == 0 && c->SyncLevel != 0) return confirm(lk, v, APPC_CONFIRM_TURN, id, *c);
        if (!giveTurn(lk, id)) return codes(v, P_FAILURE, 0);
        return codes(v, P_OK, 0);
    }
    case APPC_OP_REQUEST_TO_SEND: {
        if (c->Sending) return codes(v, P_STATE, S_BAD_STATE);
        AppcFrame r{};
        r.Type = APPC_FRAME_REQUEST_TO_SEND;
        r.Session = c->Session;
        if (!sendFrame(lk, r)) return codes(v, P_FAILURE, 0);
        return codes(v, P_OK, 0);
    }
    case APPC_OP_SEND_ERROR: {
        v[APPC_AT_RTS_RCVD] = 0;
        if (!c->Sending) {
            // The partner's data still here is purged; its end or error is reported instead.
            while (!c->In.empty() && c->In.front().Type != APPC_FRAME_DEALLOCATE &&
                   c->In.front().Type != APPC_FRAME_SEND_ERROR)
                c->In.pop_front();
            c->RecordLeft = 0;
            c->ConfirmPending = false;
            c->Purging = true;
        }
        if (failurePending(lk, id, *c, v)) return;
        AppcFrame e{};
        e.Type = APPC_FRAME_SEND_ERROR;
        e.Session = c->Session;
        e.Code = v[APPC_AT_SEND_ERR_TYPE] ? 1 : 0;
        c->Sending = true;
        if (!sendFrame(lk, e)) return codes(v, P_FAILURE, 0);
        c = find(v);
        if (c == nullptr) return codes(v, P_FAILURE, 0);
        v[APPC_AT_RTS_RCVD] = c->Rts ? 1 : 0;
        c->Rts = false;
        return codes(v, P_OK, 0);
    }
    default:
        return codes(v, P_PARAMETER, 0x06000000u);
    }
}

// A RECEIVE_ALLOCATE or an ALLOCATE issued on a thread of its own; the event is written once it is complete.
intptr_t Library::async(int *event, uint8_t *v) {
    if (event == nullptr || v == nullptr) return 0;
    const uint16_t op = appc_opcode(v);
    if (op != APPC_OP_RECEIVE_ALLOCATE && op != APPC_OP_ALLOCATE) return 0;
    intptr_t request;
    {
        std::lock_guard<std::mutex> lk(m_);
        request = nextRequest_++;
        requests_[request] = false;
    }
    const int fd = *event;
    std::thread([this, fd, v, op, request] {
        {
            std::unique_lock<std::mutex> lk(m_);
            if (op == APPC_OP_RECEIVE_ALLOCATE)
                receiveAllocate(lk, v, request);
            else
                allocate(lk, v);
            requests_.erase(request);
        }
        const uint64_t one = 1;
        if (write(fd, &one, sizeof one) != sizeof one) {
            // The waiter's event is gone: there is no one left to tell.
        }
    }).detach();
    return request;
}

int Library::cancel(intptr_t handle) {
    std::lock_guard<std::mutex> lk(m_);
    const auto r = requests_.find(handle);
    if (r == requests_.end()) return 1;
    r->second = true;
    cv_.notify_all();
    return 0;
}

} // namespace

extern "C" {

APPC_API void APPC(void *verb) {
    if (verb != nullptr) library().call(static_cast<uint8_t *>(verb));
}

APPC_API intptr_t WinAsyncAPPCEx(void *event, void *verb) {
    return library().async(static_cast<int *>(event), static_cast<uint8_t *>(verb));
}

APPC_API int WinAPPCStartup(uint16_t version, struct appc_startup_data *data) {
    (void)version;
    if (data != nullptr) {
        data->version = 0x0001;
        std::snprintf(data->description, sizeof data->description, "kova APPC library over kovasnad");
    }
    return 0;
}

APPC_API int WinAPPCCleanup(void) {
    return 1;
}

APPC_API int WinAPPCCancelAsyncRequest(intptr_t handle) {
    return library().cancel(handle);
}
}
