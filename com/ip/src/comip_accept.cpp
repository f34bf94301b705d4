// The accept thread: opens the listening socket (or takes the master's over, when several processes share
// the port), reports to the main thread and accepts for ever, one receive thread per connection; the turns
// the processes of a shared port take; and the making of every socket of the listener.
#include "comip_listener.h"

#include "com/cl/comcl.h"
#include "kon/co/conco_listn.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"
#include "sup/os/supos_descriptor.h"
#include "sup/os/supos_socket.h"
#include "msg/msgids.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace comip {

namespace {

// Sockets pass through here from their creation to a thread of their own. acceptThread gets its
// listening socket from openListening, where a master and its secondaries meet through the
// ConnectionCount and ListenSocket of their shares. It then loops: checkListeners decides the
// turn, accept4 yields a connection, enterPending books it under its peer address, and receiveBody
// takes it over on a new thread. The processes' shares are guarded by their own mutexes, the
// pending table by PendingTurn, and L.Connections is changed atomically. Where two share mutexes
// are needed, the master's is locked first.
void pause(int32_t seconds, int32_t micros = 0) {
    const drav_Time t{seconds, micros};
    drav_ThreadSleep(&t);
}

// Steps back from the embedded Share to the definition around it, so the pointer must be to the
// Share member of a RegLI_IEntry; one to a free-standing share would give a meaningless address.
RegLI_IEntry *entryOf(ComIP_ListenerShare *share) {
    return reinterpret_cast<RegLI_IEntry *>(reinterpret_cast<char *>(share) - offsetof(RegLI_IEntry, Share));
}

// The master's share block (the own one in the master).
ComIP_ListenerShare *masterShare() {
    ComIP_ListenerShare &own = L.Definition->Share;
    // A count of 0 marks a secondary, which reaches the master through own.Master; with 1 or more
    // this process opens the socket itself and its own share is the master's. The result is null
    // while the master's process block or its definition is not set.
    if (L.Definition->TCPProcessCount >= 1) return &own;
    ConCO_PIB *master = own.Master.get();
    auto *def = master != nullptr ? static_cast<RegLI_IEntry *>(master->Definition.get()) : nullptr;
    return def != nullptr ? &def->Share : nullptr;
}

bool shared() {
    return L.Definition->TCPProcessCount != 1;
}

// Wakes share's waiter; locked: the caller holds share's mutex already.
void wake(ComIP_ListenerShare *share, bool locked) {
    if (locked) {
        SUPPR_ASSERT_HELD(&share->Mutex);
        SupPR_DoCondWakeup(&share->Cond, 0, 0);
        return;
    }
    SupPR_MutexHold hold(&share->Mutex);
    SupPR_DoCondWakeup(&share->Cond, 0, 0);
}

// With the master's mutex held: 1 when this process may accept next.
int32_t checkListeners(ComIP_ListenerShare *master) {
    SUPPR_ASSERT_HELD(&master->Mutex);
    ComIP_ListenerShare *own = &L.Definition->Share;
    uint32_t sum = 0, accepting = 0;
    ComIP_ListenerShare *fewest = nullptr;
    uint32_t walked = 0;
    // The walk stops after 512 shares, so a chain that closed on itself could not keep the
    // master's mutex held for ever.
    for (ComIP_ListenerShare *s = master; s != nullptr && walked++ < 512; s = s->Next.get()) {
        sum += s->ConnectionCount;
        // The own share is left out: its state may still be 1 from the previous round, and the
        // question is whether somebody else is accepting.
        if (s != own && s->AcceptState == 1) ++accepting;
        if (s->AcceptState == 2 && (fewest == nullptr || s->ConnectionCount < fewest->ConnectionCount))
            fewest = s;
    }
    const uint32_t processes = entryOf(master)->TCPProcessCount;
    const uint32_t average = processes != 0 ? sum / processes : sum;
    // The slack lets a process run somewhat above the average before it has to yield. An average
    // of 40 gives 10, 200 gives 200 >> 3 = 25, and 400 gives 50, cut to 32. With counts of 120, 60
    // and 30 in three processes the average is 70 and the slack 8, so the process with 120 is over
    // the limit of 78.
    const uint32_t slack = average < 50 ? 10 : std::min<uint32_t>(average >> 3, 32);
    const bool may = own->ConnectionCount <= average + slack;
    if (!may && accepting == 0) {
        // Nobody else accepts and nobody waits to be woken, so this process goes on although it is
        // over its limit; otherwise the port would be left without an acceptor.
        if (fewest == nullptr) return 1;
        // The master's mutex is held here already, so a waiter in the master is woken without
        // locking again. For another share wake locks that share's mutex, which it gets once the
        // waiter is really in its wait.
        wake(fewest, fewest == master);
        return 0;
    }
    return may ? 1 : 0;
}

// The listening socket of this process: 0, or the start status.
uint32_t openListening(int32_t *listening) {
    RegLI_IEntry &def = *L.Definition;
    ComIP_ListenerShare &own = def.Share;
    const uint32_t n = def.TCPProcessCount;
    if (n == 0) {
        ComIP_ListenerShare *master = masterShare();
        if (master == nullptr) return RC_FAILED;
        int32_t masterSocket = 0;
        {
            SupPR_MutexHold masterHold(&master->Mutex);
            std::optional<SupPR_MutexHold> ownHold;
            if (&own != master) ownHold.emplace(&own.Mutex);
            // During the start the master's ConnectionCount counts the processes still to arrive,
            // not connections. Beginning at 3 with two secondaries, each secondary takes one off
            // here and the master one in its own branch; at 0 the master goes on.
            if (master->ConnectionCount > 0) --master->ConnectionCount;
            if (master->ConnectionCount == 0) SupPR_DoCondWakeup(&master->Cond, 0, 0);
            // The master's socket is waited for under the own share's mutex alone.
            SupPR_MutexHold &waiting = ownHold ? *ownHold : masterHold;
            if (ownHold) masterHold.unlock();
            // The loop looks again after each timed wait of a second, so a wakeup sent before the
            // wait began is not lost. An AcceptState of 3 ends it too; if no socket number has
            // come by then, the take is skipped and the start fails.
            while (own.ListenSocket == 0 && own.AcceptState != 3)
                SupPR_CondWaitHeld(waiting,
                                   [&](SupPR_Mutex *m) { return SupPR_CondTimedWait(&own.Cond, m, 1); });
            masterSocket = int32_t(own.ListenSocket);
            // The number taken out is a descriptor of the master's process and means nothing in
            // this one; the field is filled again below with the descriptor this process received.
            own.ListenSocket = 0;
        }
        // Each take waits for the master's give: a few tries bound the whole.
        int32_t taken = 0;
        for (int tries = 0; tries < 3 && taken == 0 && masterSocket != 0; ++tries)
            taken = SupOS_TakeSocket(int32_t(own.MasterPid), masterSocket);
        if (taken == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044024E, 1, L.Name);
            return RC_FAILED;
        }
        own.ListenSocket = uint32_t(taken);
        *listening = taken;
        return 0;
    }
    int32_t s = 0;
    if (socketOpen(L.Cfg.Address, L.Cfg.Port, &s) != 0) return RC_FAILED;
    SupOS_Descriptor made(s);
    if (listen(s, 64) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044004E, 1, errno);
        return RC_FAILED;
    }
    *listening = made.release(); // the process's for its life
    if (n == 1) {
        own.ConnectionCount = 0; // from here on its live connections
        return 0;
    }
    {
        SupPR_MutexHold hold(&own.Mutex);
        if (own.ConnectionCount > 0) --own.ConnectionCount;
        // The socket number is published after all expected processes have reported, and from then
        // on the count is free to mean live connections.
        while (own.ConnectionCount != 0)
            SupPR_CondWaitHeld(hold, [&](SupPR_Mutex *m) { return SupPR_CondTimedWait(&own.Cond, m, 1); });
        own.ListenSocket = uint32_t(s);
    }
    // Each secondary is woken with the master's socket number and then takes it: on Linux the socket is given
    // to each secondary's own process.
    uint32_t walked = 0;
    for (ComIP_ListenerShare *next = own.Next.get(); next != nullptr && walked++ < 512;
         next = next->Next.get()) {
        const ConCO_PIB *pib = entryOf(next)->ProcessBlock.get();
        {
            SupPR_MutexHold hold(&next->Mutex);
            // The number is stored under the secondary's mutex before the socket is given, because
            // the secondary needs it to ask for the socket.
            next->ListenSocket = uint32_t(s);
            SupPR_DoCondWakeup(&next->Cond, 0, 0);
        }
        int32_t given = 0;
        // A secondary without a process block skips the tries, leaves given at 0 and so fails the
        // master's start, just as three unsuccessful gives do.
        for (int tries = 0; tries < 3 && given != 1 && pib != nullptr; ++tries)
            given = SupOS_GiveSocket(s, int32_t(pib->ProcessId));
        if (given != 1) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044025E, 1, L.Name);
            return RC_FAILED;
        }
    }
    return 0;
}

