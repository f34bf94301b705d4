// The accepting executive: a proven partner's attach (or its query of an outcome, or the outcome it tells,
// answered here) is read,
// kept under a single-use ticket and handed to the region to start its program; the process that runs it
// claims the session's descriptor over the handover socket. A ticket not claimed in time is refused to the
// partner as a program it cannot start. A session whose conversation ended cleanly with its unit of work
// comes back over the same socket and waits here, in the serving thread, for the partner's next attach.
#include "platform/wexa/src/wexa_handover.h"
#include "platform/wexa/src/wexa_keep.h"
#include "platform/wexa/src/wexa_session.h"

#include "platform/wexa/wexa_net.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto CLAIM_WITHIN = std::chrono::seconds(60);
// A session given back waits this long for the partner's next attach (longer than the partner keeps it,
// so that the partner closes first), at most so many per partner and in all.
constexpr auto IDLE_WAIT = std::chrono::seconds(60);
constexpr size_t IDLE_PER_PARTNER = 16;
constexpr size_t IDLE_ALL = 128;
constexpr size_t OUT_MAX = 1024; // sessions handed out that may come back, remembered by their peer
constexpr int PARTIAL_POLL_MS = 10;

struct Pending {
    int Fd;
    uint32_t SyncLevel;
    std::string Partner, Tpn;
    Clock::time_point Until;
    uint32_t PipCount;
    std::vector<uint8_t> Pips; // as the attach carried them
    std::string Owed;          // a kept session's: the commit whose acknowledgement it carried last
    bool Marked = false;       // at sync level syncpoint: the mark of the key its partner was proven with
    wexakeep::Mark Mark{};
    std::string Home; // the executive it first came from (a holder's), for its claimer and its normal end
};

// A session's peer: its IPv4 address and port (network order).
using Peer = std::pair<uint32_t, uint16_t>;

// The partner proven on a session of sync level syncpoint, and the mark of the key it was proven with.
struct Proven {
    std::string Partner;
    wexakeep::Mark Mark;
    Clock::time_point Since;
};

// A session given back, waiting for its partner's next attach.
struct Idle {
    int Fd;
    Proven By;
    std::string Owed; // the commit whose acknowledgement it carried last, its note owed
    Clock::time_point Until;
    bool Partial = false; // part of a frame came: looked at again shortly, not polled
    Clock::time_point PartialSince;
    std::string Home; // as Pending's
};

// A holder's handover socket served here until its tickets' time is over.
struct Listening {
    int Fd;
    Clock::time_point Until;
};

} // namespace

struct WexaExecutive {
    WexaListener *Listener = nullptr;
    WexaAttachFn Attach = nullptr;
    void *Context = nullptr;
    int HandshakeMs = 0;
    WexaProver Prover{};
    uint16_t Port = 0;
    int Handover = -1;
    int Stop = -1;
    // The idle sessions' readiness, one shot each: a session is watched from the moment it is given here
    // (by this process's own threads too, under Lock, with no wake of the serving thread).
    int Watch = -1;
    std::string Name;
    std::thread Serving;
    std::mutex Lock;
    std::map<std::string, Pending> Tickets;
    std::map<Peer, Proven> Out; // under Lock
    std::vector<Idle> Idles;    // the serving thread's
    std::vector<Idle> Incoming; // under Lock
    // Handover sockets of holders that ended normally, served here until their tickets' time is over (the
    // serving thread's).
    std::vector<Listening> Adopted;
    std::vector<uint8_t> Peeked; // the serving thread's: the next frame of an idle session, looked at
};

namespace {

void refuse(int fd, uint32_t code) {
    WexaFrame f;
    std::memset(&f, 0, sizeof f);
    f.Type = WEXA_FRAME_DEALLOCATE;
    f.Flags = WEXA_DEALLOCATE_FAILED;
    f.Code = code;
    WexaNet_WriteFrame(fd, &f, 1000);
    close(fd);
}

bool peerOf(int fd, Peer *peer) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0 || a.sin_family != AF_INET) return false;
    *peer = {a.sin_addr.s_addr, a.sin_port};
    return true;
}

