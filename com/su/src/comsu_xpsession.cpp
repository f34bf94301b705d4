// XP transport sessions: the listener anchors (one per process that acts as a listener, made on first need),
// the ICBs (cells of the region's session pool, kept in their anchor's key-ordered tree), the handle that
// names one by its serial number, and open, find and close. Lock order: tree mutex, ICB mutex, pool mutex.
// A session is freed by its close, or by the last thread that still waited on it.
#include "com/su/src/comsu_xpint.h"

#include "kon/co/conco.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace comsu_xp {

namespace {

enum : uint32_t { COMPONENT = 30 };

std::mutex anchorMaking; // this process's anchor is made once
// Written under anchorMaking, read without it by every transport call of the process.
std::atomic<ComSU_XPListenerAnchor_t *> ownAnchor{nullptr};

// a is still this process's anchor in the region now attached (a process that meets a second region, as
// tests do, finds other memory there).
bool anchorValid(ComSU_XPListenerAnchor_t *a) {
    return a != nullptr && StoRE_Overlap(a, sizeof *a) != 0 && std::memcmp(a->Tag, "QMV30XLD", 8) == 0 &&
           a->Pid == SupOS_ProcessId();
}

ComSU_XPListenerAnchor_t *allocateAnchor() {
    if (ComSU_XPListenerAnchor_t *a = ownAnchor.load(std::memory_order_acquire); anchorValid(a)) return a;
    std::lock_guard<std::mutex> hold(anchorMaking);
    ComSU_XData_t *x = xdata();
    if (ComSU_XPListenerAnchor_t *a = ownAnchor.load(std::memory_order_relaxed); anchorValid(a)) return a;
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(sizeof(ComSU_XPListenerAnchor_t), "QMV30XLD", COMPONENT, &block);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("(RetCode == QMV_OK)", COMPONENT, 6002,
                                "Failed to allocate listener anchor block");
    auto *a = static_cast<ComSU_XPListenerAnchor_t *>(block);
    a->Pid = SupOS_ProcessId();
    SupPR_MutexInit(&a->WaitAnyMutex, SUPPR_MUTEXTYPE_CRUCIAL,
                    ComSU_XPListenerAnchor_t::WaitAnyMutexSignature);
    SupPR_CondInit(&a->WaitAnyCond);
    SupPR_MutexInit(&a->TreeMutex, SUPPR_MUTEXTYPE_CRUCIAL, ComSU_XPListenerAnchor_t::TreeMutexSignature);
    SupPR_MutexLockFP(&x->AnchorMutex);
    a->Next = x->Anchors.get();
    x->Anchors = a;
    SupPR_MutexUnlockFP(&x->AnchorMutex);
    ownAnchor.store(a, std::memory_order_release);
    return a;
}

// Frees a cell nobody uses any more: clears it from the turn state on and gives it back to the pool.
void freeCell(ComSU_XPICB_t *icb) {
    std::memset(reinterpret_cast<char *>(icb) + offsetof(ComSU_XPICB_t, TurnState), 0,
                sizeof(ComSU_XPICB_t) - offsetof(ComSU_XPICB_t, TurnState));
    StoRE_QCFreeCell(xdata()->ICBPool, ComSU_XPBufDestructor, nullptr, icb);
}

bool counted(const ComSU_XPICB_t *icb) {
    return icb->A.Waiters != 0 || icb->B.Waiters != 0 || icb->OnChain != 0 || icb->ChainWaiters != 0;
}

void releaseQueued(ComSU_XPQueue_t &q) {
    for (uint16_t i = q.Take; i < q.Put && i < COMSU_XP_QUEUE_SLOTS; ++i)
        ComSU_XPRlsBuf(q.Entries[i].Buffer.get());
    q.Take = q.Put = 0;
}

void wakeReaders(ComSU_XPICB_t *icb) {
    if (icb->A.Waiters != 0 && icb->CondA.Chain.First) SupPR_DoCondWakeup(&icb->CondA, 1, 1);
    if (icb->B.Waiters != 0 && icb->CondB.Chain.First) SupPR_DoCondWakeup(&icb->CondB, 1, 1);
}

} // namespace