void receiveBody(void *start) {
    frame("ComIP_SocketReceiveThread", receiveThread, start);
}

// The connections not installed yet, by address: no address holds more than PENDING slots.
struct PeerCount {
    uint32_t Address;
    uint32_t Count;
};
// Guards Peers and PendingAll together: PendingAll is the sum of all the Counts, and a slot whose
// Count is 0 is free whatever address it still shows.
std::mutex PendingTurn;
PeerCount Peers[PENDING];
uint32_t PendingAll;

} // namespace

bool enterPending(uint32_t address, uint16_t port) {
    uint32_t message = 0, count = 0;
    {
        std::lock_guard<std::mutex> hold(PendingTurn);
        PeerCount *own = nullptr, *idle = nullptr;
        for (PeerCount &p : Peers) {
            if (p.Count != 0 && p.Address == address) own = &p;
            if (p.Count == 0 && idle == nullptr) idle = &p;
        }
        if (PendingAll >= PENDING) {
            message = kova::msg::QMV044029E, count = PendingAll;
        } else if (own != nullptr && own->Count >= PEER_PENDING) {
            message = kova::msg::QMV044028E, count = own->Count;
        } else {
            // idle cannot be null here. Each slot in use counts at least one connection, so with
            // PendingAll below PENDING at least one of the PENDING slots is free.
            if (own == nullptr) own = idle, own->Address = address;
            ++own->Count;
            ++PendingAll;
            return true;
        }
    }
    // The message is written after PendingTurn is let go, so that console output does not hold up
    // threads entering or leaving the table.
    if (ComCL_MayTell(message)) {
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        SupER_Log(SUPER_CONSOLE, message, 1, dotted, int32_t(ntohs(port)), int32_t(count));
    }
    return false;
}

