// The eight send threads: each takes a message off a transport session of this listener and writes it to the
// socket of the session's connection; a thread writing to a socket owns it, and the others queue their
// messages for that socket behind it, so that one socket's messages go out whole and in order. Sessions of
// connection 0 carry the control messages of application servers.
#include "comip_listener.h"

#include "com/su/comsu.h"
#include "reg/co/regco.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"
#include "sup/os/supos_clock.h"
#include "sup/os/supos_vio.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace comip {

namespace {

void freeMsg(SendMsg *m) {
    void *buffers[MAX_SEND_BUFFERS];
    for (uint32_t i = 0; i < m->Count; ++i)
        buffers[i] = m->Slot[i].Buffer;
    ComSU_XPRlsBufs(buffers, m->Count);
    std::free(m);
}

// A message that does not reach its socket (it failed, or its connection is gone) ends its session: its
// server would otherwise wait for an answer that never comes. The sessions are closed once the send mutex
// is let go.
void dropMsg(SendMsg *m, std::vector<ComSU_XPHandle_t> &closing) {
    closing.push_back(m->Session);
    freeMsg(m);
}

// Writes m whole: false after a write error (the socket is then shut down).
bool writeMsg(int32_t socket, SendMsg *m) {
    iovec slots[MAX_SEND_BUFFERS];
    uint32_t first = 0;
    for (uint32_t i = 0; i < m->Count; ++i)
        slots[i] = {m->Slot[i].Buffer, m->Slot[i].Length};
    while (first < m->Count) {
        const ssize_t n = SupOS_SocketWriteV(socket, slots + first, int32_t(m->Count - first));
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                drav_ThreadYield();
                continue;
            }
            shutdown(socket, SHUT_RDWR);
            return false;
        }
        size_t left = size_t(n);
        while (first < m->Count && left >= slots[first].iov_len)
            left -= slots[first++].iov_len;
        if (first < m->Count && left > 0) {
            slots[first].iov_base = static_cast<uint8_t *>(slots[first].iov_base) + left;
            slots[first].iov_len -= left;
        }
        if (first < m->Count) drav_ThreadYield();
    }
    return true;
}

// Whether a send thread holds messages of socket that it has not written yet (send mutex held).
bool heldForSocket(int32_t socket) {
    for (const SendEntry &e : L.Send)
        if (e.Socket == socket || e.Taken == socket) return true;
    return false;
}

// A release comes after the last data its server sent on the connection, but another send thread may still
// hold that data: the socket is shut down once every session of it is drained and nothing taken from them is
// left to write, or after RELEASE_DRAIN_SECONDS for a partner that does not read.
constexpr uint32_t RELEASE_DRAIN_SECONDS = 10;
void awaitSocketDrained(int32_t socket) {
    for (const uint32_t begin = SupOS_ClockSeconds(); SupOS_ClockSeconds() - begin < RELEASE_DRAIN_SECONDS;) {
        // The sessions first: a thread takes a session's messages before the session looks idle.
        const bool drained = ComSU_XPConnectionDrained(L.Pid, socket);
        drav_MutexLock(&L.SendMutex);
        const bool held = heldForSocket(socket);
        drav_MutexUnlock(&L.SendMutex);
        if (drained && !held) return;
        const drav_Time t{0, 2000};
        drav_ThreadSleep(&t);
    }
}

// Serves the control message on a session of connection 0.
void control(const ComSU_XPHandle_t &handle) {
    void *buffer = nullptr;
    uint32_t length = 0;
    if (ComSU_XPRecv(handle, COMSU_XP_NOWAIT, &buffer, &length) != 0 && buffer == nullptr) {
        ComSU_XPClose(handle);
        return;
    }
    ComSU_XPRecvUnlock(handle);
    if (!ComIP_IsControlMsg(buffer, length)) {
        ComSU_XPRlsBuf(buffer);
        ComSU_XPClose(handle);
        return;
    }
    auto *msg = static_cast<ComIP_ControlMsg *>(buffer);
    if (msg->ConnectionId != 0) {
        awaitSocketDrained(int32_t(msg->ConnectionId));
        if (shutdown(int32_t(msg->ConnectionId), SHUT_RDWR) != 0) msg->Result = COMIP_ESHUTDOWN;
        if (ComSU_XPSend(handle, COMSU_XP_LAST, buffer, COMIP_CONTROL_LENGTH) != 0) {
            ComSU_XPRlsBuf(buffer);
            ComSU_XPClose(handle);
        }
        return;
    }
    // An open: the definition's address comes from a region process; it must name a live definition.
    RegCO_IEntry *cd = msg->Definition.get();
    const uint32_t *addresses = static_cast<const uint32_t *>(L.Definition->Share.AddressList.get());
    ReceiveStart start{0, 0, 0, addresses != nullptr ? addresses[0] : L.Cfg.Address, L.Cfg.Port, msg, handle};
    if (definitionValid(cd)) {
        start.RemoteAddr = cd->PartnerIPAddress;
        start.RemotePort = htons(cd->RemoteTCPPort);
    }
    if (startOutbound(&start) != 0) {
        ComSU_XPRlsBuf(buffer);
        ComSU_XPClose(handle);
    }
}

} // namespace