ComSU_XData_t *xdata() {
    return static_cast<ComSU_XData_t *>(ConCO_RCAptr->ComSU_RCA.XData.get());
}

ComSU_XPListenerAnchor_t *ownAnchorIfAny() {
    ComSU_XPListenerAnchor_t *a = ownAnchor.load(std::memory_order_acquire);
    return anchorValid(a) ? a : nullptr;
}

ComSU_XPListenerAnchor_t *anchorOf(uint32_t pid) {
    if (pid == SupOS_ProcessId()) return allocateAnchor();
    ComSU_XData_t *x = xdata();
    SupPR_MutexLockFP(&x->AnchorMutex);
    ComSU_XPListenerAnchor_t *a = x->Anchors.get();
    while (a != nullptr && a->Pid != pid)
        a = a->Next;
    SupPR_MutexUnlockFP(&x->AnchorMutex);
    if (a == nullptr)
        SUPER_HALT_REGION_U5701("(ListenerAnchorP != NULL)", COMPONENT, 6001,
                                "Failed to locate listener anchor block");
    return a;
}

uint32_t peerOf(const ComSU_XPICB_t *icb, uint32_t listenerPid, uint32_t pid) {
    if (!isOpener(icb, pid)) return icb->OpenerPid;
    return listenerPid != pid ? listenerPid : icb->AdoptingServer;
}

bool ended(uint32_t pid) {
    return pid != 0 && SupOS_CheckProcess(int32_t(pid)) != 0;
}

// A partner that ends many conversations on sessions it never uses again holds no more than this.
constexpr uint32_t KEPT_MOST = 256;

bool keepOpen(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    ComSU_XPListenerAnchor_t *a = icb->Anchor.get();
    if (icb->Ended != 0) return true;
    if (__atomic_add_fetch(&a->Kept, 1, __ATOMIC_RELAXED) > KEPT_MOST) {
        __atomic_sub_fetch(&a->Kept, 1, __ATOMIC_RELAXED);
        return false;
    }
    icb->Ended = 1;
    icb->AdoptingServer = 0;
    return true;
}

void unkeep(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    if (icb->Ended == 0) return;
    icb->Ended = 0;
    __atomic_sub_fetch(&icb->Anchor.get()->Kept, 1, __ATOMIC_RELAXED);
}

void clearAndFree(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    unkeep(icb);
    icb->Key.Serial = 0;
    wakeReaders(icb);
    releaseQueued(icb->A);
    releaseQueued(icb->B);
    // Senders waiting for the taker see the close; the session stays on the chain (and counted) until a
    // taker, or the reaping of a dead listener, takes it off.
    if (icb->ChainWaiters != 0) wakeChainWaiters(icb);
    if (counted(icb)) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        sched_yield();
        SupPR_MutexLockFP(&icb->Mutex);
    }
    if (counted(icb)) {
        icb->ClosePending = 1;
        SupPR_MutexUnlockFP(&icb->Mutex);
        return;
    }
    SupPR_MutexUnlockFP(&icb->Mutex);
    freeCell(icb);
}

// The last thread counted on a close-pending session frees it; the caller holds its mutex, released here.
void leaveClosed(ComSU_XPICB_t *icb) {
    SUPPR_ASSERT_HELD(&icb->Mutex);
    if (icb->ClosePending != 0 && !counted(icb)) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        freeCell(icb);
        return;
    }
    SupPR_MutexUnlockFP(&icb->Mutex);
}

