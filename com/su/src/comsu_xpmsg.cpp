// XP buffers and messages: a sender queues a transport buffer (region storage, never copied) on its
// direction of a session; the reader takes it off, or a listener thread learns from its wait-any chain which
// sessions have data for it. Every wait is cut into slices: a waiter whose partner process has ended closes
// the session and leaves, so a killed process blocks nobody for longer than one slice.
#include "com/su/src/comsu_xpint.h"

#include "com/ip/comip.h"
#include "kon/co/conco.h"
#include "platform/dce/dce.h"
#include "reg/re/regre.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <iterator>
#include <ctime>

namespace comsu_xp {

namespace {

// This thread's own limit of its waits for a partner's answer (seconds, 0: the region's XPRecvTimeout).
thread_local int32_t receiveLimit = 0;

// A partner that leaves a request of ours this long without an answer (or for the receive's time-out when
// shorter) is said on the console, once until it answers again.
constexpr int32_t SILENCE_NOTICE_SECONDS = 10;

// The notice of a partner that does not answer a waiting receive, and of its answer after one: each once
// for all the receives of that connection. Called without the session's mutex.
void noteSilence(const ComSU_XPKey_t &key, bool silent, int32_t waited) {
    char sysId[5] = "";
    if (!ComSU_XDMarkSilent(key.ListenerPid, key.ConnectionId, silent, sysId)) return;
    if (silent)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030130W, 6054, sysId, int(waited));
    else
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV030131I, 6055, sysId, int(waited));
}

// Puts the session on its listener's wait-any chain and tells one sleeping listener thread. Called with the
// ICB's mutex held, which it releases (the wait-any mutex is taken inside it, as the order says).
void wakeWaitAny(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    icb->ChainNext = nullptr;
    icb->OnChain = 1;
    ComSU_XPListenerAnchor_t *a = icb->Anchor.get();
    SupPR_MutexLockFP(&a->WaitAnyMutex);
    if (a->ChainTail)
        a->ChainTail->ChainNext = icb;
    else
        a->ChainHead = icb;
    a->ChainTail = icb;
    SupPR_MutexUnlockFP(&icb->Mutex);
    // A sleeper counts itself under the chain's mutex before it lets the chain go, so it is seen here; one
    // that is already awake costs a wake of nobody at worst.
    const bool asleep = __atomic_load_n(&a->WaitAnySleepers, __ATOMIC_ACQUIRE) != 0;
    if (asleep) __atomic_add_fetch(&a->WaitAnyPosts, 1, __ATOMIC_RELEASE);
    SupPR_MutexUnlockFP(&a->WaitAnyMutex);
    // The listener thread is told once the chain is let go, so that it does not wake only to wait for it.
    if (asleep) dce_wake_shared(&a->WaitAnyPosts, 1);
}

// A listener thread's sleep until a notice may be on its chain: entered and left with the chain's mutex
// held; a cancel leaves without it, uncounted.
void sleepOnChain(ComSU_XPListenerAnchor_t *a) {
    __atomic_add_fetch(&a->WaitAnySleepers, 1, __ATOMIC_ACQ_REL);
    const uint32_t seen = __atomic_load_n(&a->WaitAnyPosts, __ATOMIC_ACQUIRE);
    SupPR_MutexUnlockFP(&a->WaitAnyMutex);
    struct Counted {
        ComSU_XPListenerAnchor_t *A;
        ~Counted() { __atomic_sub_fetch(&A->WaitAnySleepers, 1, __ATOMIC_ACQ_REL); }
    };
    {
        const Counted counted{a};
        volatile uint32_t mine = 0;
        dce_cancellable_wait_shared(&mine, 0, &a->WaitAnyPosts, seen, nullptr);
    }
    SupPR_MutexLockFP(&a->WaitAnyMutex);
}