// An attach on a proven session: a ticket for it, and the region asked to start the program. A
// conversation of sync level syncpoint is remembered by its peer (with the mark of the key it was proven
// under, when given), so that its session may come back once it ended cleanly.
bool start(WexaExecutive *x, int fd, const char *partner, const WexaFrame &f, const wexakeep::Mark *proven,
           const std::string &owed = {}, const std::string &home = {}) {
    if (f.SyncLevel > 2) {
        refuse(fd, wexasession::NOT_SUPPORTED);
        return true;
    }
    const std::string ticket = wexahandover::randomHex(wexahandover::TICKET);
    if (ticket.size() != wexahandover::TICKET || f.Tpn[0] == '\0') {
        refuse(fd, wexasession::TP_RETRY);
        return true;
    }
    Peer peer{};
    // A holder takes no session back: it holds them itself.
    const bool remembered = proven != nullptr && f.SyncLevel == 2 && x->Port != 0 && peerOf(fd, &peer);
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        x->Tickets[ticket] = {fd,
                              uint32_t(f.SyncLevel) + 1,
                              partner,
                              f.Tpn,
                              Clock::now() + CLAIM_WITHIN,
                              f.PipCount,
                              std::vector<uint8_t>(f.Pips, f.Pips + f.PipLength),
                              owed,
                              proven != nullptr && f.SyncLevel == 2,
                              proven != nullptr ? *proven : wexakeep::Mark{},
                              home};
        if (remembered) {
            if (x->Out.size() >= OUT_MAX && x->Out.count(peer) == 0)
                x->Out.erase(std::min_element(x->Out.begin(), x->Out.end(), [](const auto &a, const auto &b) {
                    return a.second.Since < b.second.Since;
                }));
            x->Out[peer] = {partner, *proven, Clock::now()};
        }
    }
    const std::string bytes = "KT" + ticket + ":" + x->Name;
    const uint32_t rc =
        x->Attach(x->Context, f.Tpn, reinterpret_cast<const uint8_t *>(bytes.data()), uint32_t(bytes.size()));
    if (rc == 0) return true;
    int kept = -1;
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        const auto it = x->Tickets.find(ticket);
        if (it != x->Tickets.end()) {
            kept = it->second.Fd;
            x->Tickets.erase(it);
        }
        if (remembered) x->Out.erase(peer);
    }
    if (kept >= 0) refuse(kept, rc == 2 ? wexasession::TPN_UNKNOWN : wexasession::TP_RETRY);
    return true;
}

// A proven session's first frame: an attach, or a query or a tell answered here.
bool attached(void *context, int fd, const char *partner) {
    auto *x = static_cast<WexaExecutive *>(context);
    std::vector<uint8_t> buffer(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
    WexaFrame f;
    if (WexaNet_ReadFrame(fd, buffer.data(), uint32_t(buffer.size()), x->HandshakeMs, &f) != WEXA_OK)
        return false;
    if (f.Type == WEXA_FRAME_QUERY) {
        // A partner asks what became of a unit of work it prepared in: the region's records answer it.
        wexasession::answerQuery(fd, partner, std::string(reinterpret_cast<const char *>(f.Uow), f.UowLength),
                                 f.Flags);
        return true;
    }
    if (f.Type == WEXA_FRAME_COMMIT) {
        // A coordinator tells the outcome of a unit of work this region prepared in, after a loss.
        wexasession::answerDecision(fd, partner,
                                    std::string(reinterpret_cast<const char *>(f.Uow), f.UowLength), f.Flags);
        return true;
    }
    if (f.Type != WEXA_FRAME_ATTACH) return false;
    wexasession::keepAlive(fd);
    wexakeep::Mark proven{};
    const bool marked = f.SyncLevel == 2 && wexakeep::mark(&x->Prover, partner, &proven);
    return start(x, fd, partner, f, marked ? &proven : nullptr);
}

// An idle session's next frame (or its end) reported once by Watch.
bool watch(WexaExecutive *x, int fd, int op) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    e.data.fd = fd;
    return epoll_ctl(x->Watch, op, fd, &e) == 0;
}