uint32_t close(ComSU_XPICB_t *icb, uint32_t serial, uint32_t) {
    if (icb == nullptr || icb->Key.Serial != serial || serial == 0) return COMSU_XP_EINVALID;
    ComSU_XPListenerAnchor_t *a = icb->Anchor.get();
    if (a == nullptr) return COMSU_XP_EINVALID;
    SupPR_MutexLockFP(&a->TreeMutex);
    if (icb->Key.Serial != serial || icb->ClosePending != 0) {
        SupPR_MutexUnlockFP(&a->TreeMutex);
        return COMSU_XP_EINVALID;
    }
    SupPR_MutexLockFP(&icb->Mutex);
    if (icb->Key.Serial != serial) {
        SupPR_MutexUnlockFP(&icb->Mutex);
        SupPR_MutexUnlockFP(&a->TreeMutex);
        return COMSU_XP_EINVALID;
    }
    ComSU_RemoveNodeFromTree(&a->Root, &icb->Node);
    clearAndFree(icb);
    SupPR_MutexUnlockFP(&a->TreeMutex);
    return QMV_OK;
}

} // namespace comsu_xp

using namespace comsu_xp;

KOVA_EXPORT uint32_t ComSU_XPInitTransport(uint16_t MaxServer) {
    void *block = nullptr;
    uint32_t rc = StoRE_RegionAllocate(sizeof(ComSU_XData_t), "QMV30XGD", 30, &block);
    if (rc != QMV_OK) return rc;
    auto *x = static_cast<ComSU_XData_t *>(block);
    StoRE_QCPool *pool = nullptr;
    rc = StoRE_QCInit(2u * MaxServer, sizeof(ComSU_XPICB_t), MaxServer, "QMV30XPI", &pool);
    if (rc != QMV_OK) {
        StoRE_RegionDeallocate(x, 0);
        return rc;
    }
    SupPR_MutexInit(&x->AnchorMutex, SUPPR_MUTEXTYPE_CRUCIAL, ComSU_XData_t::AnchorMutexSignature);
    SupPR_MutexInit(&x->XDMutex, SUPPR_MUTEXTYPE_CRUCIAL, ComSU_XData_t::XDMutexSignature);
    x->ICBPool = pool;
    ConCO_RCAptr->ComSU_RCA.XData = x;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPBufConstructor(void *cell, uint32_t size, void *) {
    std::memset(cell, 0, size);
    auto *icb = static_cast<ComSU_XPICB_t *>(cell);
    std::memcpy(icb->Tag, "QMV30XPI", 8);
    SupPR_MutexInit(&icb->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, ComSU_XPICB_t::MutexSignature);
    SupPR_CondInit(&icb->CondA);
    SupPR_CondInit(&icb->CondB);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPBufDestructor(void *cell, uint32_t, void *) {
    auto *icb = static_cast<ComSU_XPICB_t *>(cell);
    SupPR_CondTerminate(&icb->CondA);
    SupPR_CondTerminate(&icb->CondB);
    SupPR_MutexTerminate(&icb->Mutex);
    std::memset(icb->Tag, 0, sizeof icb->Tag);
    return QMV_OK;
}

KOVA_EXPORT void ComSU_XPInitListener(uint32_t Kind) {
    anchorOf(SupOS_ProcessId())->Kind = Kind;
}

KOVA_EXPORT uint32_t ComSU_XPOpen(uint32_t ListenerPid, int32_t ConnectionId, int32_t SessionId,
                                  uint16_t Flags, ComSU_XPHandle_t *Handle) {
    if (ConnectionId == -1 || SessionId == -1) return COMSU_XP_EINVALID;
    ComSU_XPListenerAnchor_t *a = anchorOf(ListenerPid);
    const ComSU_XPKey_t key{ListenerPid, ConnectionId, uint32_t(SessionId), 0};
    bool held = false;
    if ((Flags & COMSU_XP_UNIQUE) != 0) {
        SupPR_MutexLockFP(&a->TreeMutex);
        held = true;
        ComSU_TreeNode_t *found = nullptr;
        if (ComSU_FindPartialKeyInTree(a->Root, &key, 12, &found) != 0) {
            SupPR_MutexUnlockFP(&a->TreeMutex);
            return COMSU_XP_EDUPLICATE;
        }
    }
    void *cell = nullptr;
    if (StoRE_QCGetCell(xdata()->ICBPool, ComSU_XPBufConstructor, nullptr, &cell) != QMV_OK ||
        cell == nullptr) {
        if (held) SupPR_MutexUnlockFP(&a->TreeMutex);
        return COMSU_XP_ENOSPACE;
    }
    auto *icb = static_cast<ComSU_XPICB_t *>(cell);
    if (icb->Key.Serial != 0)
        SUPER_HALT_REGION_U5701("(ICBP->Key.Serial == 0)", 30, 6003, "Invalid ICB taken off free chain");
    std::memset(static_cast<void *>(&icb->Node), 0, sizeof icb->Node);
    icb->OpenerPid = SupOS_ProcessId();
    icb->TurnState = 32;
    icb->Anchor = a;
    icb->Key = key;
    if (!held) SupPR_MutexLockFP(&a->TreeMutex);
    bool linked = false;
    for (int attempt = 0; attempt < 2 && !linked; ++attempt) {
        a->Serial = a->Serial == 0xFFFFFFFFu ? 1 : a->Serial + 1;
        icb->Key.Serial = a->Serial;
        linked = ComSU_AddNodeToTree(&a->Root, &icb->Node, &icb->Key, sizeof icb->Key) != 0;
    }
    const uint32_t serial = icb->Key.Serial;
    SupPR_MutexUnlockFP(&a->TreeMutex);
    if (!linked) SUPER_HALT_REGION_U5701("(RetCode == 1)", 30, 6004, "Unable to add ICB into binary tree");
    *Handle = {icb, serial, ListenerPid};
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XPClose(ComSU_XPHandle_t Handle) {
    return comsu_xp::close(Handle.ICB.get(), Handle.Serial, Handle.ListenerPid);
}

KOVA_EXPORT uint32_t ComSU_XPReuse(ComSU_XPHandle_t Handle) {
    ComSU_XPICB_t *icb = Handle.ICB.get();
    if (icb == nullptr || StoRE_InRegionStorage(icb, sizeof *icb) == 0 ||
        std::memcmp(icb->Tag, "QMV30XPI", 8) != 0)
        return COMSU_XP_EINVALID;
    SupPR_MutexLockFP(&icb->Mutex);
    const auto idle = [](const ComSU_XPQueue_t &q) {
        return q.Take >= q.Put && q.Waiters == 0 && q.SendLock == 0 && q.RecvLock == 0;
    };
    const bool ready = live(icb, Handle.Serial) && icb->Ended != 0 && isOpener(icb, SupOS_ProcessId()) &&
                       idle(icb->A) && idle(icb->B) && icb->OnChain == 0 && icb->ChainWaiters == 0;
    // The next conversation begins as the first did: the opener's turn to send.
    if (ready) {
        unkeep(icb);
        icb->TurnState = 32;
    }
    SupPR_MutexUnlockFP(&icb->Mutex);
    return ready ? QMV_OK : COMSU_XP_EINVALID;
}

namespace {

// A session kept between conversations (tree mutex held; one its listener opened is readied only by its
// connection's receive thread, the caller).
int32_t keptBetween(ComSU_TreeNode_t *node, void *) {
    auto *icb = reinterpret_cast<ComSU_XPICB_t *>(node);
    SupPR_MutexLockFP(&icb->Mutex);
    const bool kept = icb->Ended != 0;
    SupPR_MutexUnlockFP(&icb->Mutex);
    return kept ? 1 : 0;
}

// Closes the sessions of (ListenerPid, ConnectionId): all of them, or only those kept between conversations.
void closeSessionsOf(uint32_t ListenerPid, int32_t ConnectionId, bool keptOnly) {
    ComSU_XPListenerAnchor_t *a = anchorOf(ListenerPid);
    const ComSU_XPKey_t key{ListenerPid, ConnectionId, 0, 0};
    SupPR_MutexLockFP(&a->TreeMutex);
    ComSU_TreeNode_t *found = nullptr;
    while (keptOnly ? ComSU_FindPartialKeyInTreeCB(a->Root, &key, 8, keptBetween, &found, nullptr) != 0
                    : ComSU_FindPartialKeyInTree(a->Root, &key, 8, &found) != 0) {
        auto *icb = reinterpret_cast<ComSU_XPICB_t *>(found);
        SupPR_MutexLockFP(&icb->Mutex);
        ComSU_RemoveNodeFromTree(&a->Root, found);
        clearAndFree(icb);
    }
    SupPR_MutexUnlockFP(&a->TreeMutex);
}

} // namespace

KOVA_EXPORT uint32_t ComSU_XPCloseAllSessions(uint32_t ListenerPid, int32_t ConnectionId) {
    closeSessionsOf(ListenerPid, ConnectionId, false);
    return QMV_OK;
}

KOVA_EXPORT void ComSU_XPCloseKeptSessions(uint32_t ListenerPid, int32_t ConnectionId) {
    // Most connections keep nothing: no walk of the tree for them.
    if (__atomic_load_n(&anchorOf(ListenerPid)->Kept, __ATOMIC_RELAXED) == 0) return;
    closeSessionsOf(ListenerPid, ConnectionId, true);
}

namespace {

// A session that still holds something for its listener, or is being read by it (tree mutex held).
int32_t unsent(ComSU_TreeNode_t *node, void *) {
    auto *icb = reinterpret_cast<ComSU_XPICB_t *>(node);
    SupPR_MutexLockFP(&icb->Mutex);
    const ComSU_XPQueue_t &q = recvQueue(icb, icb->Key.ListenerPid);
    const bool busy = q.Take < q.Put || q.RecvLock != 0 || icb->OnChain != 0;
    SupPR_MutexUnlockFP(&icb->Mutex);
    return busy ? 1 : 0;
}

} // namespace

KOVA_EXPORT bool ComSU_XPConnectionDrained(uint32_t ListenerPid, int32_t ConnectionId) {
    ComSU_XPListenerAnchor_t *a = anchorOf(ListenerPid);
    const ComSU_XPKey_t key{ListenerPid, ConnectionId, 0, 0};
    SupPR_MutexLockFP(&a->TreeMutex);
    ComSU_TreeNode_t *found = nullptr;
    const bool busy = ComSU_FindPartialKeyInTreeCB(a->Root, &key, 8, unsent, &found, nullptr) != 0;
    SupPR_MutexUnlockFP(&a->TreeMutex);
    return !busy;
}

KOVA_EXPORT uint32_t ComSU_XPGetHandle(uint32_t ListenerPid, int32_t ConnectionId, uint32_t SessionId,
                                       ComSU_XPHandle_t *Handle) {
    if (ConnectionId == -1 || SessionId == 0xFFFFFFFFu) return COMSU_XP_EINVALID;
    // A receive thread asks for the session of every message, mostly the one it asked for last: that handle
    // is checked as every handle's user checks it (its ICB, in the region now mapped, still carries the key
    // and the serial and is not closing) before the tree is searched under its mutex. A session closed
    // since, or another opened on its key, fails the check.
    thread_local ComSU_XPHandle_t last{};
    if (ComSU_XPICB_t *icb = last.ICB.get();
        icb != nullptr && last.ListenerPid == ListenerPid && StoRE_InRegionStorage(icb, sizeof *icb) != 0) {
        const ComSU_XPKey_t &k = icb->Key;
        if (k.ListenerPid == ListenerPid && k.ConnectionId == ConnectionId && k.SessionId == SessionId &&
            live(icb, last.Serial)) {
            *Handle = last;
            return QMV_OK;
        }
    }
    ComSU_XPListenerAnchor_t *a = anchorOf(ListenerPid);
    const ComSU_XPKey_t key{ListenerPid, ConnectionId, SessionId, 0};
    SupPR_MutexLockFP(&a->TreeMutex);
    ComSU_TreeNode_t *found = nullptr;
    uint32_t rc = COMSU_XP_ENOSESSION;
    if (ComSU_FindPartialKeyInTree(a->Root, &key, 12, &found) != 0) {
        auto *icb = reinterpret_cast<ComSU_XPICB_t *>(found);
        *Handle = {icb, icb->Key.Serial, ListenerPid};
        rc = QMV_OK;
    }
    SupPR_MutexUnlockFP(&a->TreeMutex);
    last = rc == QMV_OK ? *Handle : ComSU_XPHandle_t{};
    return rc;
}