// Undoes one successful enterPending and must be given the same address. An address that holds no
// slot changes nothing, and a Count that falls to 0 frees the slot.
void leavePending(uint32_t address) {
    std::lock_guard<std::mutex> hold(PendingTurn);
    for (PeerCount &p : Peers)
        if (p.Count != 0 && p.Address == address) {
            --p.Count;
            --PendingAll;
            return;
        }
}

// Makes a bound TCP socket but does not listen on it. Address and port are expected in network
// byte order, as they go into sockaddr_in unchanged. On failure *socketOut stays 0; on success the
// caller owns the descriptor.
uint32_t socketOpen(uint32_t address, uint16_t port, int32_t *socketOut) {
    *socketOut = 0;
    SupOS_Descriptor made(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int32_t s = made.get();
    if (!made) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044002E, 1, errno);
        return RC_FAILED;
    }
    const int on = 1;
    // SO_REUSEADDR lets a restarted listener bind while old connections of the port are still in
    // TIME_WAIT. A failure here costs only a warning, since the socket works without these
    // options.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044010W, 1, errno);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    at.sin_port = port;
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
        // errno is saved first because inet_ntop may change it before the message is written.
        const int error = errno;
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044003E, 1, int32_t(ntohs(port)), dotted, error);
        return RC_FAILED;
    }
    *socketOut = made.release();
    return 0;
}

// Keeps two counts in step: the share's, which checkListeners sums under the master's mutex, and
// L.Connections, which acceptThread tests without a lock. A delta of -1 becomes 4294967295, and
// unsigned addition wraps, so 5 turns into 4.
void countConnection(int32_t delta) {
    ComIP_ListenerShare *master = shared() ? masterShare() : nullptr;
    {
        std::optional<SupPR_MutexHold> hold;
        if (master != nullptr) hold.emplace(&master->Mutex);
        L.Definition->Share.ConnectionCount += uint32_t(delta);
    }
    __atomic_add_fetch(&L.Connections, uint32_t(delta), __ATOMIC_SEQ_CST);
}