// An idle session that leaves: no longer watched (its descriptor may live on here or in another process).
void unwatch(WexaExecutive *x, int fd) {
    epoll_ctl(x->Watch, EPOLL_CTL_DEL, fd, nullptr);
}

void closeIdle(WexaExecutive *x, int fd) {
    unwatch(x, fd);
    close(fd);
}

// A session waits for its partner's next attach, within the bounds (else it is closed). It is watched
// already.
void idle(WexaExecutive *x, Idle i) {
    const auto partners = std::count_if(x->Idles.begin(), x->Idles.end(),
                                        [&](const Idle &o) { return o.By.Partner == i.By.Partner; });
    if (size_t(partners) >= IDLE_PER_PARTNER || x->Idles.size() >= IDLE_ALL) {
        closeIdle(x, i.Fd);
        return;
    }
    x->Idles.push_back(std::move(i));
}

// A session given back by the process that held it: one this executive handed out at sync level
// syncpoint (known by its peer, on this executive's port), kept within the bounds.
void takeBack(WexaExecutive *x, int fd, std::string owed) {
    Peer peer{};
    sockaddr_in local{};
    socklen_t n = sizeof local;
    int type = 0;
    socklen_t tn = sizeof type;
    Proven by;
    bool known = false;
    if (peerOf(fd, &peer) && getsockname(fd, reinterpret_cast<sockaddr *>(&local), &n) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == x->Port &&
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tn) == 0 && type == SOCK_STREAM) {
        std::lock_guard<std::mutex> hold(x->Lock);
        if (const auto it = x->Out.find(peer); it != x->Out.end()) {
            by = it->second;
            x->Out.erase(it);
            known = true;
        }
    }
    if (!known || !watch(x, fd, EPOLL_CTL_ADD)) {
        close(fd);
        return;
    }
    idle(x, {fd, std::move(by), std::move(owed), Clock::now() + IDLE_WAIT, false, {}, {}});
}

// The sessions this process's own threads gave a holder, taken into its wait, and the idle sessions on
// which something came (their descriptors in ready). Under Lock, so that each one reported is known here.
void takeReady(WexaExecutive *x, bool look, std::vector<int> *ready) {
    std::vector<Idle> in;
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        in.swap(x->Incoming);
        epoll_event e[64];
        for (int n = look ? int(std::size(e)) : 0; n == int(std::size(e));) {
            n = epoll_wait(x->Watch, e, int(std::size(e)), 0);
            for (int k = 0; k < n; ++k)
                ready->push_back(e[k].data.fd);
        }
    }
    for (Idle &i : in)
        idle(x, std::move(i));
}

// Something came on an idle session: once a whole frame is there, an attach under the key it was proven
// with starts the next conversation; anything else, the partner's end or a part of a frame left too long
// closes it. False when the session is no longer idle here.
bool woken(WexaExecutive *x, Idle &i) {
    std::vector<uint8_t> &buffer = x->Peeked;
    buffer.resize(WEXA_FRAME_HEADER + WEXA_FRAME_MAX_BODY);
    const ssize_t got = recv(i.Fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (i.Partial || watch(x, i.Fd, EPOLL_CTL_MOD)) return true;
        closeIdle(x, i.Fd);
        return false;
    }
    WexaFrame f;
    uint32_t used = 0;
    const uint32_t parsed =
        got > 0 ? WexaFrame_Parse(buffer.data(), uint32_t(got), &f, &used) : uint32_t(WEXA_FRAME_SHORT);
    if (got > 0 && parsed == WEXA_FRAME_SHORT) {
        const auto now = Clock::now();
        if (!i.Partial) {
            i.Partial = true;
            i.PartialSince = now;
        }
        if (now - i.PartialSince < std::chrono::milliseconds(x->HandshakeMs)) return true;
    }
    wexakeep::Mark now{};
    // The whole frame is there, parsed where it was looked at: taken off the session by its length alone.
    if (got > 0 && parsed == WEXA_FRAME_OK &&
        recv(i.Fd, buffer.data(), used, MSG_DONTWAIT) == ssize_t(used) && f.Type == WEXA_FRAME_ATTACH &&
        wexakeep::mark(&x->Prover, i.By.Partner.c_str(), &now) && now == i.By.Mark) {
        unwatch(x, i.Fd);
        start(x, i.Fd, i.By.Partner.c_str(), f, &i.By.Mark, i.Owed, i.Home);
        return false;
    }
    closeIdle(x, i.Fd);
    return false;
}