// A sender whose previous notice is still on the chain waits for the taker (ICB mutex held on entry and on
// return). False when the session ended meanwhile: then the mutex is released (and a closed session freed
// by its last waiter).
bool awaitTaker(ComSU_XPICB_t *icb, uint32_t serial) {
    while (icb->OnChain != 0) {
        ++icb->ChainWaiters;
        const uint32_t turn = __atomic_load_n(&icb->ChainTurn, __ATOMIC_ACQUIRE);
        SupPR_MutexUnlockFP(&icb->Mutex);
        const timespec slice{WAIT_SLICE, 0};
        volatile uint32_t mine = 0;
        dce_cancellable_wait_shared(&mine, 0, &icb->ChainTurn, turn, &slice);
        SupPR_MutexLockFP(&icb->Mutex);
        --icb->ChainWaiters;
        if (!live(icb, serial)) {
            leaveClosed(icb);
            return false;
        }
        if (icb->OnChain != 0 && ended(icb->Anchor->Pid)) {
            // The listener that would take the notice has gone: nobody will read this session again.
            SupPR_MutexUnlockFP(&icb->Mutex);
            close(icb, serial, 0);
            return false;
        }
    }
    return true;
}

// The session of h with its mutex held, or null (nothing held) when h no longer names a live one.
ComSU_XPICB_t *lockLive(const ComSU_XPHandle_t &h) {
    ComSU_XPICB_t *icb = h.ICB.get();
    if (icb == nullptr || icb->Key.Serial != h.Serial) return nullptr;
    SupPR_MutexLockFP(&icb->Mutex);
    if (live(icb, h.Serial)) return icb;
    SupPR_MutexUnlockFP(&icb->Mutex);
    return nullptr;
}

// Takes the next buffer of q for pid; the ICB's mutex stays held.
void take(ComSU_XPICB_t *icb, ComSU_XPQueue_t &q, uint32_t pid, void **buffer, uint32_t *length,
          uint16_t *flags) {
    const ComSU_XPQueueEntry_t &e = q.Entries[q.Take];
    *buffer = e.Buffer.get();
    *length = e.Length;
    *flags = e.Flags;
    if (++q.Take >= q.Put) q.Take = q.Put = 0;
    if ((*flags & COMSU_XP_GIVETURN) != 0) icb->TurnState = 32;
    setHolder(*buffer, pid);
}

// The size of the block for a transport buffer of total bytes with its head: up to 4 KB a power of two of at
// least 64, so that a thread that sends and receives messages of many lengths meets a few sizes, which its
// block cache keeps, instead of swapping its cache's entries with the pool at every message; larger ones as
// asked.
constexpr uint32_t SMALLEST_CLASS = 64, LARGEST_CLASS = 4096;
uint32_t blockSizeOf(uint32_t total) {
    return total > LARGEST_CLASS ? total : std::bit_ceil(std::max(total, SMALLEST_CLASS));
}

} // namespace

void wakeChainWaiters(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    __atomic_add_fetch(&icb->ChainTurn, 1, __ATOMIC_RELEASE);
    if (icb->ChainWaiters != 0) dce_wake_shared(&icb->ChainTurn, INT_MAX);
}

void offChain(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    icb->OnChain = 0;
    wakeChainWaiters(icb);
}

ComSU_XPBufHead_t *headOf(void *buffer) {
    if (buffer == nullptr) return nullptr;
    auto *h = reinterpret_cast<ComSU_XPBufHead_t *>(static_cast<char *>(buffer) - sizeof(ComSU_XPBufHead_t));
    return h->Magic == COMSU_XPBUF_MAGIC ? h : nullptr;
}

void setHolder(void *buffer, uint32_t pid) {
    if (ComSU_XPBufHead_t *h = headOf(buffer)) __atomic_store_n(&h->Holder, pid, __ATOMIC_RELEASE);
}

} // namespace comsu_xp

using namespace comsu_xp;