void sendThread(void *argument) {
    const uint32_t index = uint32_t(reinterpret_cast<uintptr_t>(argument));
    SendEntry &mine = L.Send[index];
    trace(0x43);
    for (;;) {
        ComSU_XPHandle_t handle{};
        if (ComSU_XPWaitAny(COMSU_XP_LOCK, &handle) != 0) continue;
        const ComSU_XPICB_t *icb = handle.ICB.get();
        const int32_t socket = icb->Key.ConnectionId;
        const uint32_t sessionId = icb->Key.SessionId;
        if (socket == 0) {
            control(handle);
            continue;
        }
        drav_MutexLock(&L.SendMutex);
        mine.Taken = socket; // before the session is drained, so that a release sees the messages held
        auto *m = static_cast<SendMsg *>(std::calloc(1, sizeof(SendMsg)));
        drav_MutexUnlock(&L.SendMutex);
        if (m != nullptr) m->Session = handle;
        std::vector<ComSU_XPHandle_t> closing;
        bool drained = m != nullptr, finished = false;
        if (drained) {
            // The session drained and its receive lock let go in one hold of it.
            void *buffers[MAX_SEND_BUFFERS];
            uint32_t lengths[MAX_SEND_BUFFERS];
            const uint32_t rc = ComSU_XPRecvAll(handle, buffers, lengths, MAX_SEND_BUFFERS, &m->Count);
            for (uint32_t i = 0; i < m->Count; ++i)
                m->Slot[i] = {buffers[i], lengths[i]};
            if (rc == COMSU_XP_ENOSPACE)
                SUPER_ABEND_TASK("m->Count < MAX_SEND_BUFFERS", COMPONENT_IP, 1, "Too many ComIP buffers");
            finished = rc == COMSU_XP_LASTBUF;
            drained = rc == QMV_OK || finished;
        }
        if (drained) {
            eventWords(EVENT_SESSION, L.Pid, uint32_t(socket), sessionId);
            for (uint32_t i = 0; i < m->Count; ++i)
                eventBytes(EVENT_SENT, m->Slot[i].Buffer, m->Slot[i].Length, false);
        }
        if (!drained) {
            if (!finished) ComSU_XPRecvUnlock(handle);
            shutdown(socket, SHUT_RDWR);
        }
        if (L.SendHoldMillis != 0) {
            const drav_Time t{0, int32_t(L.SendHoldMillis * 1000)};
            drav_ThreadSleep(&t);
        }
        drav_MutexLock(&L.SendMutex);
        SendEntry *owner = nullptr;
        for (SendEntry &e : L.Send)
            if (e.Socket == socket) owner = &e;
        if (owner != nullptr) {
            if (!drained) owner->Failed = 1;
            if (owner->Failed == 0 && m != nullptr && m->Count > 0) {
                SendMsg **tail = &owner->Pending;
                while (*tail != nullptr)
                    tail = &(*tail)->Next;
                *tail = m;
                m = nullptr;
            }
        } else if (drained && m->Count > 0) {
            mine.Socket = socket;
            bool failed = false;
            while (m != nullptr) {
                drav_MutexUnlock(&L.SendMutex);
                if (!failed && !writeMsg(socket, m)) failed = true;
                drav_MutexLock(&L.SendMutex);
                if (failed)
                    dropMsg(m, closing);
                else
                    freeMsg(m);
                m = nullptr;
                if (mine.Failed != 0 || failed) {
                    for (SendMsg *p = mine.Pending; p != nullptr;) {
                        SendMsg *next = p->Next;
                        dropMsg(p, closing);
                        p = next;
                    }
                    mine.Pending = nullptr;
                } else if ((m = mine.Pending) != nullptr) {
                    mine.Pending = m->Next;
                }
            }
            mine.Socket = 0;
            mine.Failed = 0;
        }
        // Not queued: its connection failed, or its session could not be drained (or held nothing).
        if (m != nullptr && (m->Count > 0 || !drained))
            dropMsg(m, closing);
        else if (m != nullptr)
            freeMsg(m);
        mine.Taken = 0;
        drav_MutexUnlock(&L.SendMutex);
        for (const ComSU_XPHandle_t &h : closing)
            ComSU_XPClose(h); // a stale handle (a session ended meanwhile) is refused
    }
}

} // namespace comip