// The descriptors of v past their time, or all, closed and dropped.
template <class T> void closePast(std::vector<T> &v, bool all) {
    const auto now = Clock::now();
    v.erase(std::remove_if(v.begin(), v.end(),
                           [&](const T &i) {
                               if (!all && i.Until > now) return false;
                               close(i.Fd);
                               return true;
                           }),
            v.end());
}

// The idle sessions past their wait, or all, closed.
void expireIdle(WexaExecutive *x, bool all) {
    const auto now = Clock::now();
    x->Idles.erase(std::remove_if(x->Idles.begin(), x->Idles.end(),
                                  [&](const Idle &i) {
                                      if (!all && i.Until > now) return false;
                                      closeIdle(x, i.Fd);
                                      return true;
                                  }),
                   x->Idles.end());
}

// The ticket's session, taken (Fd -1: unknown or spent).
Pending take(WexaExecutive *x, const std::string &ticket) {
    Pending taken{-1, 0, {}, {}, {}, 0, {}, {}, false, {}, {}};
    std::lock_guard<std::mutex> hold(x->Lock);
    const auto it = x->Tickets.find(ticket);
    if (it != x->Tickets.end()) {
        taken = std::move(it->second);
        x->Tickets.erase(it);
    }
    return taken;
}

// What the claimer of a ticket is told with its session.
void describe(const Pending &taken, wexahandover::Handed *h) {
    h->Status = taken.Fd >= 0 ? 0 : 1;
    h->SyncLevel = taken.SyncLevel;
    std::snprintf(h->Partner, sizeof h->Partner, "%s", taken.Partner.c_str());
    std::snprintf(h->Tpn, sizeof h->Tpn, "%s", taken.Tpn.c_str());
    h->PipCount = taken.PipCount;
    h->PipLength = uint32_t(taken.Pips.size());
    if (taken.Owed.size() <= sizeof h->Owed) {
        h->OwedLength = uint8_t(taken.Owed.size());
        std::memcpy(h->Owed, taken.Owed.data(), taken.Owed.size());
    }
    h->Marked = taken.Marked ? 1 : 0;
    std::memcpy(h->Mark, taken.Mark.data(), sizeof h->Mark);
    if (taken.Home.size() < sizeof h->Home) std::memcpy(h->Home, taken.Home.c_str(), taken.Home.size() + 1);
}

// A ticket handed over by a holder that ends normally, with its session (an executive's only): kept here
// for the rest of its time, as the holder described it.
void adoptTicket(WexaExecutive *x, int fd, const wexahandover::Adopted &a, const uint8_t *pips,
                 size_t pipLength) {
    using namespace wexahandover;
    const Handed &h = a.What;
    const bool sound = x->Listener != nullptr && hex(a.Ticket, TICKET) &&
                       std::memchr(h.Partner, 0, sizeof h.Partner) != nullptr && h.Partner[0] != '\0' &&
                       std::memchr(h.Tpn, 0, sizeof h.Tpn) != nullptr && h.Tpn[0] != '\0' &&
                       h.SyncLevel >= 1 && h.SyncLevel <= 3 && h.PipLength == pipLength &&
                       h.OwedLength <= sizeof h.Owed &&
                       a.LeftMs <= uint32_t(std::chrono::milliseconds(CLAIM_WITHIN).count());
    if (!sound) {
        close(fd);
        return;
    }
    Pending p{fd,
              h.SyncLevel,
              h.Partner,
              h.Tpn,
              Clock::now() + std::chrono::milliseconds(a.LeftMs),
              h.PipCount,
              std::vector<uint8_t>(pips, pips + pipLength),
              std::string(reinterpret_cast<const char *>(h.Owed), h.OwedLength),
              h.Marked != 0,
              {},
              x->Name}; // its claimer's home from now on
    std::memcpy(p.Mark.data(), h.Mark, p.Mark.size());
    std::lock_guard<std::mutex> hold(x->Lock);
    if (!x->Tickets.emplace(std::string(a.Ticket, TICKET), std::move(p)).second) close(fd);
}