KOVA_EXPORT uint32_t ComSU_XPGetBuf(uint32_t Size, void **Buffer) {
    if (Size > COMSU_XP_MAX_BUFFER) return COMSU_XP_ETOOBIG;
    *Buffer = nullptr;
    void *block = nullptr;
    // A receive thread takes a buffer for every message that comes in and the session's reader frees it,
    // often in another process: batched, so that most takes and frees pass the pool's mutex by.
    const uint32_t total = Size + uint32_t(sizeof(ComSU_XPBufHead_t));
    if (Size == 0 ||
        StoRE_RegionAllocateBatched(blockSizeOf(total), COMSU_XPBUF_TAG, 30, &block, total) != QMV_OK)
        return COMSU_XP_ENOSPACE;
    auto *h = static_cast<ComSU_XPBufHead_t *>(block);
    h->Holder = SupOS_ProcessId();
    __atomic_store_n(&h->Magic, COMSU_XPBUF_MAGIC, __ATOMIC_RELEASE);
    *Buffer = h + 1;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPRlsBuf(void *Buffer) {
    if (Buffer == nullptr) return QMV_OK;
    ComSU_XPBufHead_t *h = headOf(Buffer);
    if (h == nullptr) {
        // Not a transport buffer of ours: a plain region block handed over as one.
        StoRE_RegionDeallocate(Buffer, 0);
        return QMV_OK;
    }
    __atomic_store_n(&h->Magic, 0, __ATOMIC_RELAXED);
    StoRE_RegionDeallocateCached(h, 0);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPRlsBufs(void *const *Buffers, uint32_t Count) {
    for (uint32_t at = 0; at < Count; ++at)
        ComSU_XPRlsBuf(Buffers[at]);
    return QMV_OK;
}

KOVA_EXPORT int32_t ComSU_XPIsBuffer(const void *Buffer, uint32_t Length) {
    if (Buffer == nullptr || Length > COMSU_XP_MAX_BUFFER) return 0;
    const auto *h = reinterpret_cast<const ComSU_XPBufHead_t *>(static_cast<const char *>(Buffer) -
                                                                sizeof(ComSU_XPBufHead_t));
    return StoRE_IsRegionBlock(h, uint32_t(sizeof *h) + Length) != 0 && h->Magic == COMSU_XPBUF_MAGIC ? 1 : 0;
}

namespace {

// The transport buffers of one holder found in a walk of the region pool, a batch at a time.
struct HeldBy {
    uint32_t Pid;
    uint32_t Found = 0;
    ComSU_XPBufHead_t *Heads[64] = {};
};

int32_t noteHeld(void *user, void *argument) {
    auto *held = static_cast<HeldBy *>(argument);
    auto *h = static_cast<ComSU_XPBufHead_t *>(user);
    if (__atomic_load_n(&h->Magic, __ATOMIC_ACQUIRE) != COMSU_XPBUF_MAGIC ||
        __atomic_load_n(&h->Holder, __ATOMIC_ACQUIRE) != held->Pid)
        return 1;
    held->Heads[held->Found++] = h;
    return held->Found < std::size(held->Heads) ? 1 : 0;
}

int32_t countLive(void *user, void *argument) {
    if (__atomic_load_n(&static_cast<ComSU_XPBufHead_t *>(user)->Magic, __ATOMIC_ACQUIRE) ==
        COMSU_XPBUF_MAGIC)
        ++*static_cast<uint32_t *>(argument);
    return 1;
}

} // namespace

KOVA_EXPORT void ComSU_XPReleaseBuffersOf(uint32_t ProcessId) {
    if (ProcessId == 0) return;
    for (;;) {
        HeldBy held{ProcessId};
        StoRE_VisitRegionBlocks(COMSU_XPBUF_TAG, noteHeld, &held);
        // Only the dead process could have released them, so they are freed after the walk's hold.
        for (uint32_t i = 0; i < held.Found; ++i)
            ComSU_XPRlsBuf(held.Heads[i] + 1);
        if (held.Found < std::size(held.Heads)) return;
    }
}

uint32_t ComSU_XPBufferCount(void) {
    uint32_t live = 0;
    StoRE_VisitRegionBlocks(COMSU_XPBUF_TAG, countLive, &live);
    return live;
}

namespace {

// Queues a buffer on q with the ICB's mutex held, its flags applied first (the turn, the readers woken by a
// last buffer); false when the queue is full.
bool put(ComSU_XPICB_t *icb, ComSU_XPQueue_t &q, uint16_t flags, void *buffer, uint32_t length) {
    if ((flags & COMSU_XP_TURN) != 0) icb->TurnState = 16;
    if ((flags & COMSU_XP_LAST) != 0) {
        if (icb->A.Waiters != 0 && icb->CondA.Chain.First) SupPR_DoCondWakeup(&icb->CondA, 1, 1);
        if (icb->B.Waiters != 0 && icb->CondB.Chain.First) SupPR_DoCondWakeup(&icb->CondB, 1, 1);
    }
    if (q.Put >= COMSU_XP_QUEUE_SLOTS) return false;
    q.Entries[q.Put++] = {flags, 0, length, buffer};
    setHolder(buffer, 0);
    return true;
}

// The session of h with its mutex held, ready for a send once its previous notice was taken; null with the
// refusal in *rc (nothing held).
ComSU_XPICB_t *lockForSend(const ComSU_XPHandle_t &h, uint32_t *rc) {
    *rc = COMSU_XP_EINVALID;
    ComSU_XPICB_t *icb = lockLive(h);
    if (icb == nullptr) return nullptr;
    // A kept session carries nothing until an attach readies it for its next conversation.
    if (icb->Ended != 0) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        *rc = COMSU_XP_ENOSESSION;
        return nullptr;
    }
    return awaitTaker(icb, h.Serial) ? icb : nullptr;
}

} // namespace

KOVA_EXPORT uint32_t ComSU_XPSend(ComSU_XPHandle_t Handle, uint16_t Flags, void *Buffer, uint32_t Length) {
    uint32_t refused = 0;
    ComSU_XPICB_t *icb = lockForSend(Handle, &refused);
    if (icb == nullptr) return refused;
    const uint32_t pid = SupOS_ProcessId();
    ComSU_XPQueue_t &q = sendQueue(icb, pid);
    if (!put(icb, q, Flags, Buffer, Length)) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        return COMSU_XP_ENOSPACE;
    }
    SupPR_Cond &cond = condOf(icb, q);
    SupPR_EventElement *taken = nullptr;
    if (q.Waiters != 0) {
        // The reader is told once the session is let go: it stays counted, so the session outlives the wake.
        if (q.Put == 1 && cond.Chain.First) taken = SupPR_TakeFromCondQueue(&cond, 0);
    } else if (Handle.ListenerPid != pid && q.SendLock == 0 && q.RecvLock == 0 && icb->OnChain == 0) {
        wakeWaitAny(icb);
        return QMV_OK;
    }
    SupPR_MutexUnlockFP(&icb->Mutex);
    if (taken != nullptr) SupPR_CondWakeTaken(taken, 1);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPSendAll(ComSU_XPHandle_t Handle, const ComSU_XPSendItem *Items, uint32_t Count,
                                     uint32_t *Queued) {
    *Queued = 0;
    uint32_t refused = 0;
    ComSU_XPICB_t *icb = lockForSend(Handle, &refused);
    if (icb == nullptr) return refused;
    const uint32_t pid = SupOS_ProcessId();
    ComSU_XPQueue_t &q = sendQueue(icb, pid);
    const bool wasEmpty = q.Put == 0;
    uint32_t rc = QMV_OK;
    for (; *Queued < Count; ++*Queued)
        if (!put(icb, q, Items[*Queued].Flags, Items[*Queued].Buffer, Items[*Queued].Length)) {
            rc = COMSU_XP_ENOSPACE;
            break;
        }
    // A reader waiting on the queue is told once the session is let go; a listener learns of it from its
    // chain, as when the send lock is let go.
    SupPR_Cond &cond = condOf(icb, q);
    SupPR_EventElement *taken = wasEmpty && *Queued > 0 && q.Waiters != 0 && cond.Chain.First
                                    ? SupPR_TakeFromCondQueue(&cond, 0)
                                    : nullptr;
    if (Handle.ListenerPid != pid && q.RecvLock == 0 && q.Put > 0 && icb->OnChain == 0)
        wakeWaitAny(icb);
    else
        SupPR_MutexUnlockFP(&icb->Mutex);
    if (taken != nullptr) SupPR_CondWakeTaken(taken, 1);
    return rc;
}

KOVA_EXPORT int32_t ComSU_SetReceiveLimit(int32_t Seconds) {
    const int32_t before = receiveLimit;
    receiveLimit = Seconds > 0 ? Seconds : 0;
    return before;
}

KOVA_EXPORT uint32_t ComSU_XPRecv(ComSU_XPHandle_t Handle, uint16_t Flags, void **Buffer, uint32_t *Length) {
    *Buffer = nullptr;
    *Length = 0;
    ComSU_XPICB_t *icb = Handle.ICB.get();
    if (icb == nullptr || icb->Key.Serial != Handle.Serial) return COMSU_XP_EINVALID;
    const uint32_t pid = SupOS_ProcessId();
    const bool limited = pid != Handle.ListenerPid && icb->Anchor->Kind == 1;
    const int32_t region = ConCO_RCAptr->Perm.RegionRecord->XPRecvTimeout;
    const int32_t limit = !limited                                                     ? 0
                          : receiveLimit > 0 && (region <= 0 || receiveLimit < region) ? receiveLimit
                                                                                       : region;
    SupPR_MutexLockFP(&icb->Mutex);
    if (!live(icb, Handle.Serial)) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        return COMSU_XP_EINVALID;
    }
    ComSU_XPQueue_t &q = recvQueue(icb, pid);
    const bool queueA = &q == &icb->A;
    uint16_t flags = 0;
    // A wait that outlasted the silence notice and ends with data says that the partner answers again.
    bool answered = false;
    int32_t silence = 0;
    const ComSU_XPKey_t waitedOn = icb->Key;
    if (q.Take >= q.Put) {
        if ((Flags & COMSU_XP_NOWAIT) != 0) {
            SupPR_MutexUnlockFP(&icb->Mutex);
            return QMV_OK;
        }
        ++q.Waiters;
        uint32_t failed = 0;
        bool timedOut = false, partnerGone = false;
        // Only a conversation this process opened waits for its partner's answer; a partner's own wait for
        // the next request is no silence.
        const bool asked = limited && icb->Key.ConnectionId != 0 && isOpener(icb, pid);
        const int32_t notice = limit > 0 && limit < SILENCE_NOTICE_SECONDS ? limit : SILENCE_NOTICE_SECONDS;
        for (int32_t waited = 0;;) {
            const uint32_t rc = SupPR_CondTimedWaitCancellable(&condOf(icb, q), &icb->Mutex, WAIT_SLICE);
            if (rc == 0) break;
            if (rc != SUPPR_COND_TIMEDOUT) {
                failed = rc;
                break;
            }
            if (icb->Key.Serial != Handle.Serial || icb->ClosePending != 0 || q.Take < q.Put) break;
            if (ended(peerOf(icb, Handle.ListenerPid, pid))) {
                partnerGone = true;
                break;
            }
            waited += WAIT_SLICE;
            silence = waited;
            if (asked && waited == notice) {
                // Still counted as a reader: the session outlives the notice.
                SupPR_MutexUnlockFP(&icb->Mutex);
                noteSilence(waitedOn, true, waited);
                SupPR_MutexLockFP(&icb->Mutex);
                if (icb->Key.Serial != Handle.Serial || icb->ClosePending != 0 || q.Take < q.Put) break;
            }
            if (limit > 0 && waited >= limit) {
                timedOut = true;
                break;
            }
        }
        answered = asked && silence >= notice && icb->Key.Serial == Handle.Serial && q.Take < q.Put;
        if (failed != 0 && !limited) {
            --q.Waiters;
            const TCA *tca = TasTA_MyTCA();
            SupER_Log(SUPER_CSMT, kova::msg::QMV030106E, queueA ? 6050 : 6053, int(limit),
                      tca != nullptr ? tca->Task.FacilityId : "");
            leaveClosed(icb);
            return failed;
        }
        if (failed != 0 || timedOut) {
            // Ask the listener whether the partner still holds the conversation; the reader stays counted,
            // so the session cannot be freed under it meanwhile.
            SupPR_MutexUnlockFP(&icb->Mutex);
            const uint32_t ping = ComIP_PingConversation(icb);
            SupPR_MutexLockFP(&icb->Mutex);
            --q.Waiters;
            if (ping != 0) {
                const TCA *tca = TasTA_MyTCA();
                SupER_Log(SUPER_CSMT, kova::msg::QMV030106E, queueA ? 6051 : 6052, int(limit),
                          tca != nullptr ? tca->Task.FacilityId : "");
                const bool opener = isOpener(icb, pid);
                leaveClosed(icb);
                if (opener) ComSU_XPClose(Handle);
                return ping;
            }
        } else {
            --q.Waiters;
        }
        if (partnerGone) {
            SupPR_MutexUnlockFP(&icb->Mutex);
            close(icb, Handle.Serial, Handle.ListenerPid);
            return QMV_OK;
        }
        if (icb->Key.Serial != Handle.Serial || icb->ClosePending != 0) {
            leaveClosed(icb);
            return QMV_OK;
        }
        if (q.Take >= q.Put) {
            SupPR_MutexUnlockFP(&icb->Mutex);
            return QMV_OK;
        }
    }
    take(icb, q, pid, Buffer, Length, &flags);
    const bool last = (flags & COMSU_XP_LAST) != 0;
    const bool kept = last && (Flags & COMSU_XP_KEEP) != 0 && isOpener(icb, pid) && keepOpen(icb);
    SupPR_MutexUnlockFP(&icb->Mutex);
    if (answered) noteSilence(waitedOn, false, silence);
    if (last) {
        if (!kept) ComSU_XPClose(Handle);
        return COMSU_XP_LASTBUF;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPRecvAll(ComSU_XPHandle_t Handle, void **Buffers, uint32_t *Lengths,
                                     uint32_t Most, uint32_t *Count) {
    *Count = 0;
    ComSU_XPICB_t *icb = lockLive(Handle);
    if (icb == nullptr) return COMSU_XP_EINVALID;
    const uint32_t pid = SupOS_ProcessId();
    ComSU_XPQueue_t &q = recvQueue(icb, pid);
    bool last = false;
    uint16_t lastFlags = 0;
    while (q.Take < q.Put && *Count < Most && !last) {
        uint16_t flags = 0;
        take(icb, q, pid, &Buffers[*Count], &Lengths[*Count], &flags);
        ++*Count;
        last = (flags & COMSU_XP_LAST) != 0;
        lastFlags = flags;
    }
    const bool more = !last && q.Take < q.Put;
    // The sender's last buffer asked its opener to keep the session for the next conversation.
    const bool kept =
        last && (lastFlags & COMSU_XP_KEEP) != 0 && isOpener(icb, pid) && q.Take >= q.Put && keepOpen(icb);
    // Drained: nothing came meanwhile (the session was held), so nothing needs the chain again.
    if ((!last && !more) || kept) q.RecvLock = 0;
    SupPR_MutexUnlockFP(&icb->Mutex);
    if (last) {
        if (!kept) ComSU_XPClose(Handle);
        return COMSU_XP_LASTBUF;
    }
    return more ? COMSU_XP_ENOSPACE : QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPWaitAny(uint16_t Flags, ComSU_XPHandle_t *Handle) {
    ComSU_XPListenerAnchor_t *a = anchorOf(SupOS_ProcessId());
    for (;;) {
        SupPR_MutexLockFP(&a->WaitAnyMutex);
        while (!a->ChainHead)
            sleepOnChain(a);
        ComSU_XPICB_t *icb = a->ChainHead.get();
        a->ChainHead = icb->ChainNext.get();
        if (!a->ChainHead) a->ChainTail = nullptr;
        SupPR_MutexUnlockFP(&a->WaitAnyMutex);
        SupPR_MutexLockFP(&icb->Mutex);
        icb->ChainNext = nullptr;
        offChain(icb);
        if (icb->ClosePending != 0) {
            leaveClosed(icb);
            continue;
        }
        if (icb->Key.Serial == 0) {
            SupPR_MutexUnlockFP(&icb->Mutex);
            continue;
        }
        if ((Flags & COMSU_XP_LOCK) != 0) {
            ComSU_XPQueue_t &q = isOpener(icb, a->Pid) ? icb->B : icb->A;
            if (q.RecvLock != 0)
                SUPER_HALT_REGION_U5701("(RecvLock == 0)", 30, isOpener(icb, a->Pid) ? 604 : 603,
                                        "Locked ICB taken off waitany chain");
            q.RecvLock = 1;
        }
        *Handle = {icb, icb->Key.Serial, a->Pid};
        SupPR_MutexUnlockFP(&icb->Mutex);
        return QMV_OK;
    }
}

KOVA_EXPORT void ComSU_XPIntWakeWaitAny(ComSU_XPICB_t *ICB) {
    wakeWaitAny(ICB);
}

namespace {

enum class Lock { SEND, SEND_UNLOCK, RECV, RECV_UNLOCK };

uint32_t lockCall(ComSU_XPHandle_t h, Lock what) {
    ComSU_XPICB_t *icb = lockLive(h);
    if (icb == nullptr) return COMSU_XP_EINVALID;
    const uint32_t pid = SupOS_ProcessId();
    ComSU_XPQueue_t &out = sendQueue(icb, pid), &in = recvQueue(icb, pid);
    switch (what) {
    case Lock::SEND:
        out.SendLock = 1;
        break;
    case Lock::RECV:
        in.RecvLock = 1;
        break;
    case Lock::RECV_UNLOCK:
        in.RecvLock = 0;
        // A listener thread drains its session before it lets the lock go: what a sender queued in between
        // told nobody (the lock was held), so the session goes back on the chain.
        if (h.ListenerPid == pid && in.SendLock == 0 && in.Take < in.Put && icb->OnChain == 0) {
            wakeWaitAny(icb);
            return QMV_OK;
        }
        break;
    case Lock::SEND_UNLOCK:
        out.SendLock = 0;
        if (h.ListenerPid != pid && out.RecvLock == 0 && out.Put > 0 && icb->OnChain == 0) {
            wakeWaitAny(icb);
            return QMV_OK;
        }
        break;
    }
    SupPR_MutexUnlockFP(&icb->Mutex);
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t ComSU_XPSendLock(ComSU_XPHandle_t Handle) {
    return lockCall(Handle, Lock::SEND);
}
KOVA_EXPORT uint32_t ComSU_XPSendUnlock(ComSU_XPHandle_t Handle) {
    return lockCall(Handle, Lock::SEND_UNLOCK);
}
KOVA_EXPORT uint32_t ComSU_XPRecvLock(ComSU_XPHandle_t Handle) {
    return lockCall(Handle, Lock::RECV);
}
KOVA_EXPORT uint32_t ComSU_XPRecvUnlock(ComSU_XPHandle_t Handle) {
    return lockCall(Handle, Lock::RECV_UNLOCK);
}
