// The accepting executive: a proven partner's attach (or its query of an outcome, or the outcome it tells,
// answered here) is read,
// kept under a single-use ticket and handed to the region to start its program; the process that runs it
// claims the session's descriptor over the handover socket. A ticket not claimed in time is refused to the
// partner as a program it cannot start.
#include "platform/wexa/src/wexa_handover.h"
#include "platform/wexa/src/wexa_session.h"

#include "platform/wexa/wexa_net.h"

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto CLAIM_WITHIN = std::chrono::seconds(60);

struct Pending {
    int Fd;
    uint32_t SyncLevel;
    std::string Partner, Tpn;
    Clock::time_point Until;
    uint32_t PipCount;
    std::vector<uint8_t> Pips; // as the attach carried them
};

} // namespace

struct WexaExecutive {
    WexaListener *Listener = nullptr;
    WexaAttachFn Attach = nullptr;
    void *Context = nullptr;
    int HandshakeMs = 0;
    int Handover = -1;
    int Stop = -1;
    std::string Name;
    std::thread Serving;
    std::mutex Lock;
    std::map<std::string, Pending> Tickets;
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

// A proven session: its attach, a ticket for it, and the region asked to start the program.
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
    if (f.SyncLevel > 2) {
        refuse(fd, wexasession::NOT_SUPPORTED);
        return true;
    }
    const std::string ticket = wexahandover::randomHex(wexahandover::TICKET);
    if (ticket.size() != wexahandover::TICKET || f.Tpn[0] == '\0') {
        refuse(fd, wexasession::TP_RETRY);
        return true;
    }
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        x->Tickets[ticket] = {fd,
                              uint32_t(f.SyncLevel) + 1,
                              partner,
                              f.Tpn,
                              Clock::now() + CLAIM_WITHIN,
                              f.PipCount,
                              std::vector<uint8_t>(f.Pips, f.Pips + f.PipLength)};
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
    }
    if (kept >= 0) refuse(kept, rc == 2 ? wexasession::TPN_UNKNOWN : wexasession::TP_RETRY);
    return true;
}

// One claim: a process of the region's user names a ticket and gets its session.
void serveClaim(WexaExecutive *x, int s) {
    ucred peer{};
    socklen_t n = sizeof peer;
    char ticket[wexahandover::TICKET + 1] = {};
    pollfd p{s, POLLIN, 0};
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &n) != 0 || peer.uid != geteuid() ||
        poll(&p, 1, wexahandover::CLAIM_MS) != 1 ||
        recv(s, ticket, sizeof ticket, MSG_DONTWAIT) != ssize_t(wexahandover::TICKET))
        return;
    Pending taken{-1, 0, {}, {}, {}, 0, {}};
    {
        std::lock_guard<std::mutex> hold(x->Lock);
        const auto it = x->Tickets.find(std::string(ticket, wexahandover::TICKET));
        if (it != x->Tickets.end()) {
            taken = it->second;
            x->Tickets.erase(it);
        }
    }
    wexahandover::Handed h{};
    h.Status = taken.Fd >= 0 ? 0 : 1;
    h.SyncLevel = taken.SyncLevel;
    std::snprintf(h.Partner, sizeof h.Partner, "%s", taken.Partner.c_str());
    std::snprintf(h.Tpn, sizeof h.Tpn, "%s", taken.Tpn.c_str());
    h.PipCount = taken.PipCount;
    h.PipLength = uint32_t(taken.Pips.size());
    iovec io[2] = {{&h, sizeof h}, {taken.Pips.data(), taken.Pips.size()}};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};
    m.msg_iov = io;
    m.msg_iovlen = 2;
    if (taken.Fd >= 0) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *cm = CMSG_FIRSTHDR(&m);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(cm), &taken.Fd, sizeof taken.Fd);
    }
    const bool sent = sendmsg(s, &m, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(sizeof h + taken.Pips.size());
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

void serve(WexaExecutive *x) {
    for (;;) {
        pollfd p[2] = {{x->Handover, POLLIN, 0}, {x->Stop, POLLIN, 0}};
        const int n = poll(p, 2, 1000);
        if (n > 0 && p[1].revents != 0) return;
        expire(x, false);
        if (n <= 0 || p[0].revents == 0) continue;
        const int s = accept4(x->Handover, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) continue;
        serveClaim(x, s);
        close(s);
    }
}

} // namespace

WEXA_EXPORT uint32_t WexaExec_Start(const char *Address, uint16_t Port, const WexaProver *Prover,
                                    const WexaListenLimits *Limits, WexaAttachFn Attach, void *Context,
                                    WexaExecutive **Executive, uint16_t *BoundPort) {
    *Executive = nullptr;
    auto *x = new WexaExecutive;
    x->Attach = Attach;
    x->Context = Context;
    x->HandshakeMs = Limits->HandshakeMs;
    x->Name = wexahandover::randomHex(wexahandover::NAME);
    x->Handover = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    x->Stop = eventfd(0, EFD_CLOEXEC);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string path = std::string(wexahandover::PREFIX) + x->Name;
    std::memcpy(a.sun_path + 1, path.data(), path.size());
    const socklen_t alen = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    if (x->Name.size() != wexahandover::NAME || x->Handover < 0 || x->Stop < 0 ||
        bind(x->Handover, reinterpret_cast<sockaddr *>(&a), alen) != 0 || listen(x->Handover, 16) != 0 ||
        WexaNet_Listen(Address, Port, Prover, Limits, attached, x, &x->Listener, BoundPort) != WEXA_OK) {
        if (x->Handover >= 0) close(x->Handover);
        if (x->Stop >= 0) close(x->Stop);
        delete x;
        return WEXA_NO_SESSION;
    }
    x->Serving = std::thread(serve, x);
    *Executive = x;
    return WEXA_OK;
}

WEXA_EXPORT void WexaExec_Stop(WexaExecutive *Executive) {
    if (Executive == nullptr) return;
    WexaNet_StopListening(Executive->Listener);
    const uint64_t one = 1;
    if (write(Executive->Stop, &one, sizeof one) != sizeof one) {
        // an eventfd below its limit takes the write
    }
    Executive->Serving.join();
    expire(Executive, true);
    close(Executive->Handover);
    close(Executive->Stop);
    delete Executive;
}