// A holder's handover socket, listening, handed over with its tickets (an executive's only).
void adoptSocket(WexaExecutive *x, int fd) {
    int type = 0, domain = 0, listening = 0;
    socklen_t n = sizeof type;
    const bool sound = x->Listener != nullptr && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) == 0 &&
                       type == SOCK_SEQPACKET && getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &n) == 0 &&
                       domain == AF_UNIX && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &n) == 0 &&
                       listening == 1;
    if (!sound || x->Adopted.size() >= IDLE_ALL) {
        close(fd);
        return;
    }
    x->Adopted.push_back({fd, Clock::now() + CLAIM_WITHIN});
}

// One claim: a process of the region's user names a ticket and gets its session.
void serveClaim(WexaExecutive *x, int s) {
    ucred peer{};
    socklen_t n = sizeof peer;
    // A ticket, a session given back, or what a holder that ends hands over (the longest, with its PIP
    // items).
    std::vector<char> message(sizeof(wexahandover::Adopted) + WEXA_FRAME_MAX_BODY + 1);
    char *const ticket = message.data();
    pollfd p{s, POLLIN, 0};
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &n) != 0 || peer.uid != geteuid() ||
        poll(&p, 1, wexahandover::CLAIM_MS) != 1)
        return;
    iovec in{ticket, message.size()};
    alignas(cmsghdr) char inControl[CMSG_SPACE(sizeof(int))] = {};
    msghdr got{};
    got.msg_iov = &in;
    got.msg_iovlen = 1;
    got.msg_control = inControl;
    got.msg_controllen = sizeof inControl;
    const ssize_t length = recvmsg(s, &got, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    int back = -1;
    for (cmsghdr *cm = length >= 0 ? CMSG_FIRSTHDR(&got) : nullptr; cm != nullptr; cm = CMSG_NXTHDR(&got, cm))
        if (cm->cmsg_level == SOL_SOCKET && cm->cmsg_type == SCM_RIGHTS &&
            cm->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&back, CMSG_DATA(cm), sizeof back);
    if (back >= 0) {
        const bool whole = length >= 2 && (got.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
        const char k0 = whole ? ticket[0] : 0, k1 = whole ? ticket[1] : 0;
        wexahandover::Returned r{};
        wexahandover::Adopted a{};
        if (k0 == 'K' && k1 == 'R' && length == ssize_t(sizeof r)) {
            // A session given back with its conversation over.
            std::memcpy(&r, ticket, sizeof r);
            if (r.OwedLength <= sizeof r.Owed)
                takeBack(x, back, std::string(reinterpret_cast<const char *>(r.Owed), r.OwedLength));
            else
                close(back);
        } else if (k0 == 'K' && k1 == 'A' && length >= ssize_t(sizeof a)) {
            std::memcpy(&a, ticket, sizeof a);
            adoptTicket(x, back, a, reinterpret_cast<const uint8_t *>(ticket) + sizeof a,
                        size_t(length) - sizeof a);
        } else if (k0 == 'K' && k1 == 'L' && length == 2) {
            adoptSocket(x, back);
        } else {
            close(back);
        }
        return;
    }
    if (length != ssize_t(wexahandover::TICKET)) return;
    Pending taken = take(x, std::string(ticket, wexahandover::TICKET));
    wexahandover::Handed h{};
    describe(taken, &h);
    iovec io[2] = {{&h, sizeof h}, {taken.Pips.data(), taken.Pips.size()}};
    const bool sent =
        wexahandover::sendWithDescriptor(s, io, 2, taken.Fd) == ssize_t(sizeof h + taken.Pips.size());
    if (taken.Fd < 0) return;
    if (sent)
        close(taken.Fd); // the claimer holds it now
    else
        refuse(taken.Fd, wexasession::TP_RETRY);
}

// The tickets past their time, refused to their partners.
void expire(WexaExecutive *x, bool all) {
    std::vector<int> gone;
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        const auto now = Clock::now();
        for (auto it = x->Tickets.begin(); it != x->Tickets.end();)
            if (all || it->second.Until <= now) {
                gone.push_back(it->second.Fd);
                it = x->Tickets.erase(it);
            } else {
                ++it;
            }
    }
    for (const int fd : gone)
        refuse(fd, wexasession::TP_RETRY);
}