void acceptThread(void *) {
    trace(0x23);
    int32_t listening = 0;
    // The status must be stored before the wakeup, since the thread waiting on L.Start is told of
    // the outcome through it.
    L.AcceptStatus = openListening(&listening);
    wakeUp(&L.Start);
    if (L.AcceptStatus != 0) return;
    ComIP_ListenerShare *master = shared() ? masterShare() : nullptr;
    ComIP_ListenerShare &own = L.Definition->Share;
    bool quietRun = false; // errors of one run of failed accepts are logged once
    for (;;) {
        if (master != nullptr) {
            SupPR_MutexHold masterHold(&master->Mutex);
            if (checkListeners(master) == 0) {
                // State 2 is set under the master's mutex, so another process's checkListeners can
                // pick this one as the waiter to wake.
                own.AcceptState = 2;
                const auto wait = [&](SupPR_Mutex *m) { return SupPR_CondTimedWait(&own.Cond, m, 1); };
                if (&own == master) {
                    SupPR_CondWaitHeld(masterHold, wait);
                } else {
                    // Its turn is waited for under its own share's mutex, hand over hand.
                    SupPR_MutexHold ownHold(&own.Mutex);
                    // The own mutex is taken before the master's is let go, so a waker that sees
                    // state 2 cannot signal before the wait has begun.
                    masterHold.unlock();
                    SupPR_CondWaitHeld(ownHold, wait);
                    // The own mutex goes before the master's is locked again; keeping it could
                    // deadlock with a process that holds the master's and wants this one in wake.
                    ownHold.unlock();
                    masterHold.lock();
                }
            }
            // Reached after the wait whether it was woken or timed out, without asking
            // checkListeners again: a process over its limit gives way for about a second at most
            // and then accepts one connection.
            own.AcceptState = 1;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        SupOS_Descriptor accepted(
            accept4(listening, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC));
        const int32_t s = accepted.get();
        if (!accepted) {
            const int error = errno;
            if (!quietRun) SupER_Log(SUPER_CONSOLE, kova::msg::QMV044005E, 1, error);
            quietRun = true;
            // Out of descriptors or memory: wait a little rather than spin.
            if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) pause(0, 100000);
            continue;
        }
        quietRun = false;
        // Tested after the accept, so a surplus peer sees its connection closed at once instead of
        // hanging in the backlog.
        if (__atomic_load_n(&L.Connections, __ATOMIC_SEQ_CST) >= MAX_CONNECTIONS) {
            accepted.close();
            if (ComCL_MayTell(kova::msg::QMV044033E)) {
                char dotted[INET_ADDRSTRLEN] = "";
                inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV044033E, 1, dotted, int32_t(ntohs(peer.sin_port)),
                          int32_t(MAX_CONNECTIONS));
            }
            continue;
        }
        if (!enterPending(peer.sin_addr.s_addr, peer.sin_port)) continue;
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        // Tells which local address the peer reached, which the configured one does not when it is
        // the wildcard. If the call fails, local stays zero and the configured address is used.
        getsockname(s, reinterpret_cast<sockaddr *>(&local), &localLength);
        ReceiveStart start{s,
                           peer.sin_addr.s_addr,
                           peer.sin_port,
                           local.sin_addr.s_addr != 0 ? local.sin_addr.s_addr : L.Cfg.Address,
                           L.Cfg.Port,
                           nullptr,
                           {}};
        // start lives on this thread's stack, so the loop may not go on before the receive thread
        // has taken it over. The hand-off is prepared before the thread exists, because that
        // thread may be done with start before sleep is reached.
        sleepy(&L.AcceptHandOff);
        if (drav_ThreadCreate(receiveBody, &start, -1, RECEIVE_STACK, nullptr) != 0) {
            accepted.close();
            leavePending(peer.sin_addr.s_addr);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV044006E, 3);
            continue;
        }
        accepted.release(); // the receive thread's
        sleep(&L.AcceptHandOff);
    }
}

// The receive thread of an outbound connection, for a send thread.
uint32_t startOutbound(ReceiveStart *start) {
    // Send threads share the one ControlHandOff, so the lock is kept until the new thread has
    // answered; a second start in between could take the wrong wakeup. The caller's *start must
    // stay valid until the return.
    std::lock_guard<std::mutex> one(L.ControlTurn);
    sleepy(&L.ControlHandOff);
    if (drav_ThreadCreate(receiveBody, start, -1, RECEIVE_STACK, nullptr) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044006E, 4);
        return RC_FAILED;
    }
    sleep(&L.ControlHandOff);
    return 0;
}

} // namespace comip
