// An executive's listener: one thread takes connections, a thread per connection proves it within its
// deadline, and counts per peer address keep one peer from holding every handshake.
#include "platform/wexa/wexa_net.h"

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Shared by the accepting thread and the detached proving threads, so it may be deleted only once
// Accepting is joined and Proving is zero. Lock guards Proving, PerPeer and Open; the descriptors,
// Prover, Limits, Session and Context are set before the accepting thread starts and are read
// without it.
struct WexaListener {
    int Fd = -1;
    int Stop = -1; // an eventfd written once to end the accepting thread
    WexaProver Prover;
    WexaListenLimits Limits;
    WexaSessionFn Session;
    void *Context;
    std::mutex Lock;
    std::condition_variable Done;
    uint32_t Proving = 0;
    std::map<uint32_t, uint32_t> PerPeer; // address (network order) -> handshakes in progress
    std::list<int> Open;                  // the sockets being proven, shut down at stop
    std::thread Accepting;
};

namespace {

void prove(WexaListener *l, int fd, uint32_t peer, std::list<int>::iterator open) {
    char partner[WEXA_FRAME_MAX_LU + 1];
    const bool proven = WexaNet_ProvePartner(fd, &l->Prover, l->Limits.HandshakeMs, partner) == WEXA_OK;
    {
        // The socket leaves Open before it can be closed or handed on: stop shuts down each number
        // still listed, and a closed number may already belong to another socket.
        std::lock_guard<std::mutex> hold(l->Lock);
        l->Open.erase(open);
    }
    // Session returns true when it has taken over fd. It runs without Lock but while Proving still
    // counts this thread, so stop waits for it, and a Session that called WexaNet_StopListening
    // itself would wait forever.
    if (!proven || !l->Session(l->Context, fd, partner)) close(fd);
    std::lock_guard<std::mutex> hold(l->Lock);
    if (--l->PerPeer[peer] == 0) l->PerPeer.erase(peer);
    --l->Proving;
    // Notified under Lock, so that the waiting stop cannot see zero and delete the listener while
    // this thread still uses it.
    l->Done.notify_all();
}

void acceptLoop(WexaListener *l) {
    for (;;) {
        pollfd p[2] = {{l->Fd, POLLIN, 0}, {l->Stop, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // Looked at before the listening socket, so a connection still pending at stop is not
        // taken. The eventfd is never read and stays readable.
        if (p[1].revents != 0) return;
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const int fd = accept4(l->Fd, reinterpret_cast<sockaddr *>(&from), &n, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const uint32_t peer = from.sin_addr.s_addr;
        std::unique_lock<std::mutex> hold(l->Lock);
        if (l->Proving >= l->Limits.Handshakes || l->PerPeer[peer] >= l->Limits.PerPeer) {
            // The lookup with [] makes an entry of zero for an address not yet counted; a refused
            // peer must not leave one behind.
            if (l->PerPeer[peer] == 0) l->PerPeer.erase(peer);
            hold.unlock();
            close(fd);
            continue;
        }
        ++l->Proving;
        ++l->PerPeer[peer];
        // A list iterator stays valid while other entries come and go, so prove can erase its own
        // without a search.
        const auto open = l->Open.insert(l->Open.end(), fd);
        hold.unlock();
        std::thread(prove, l, fd, peer, open).detach();
    }
}

} // namespace

WEXA_EXPORT uint32_t WexaNet_Listen(const char *Address, uint16_t Port, const WexaProver *Prover,
                                    const WexaListenLimits *Limits, WexaSessionFn Session, void *Context,
                                    WexaListener **Listener, uint16_t *BoundPort) {
    *Listener = nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Port);
    if (inet_pton(AF_INET, Address != nullptr && *Address != '\0' ? Address : "127.0.0.1", &a.sin_addr) != 1)
        return WEXA_NO_SESSION;
    auto *l = new WexaListener;
    l->Prover = *Prover;
    l->Limits = *Limits;
    l->Session = Session;
    l->Context = Context;
    l->Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    l->Stop = eventfd(0, EFD_CLOEXEC);
    const int one = 1;
    socklen_t n = sizeof a;
    // getsockname overwrites a with the bound address, so a caller that passed Port 0 learns the
    // port the system chose.
    if (l->Fd < 0 || l->Stop < 0 || setsockopt(l->Fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(l->Fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l->Fd, 16) != 0 ||
        getsockname(l->Fd, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        if (l->Fd >= 0) close(l->Fd);
        if (l->Stop >= 0) close(l->Stop);
        delete l;
        return WEXA_NO_SESSION;
    }
    if (BoundPort != nullptr) *BoundPort = ntohs(a.sin_port);
    l->Accepting = std::thread(acceptLoop, l);
    *Listener = l;
    return WEXA_OK;
}

WEXA_EXPORT void WexaNet_StopListening(WexaListener *Listener) {
    if (Listener == nullptr) return;
    const uint64_t one = 1;
    if (write(Listener->Stop, &one, sizeof one) != sizeof one) {
        // an eventfd below its limit takes the write; nothing else can be done here
    }
    // Joined first: after this no new proving thread can start, so Proving only falls and nothing
    // polls Fd when it is closed.
    Listener->Accepting.join();
    close(Listener->Fd);
    {
        std::unique_lock<std::mutex> hold(Listener->Lock);
        for (const int fd : Listener->Open)
            shutdown(fd, SHUT_RDWR); // ends their handshakes now rather than at their deadlines
        Listener->Done.wait(hold, [&] { return Listener->Proving == 0; });
    }
    close(Listener->Stop);
    delete Listener;
}