// The adopted handover sockets past their tickets' time, or all, closed.
void expireAdopted(WexaExecutive *x, bool all) {
    closePast(x->Adopted, all);
}

void serve(WexaExecutive *x) {
    std::vector<pollfd> p;
    std::vector<int> ready;
    for (;;) {
        p.assign({{x->Handover, POLLIN, 0}, {x->Stop, POLLIN, 0}, {x->Watch, POLLIN, 0}});
        const bool partial =
            std::any_of(x->Idles.begin(), x->Idles.end(), [](const Idle &i) { return i.Partial; });
        const size_t adopted = p.size();
        for (const Listening &l : x->Adopted)
            p.push_back({l.Fd, POLLIN, 0});
        const int n = poll(p.data(), nfds_t(p.size()), partial ? PARTIAL_POLL_MS : 1000);
        if (n > 0 && p[1].revents != 0) return;
        expire(x, false);
        for (size_t k = 0; n > 0 && k < x->Adopted.size(); ++k) {
            if (p[adopted + k].revents == 0) continue;
            const int s = accept4(x->Adopted[k].Fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (s < 0) continue;
            serveClaim(x, s);
            close(s);
        }
        expireAdopted(x, false);
        ready.clear();
        takeReady(x, n > 0 && p[2].revents != 0, &ready);
        std::vector<Idle> still;
        for (Idle &i : x->Idles) {
            const bool look = i.Partial || std::find(ready.begin(), ready.end(), i.Fd) != ready.end();
            if (!look || woken(x, i)) still.push_back(i);
        }
        x->Idles.swap(still);
        expireIdle(x, false);
        if (n <= 0 || p[0].revents == 0) continue;
        const int s = accept4(x->Handover, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        serveClaim(x, s);
        close(s);
    }
}

void unmade(WexaExecutive *x) {
    for (const int fd : {x->Handover, x->Stop, x->Watch})
        if (fd >= 0) close(fd);
    delete x;
}

// An executive's handover socket (an abstract name of random hex digits) and its stop, or null.
WexaExecutive *made(const WexaProver *prover, WexaAttachFn attach, void *context, int handshakeMs) {
    auto *x = new WexaExecutive;
    x->Attach = attach;
    x->Context = context;
    x->HandshakeMs = handshakeMs;
    x->Prover = *prover;
    x->Name = wexahandover::randomHex(wexahandover::NAME);
    x->Handover = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    x->Stop = eventfd(0, EFD_CLOEXEC);
    x->Watch = epoll_create1(EPOLL_CLOEXEC);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = std::string(wexahandover::PREFIX) + x->Name;
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    const socklen_t alen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (x->Name.size() != wexahandover::NAME || x->Handover < 0 || x->Stop < 0 || x->Watch < 0 ||
        bind(x->Handover, reinterpret_cast<sockaddr *>(&a), alen) != 0 || listen(x->Handover, 16) != 0) {
        unmade(x);
        return nullptr;
    }
    return x;
}

void stopServing(WexaExecutive *x) {
    const uint64_t one = 1;
    if (write(x->Stop, &one, sizeof one) != sizeof one) {
        // an eventfd below its limit takes the write
    }
    x->Serving.join();
}

// What is left after the serving thread stopped: tickets refused, sessions closed.
void stop(WexaExecutive *x) {
    expireAdopted(x, true);
    expire(x, true);
    expireIdle(x, true);
    std::lock_guard<std::mutex> hold(x->Lock);
    for (const Idle &i : x->Incoming)
        closeIdle(x, i.Fd);
    x->Incoming.clear();
}

// This process's holder of the sessions it was handed (made at the first it holds), when the region asked.
struct Holding {
    std::mutex Lock;
    WexaAttachFn Attach = nullptr;
    void *Context = nullptr;
    int HandshakeMs = 0;
    WexaProver Prover{};
    WexaExecutive *X = nullptr;
    pid_t Process = 0; // a child made by fork has the holder's memory, not its thread
};

Holding &holding() {
    static Holding *h = new Holding; // lives past static destruction: its exit handler runs among them
    return *h;
}

// A ticket of a holder that ends, handed with its session to the executive home: true once sent.
bool handTicket(const std::string &home, const std::string &ticket, const Pending &p) {
    using namespace wexahandover;
    const int s = connectHome(home);
    if (s < 0) return false;
    Adopted a{};
    a.Mark[0] = 'K';
    a.Mark[1] = 'A';
    std::memcpy(a.Ticket, ticket.data(), TICKET);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(p.Until - Clock::now()).count();
    a.LeftMs = uint32_t(std::clamp<int64_t>(left, 0, std::chrono::milliseconds(CLAIM_WITHIN).count()));
    describe(p, &a.What);
    iovec io[2] = {{&a, sizeof a}, {const_cast<uint8_t *>(p.Pips.data()), p.Pips.size()}};
    const bool sent = sendWithDescriptor(s, io, 2, p.Fd) == ssize_t(sizeof a + p.Pips.size());
    close(s);
    return sent;
}

// A holder that ends normally keeps what it was trusted with: each session waiting for its partner's next
// attach goes back to the executive it came from, and the tickets not claimed yet go there with their
// sessions and then this holder's handover socket itself, so that a program another process runs for one
// of them claims it there, under the same user check and within the same time. A ticket of another
// executive than the one most of them came from (a region with two listeners) is refused as before.
void handHome(WexaExecutive *x) {
    std::map<std::string, Pending> tickets;
    std::vector<Idle> idles;
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        tickets.swap(x->Tickets);
        idles.swap(x->Incoming);
    }
    idles.insert(idles.end(), x->Idles.begin(), x->Idles.end());
    x->Idles.clear();
    for (const Idle &i : idles) {
        unwatch(x, i.Fd);
        if (i.Home.empty())
            close(i.Fd);
        else
            wexakeep::giveBack(i.Home, i.Fd, i.Owed);
    }
    std::map<std::string, size_t> homes;
    for (const auto &[ticket, p] : tickets)
        ++homes[p.Home];
    homes.erase(std::string());
    if (homes.empty()) {
        std::lock_guard<std::mutex> hold(x->Lock);
        x->Tickets.swap(tickets); // refused as the holder stops
        return;
    }
    const std::string home = std::max_element(homes.begin(), homes.end(), [](const auto &a, const auto &b) {
                                 return a.second < b.second;
                             })->first;
    size_t handed = 0;
    for (auto &[ticket, p] : tickets) {
        if (p.Home == home && handTicket(home, ticket, p)) {
            close(p.Fd); // the executive holds it now
            ++handed;
        } else {
            refuse(p.Fd, wexasession::TP_RETRY);
        }
    }
    if (handed == 0) return;
    const int s = wexahandover::connectHome(home);
    if (s < 0) return;
    iovec io{const_cast<char *>("KL"), 2};
    wexahandover::sendWithDescriptor(s, &io, 1, x->Handover);
    close(s);
}

// At the process's exit the holder's thread is stopped and joined, what it holds handed home (or its
// tickets refused and its sessions closed), before the libraries it calls are cleaned up.
void stopHolding() {
    Holding &h = holding();
    WexaExecutive *x = nullptr;
    {
        std::lock_guard<std::mutex> hold(h.Lock);
        if (h.X == nullptr || h.Process != getpid()) return;
        x = h.X;
        h.X = nullptr;
    }
    stopServing(x);
    handHome(x);
    stop(x);
    // Its descriptors closed but its memory left: a claim may still be looking at it.
    for (const int fd : {x->Handover, x->Stop, x->Watch})
        close(fd);
}

// The holder of this process, made now when none runs; null when the process holds no sessions.
WexaExecutive *holder(bool make) {
    Holding &h = holding();
    std::lock_guard<std::mutex> hold(h.Lock);
    if (h.X != nullptr && h.Process == getpid()) return h.X;
    if (!make || h.Attach == nullptr) return nullptr;
    WexaExecutive *x = made(&h.Prover, h.Attach, h.Context, h.HandshakeMs);
    if (x == nullptr) return nullptr;
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(stopHolding); });
    x->Serving = std::thread(serve, x);
    h.X = x;
    h.Process = getpid();
    return x;
}

} // namespace

bool wexahandover::hold(int fd, const std::string &partner, const uint8_t (&mark)[WEXA_FRAME_PROOF],
                        const std::string &owed, const std::string &home) {
    WexaExecutive *x = holder(true);
    if (x == nullptr) return false;
    // The region keys its partners by name in each process: one that only ever attached here is made known
    // now, so that its next attach is checked under its key.
    std::string address, local;
    uint16_t port = 0;
    wexasession::reach(partner, &address, &port, &local);
    Proven by{partner, {}, Clock::now()};
    std::memcpy(by.Mark.data(), mark, by.Mark.size());
    // Watched from now on, without waking the serving thread: the partner's next attach does.
    std::lock_guard<std::mutex> hold(x->Lock);
    if (!watch(x, fd, EPOLL_CTL_ADD)) return false;
    x->Incoming.push_back({fd, std::move(by), owed, Clock::now() + IDLE_WAIT, false, {}, home});
    return true;
}

bool wexahandover::claimHere(const std::string &name, const std::string &ticket, Handed *h,
                             std::vector<uint8_t> *pips, int *fd) {
    WexaExecutive *x = holder(false);
    if (x == nullptr || name != x->Name) return false;
    Pending taken = take(x, ticket);
    describe(taken, h);
    *pips = std::move(taken.Pips);
    *fd = taken.Fd;
    return true;
}

WEXA_EXPORT void WexaNet_SetHolding(const WexaProver *Prover, WexaAttachFn Attach, void *Context,
                                    int HandshakeMs) {
    stopHolding(); // a holder made before is stopped, its sessions closed
    Holding &h = holding();
    std::lock_guard<std::mutex> hold(h.Lock);
    h.Attach = Prover != nullptr ? Attach : nullptr;
    h.Context = Context;
    h.HandshakeMs = HandshakeMs;
    if (Prover != nullptr) h.Prover = *Prover;
}

WEXA_EXPORT uint32_t WexaExec_Start(const char *Address, uint16_t Port, const WexaProver *Prover,
                                    const WexaListenLimits *Limits, WexaAttachFn Attach, void *Context,
                                    WexaExecutive **Executive, uint16_t *BoundPort) {
    *Executive = nullptr;
    WexaExecutive *x = made(Prover, Attach, Context, Limits->HandshakeMs);
    if (x == nullptr) return WEXA_NO_SESSION;
    if (WexaNet_Listen(Address, Port, Prover, Limits, attached, x, &x->Listener, &x->Port) != WEXA_OK) {
        unmade(x);
        return WEXA_NO_SESSION;
    }
    if (BoundPort != nullptr) *BoundPort = x->Port;
    x->Serving = std::thread(serve, x);
    *Executive = x;
    return WEXA_OK;
}

WEXA_EXPORT void WexaExec_Stop(WexaExecutive *Executive) {
    if (Executive == nullptr) return;
    WexaNet_StopListening(Executive->Listener);
    stopServing(Executive);
    stop(Executive);
    unmade(Executive);
}
