// The XD directory: which TCP/IP listener process and which of its connections carry the partner a sysid
// names. Entries are transport buffers chained newest first under "QMV3004M"; a pending client ping hangs a
// ping block on its entry, whose own mutex is taken inside the directory's.
#include "com/su/src/comsu_xpint.h"

#include "sto/re/store.h"

#include <cstring>

namespace {

// A deleted entry's ping: waiting pings end unanswered (the last of them frees the block); with none the
// block goes now.
void releasePing(ComSU_XDPingBlock_t *p) {
    SupPR_MutexLockFP(&p->Mutex);
    if (p->Waiters < 1) {
        SupPR_MutexUnlockFP(&p->Mutex);
        SupPR_MutexTerminate(&p->Mutex);
        SupPR_CondTerminate(&p->Cond);
        StoRE_RegionDeallocate(p, 0);
        return;
    }
    p->Answered = 1;
    p->Released = 1;
    if (p->Cond.Chain.First) SupPR_DoCondWakeup(&p->Cond, 1, 1);
    // The last waiter frees the block, so nothing here may touch it after this unlock.
    SupPR_MutexUnlockFP(&p->Mutex);
}

// Reads through xdata() unchecked and takes no lock: callers first rule out a null anchor and hold
// XDMutex.
ComSU_XDEntry_t *head() {
    return comsu_xp::xdata()->XDHead.get();
}

} // namespace

KOVA_EXPORT uint32_t ComSU_XDAdd(uint32_t ListenerPid, const char *SysId, int32_t ConnectionId,
                                 uint32_t ListenerRecorded, uint32_t ClientInstall) {
    // -1 has the same bits as 0xFFFFFFFF, which ComSU_XDDel takes for every connection of a
    // listener, so no entry may carry it.
    if (ConnectionId == -1) return COMSU_XD_EBADCONN;
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return COMSU_XD_ENOSTORAGE; // no transport yet
    void *buffer = nullptr;
    if (ComSU_XPGetBuf(sizeof(ComSU_XDEntry_t), &buffer) != QMV_OK) return COMSU_XD_ENOSTORAGE;
    // ComSU_XPReleaseBuffersOf frees what a given process id holds and ignores id 0, so the entry
    // outlives the process that added it.
    comsu_xp::setHolder(buffer, 0); // the region's, whoever made it
    auto *e = static_cast<ComSU_XDEntry_t *>(buffer);
    // PingBlock and Silent are not set below and must start at zero: ComSU_XDDel releases any
    // nonzero PingBlock.
    std::memset(static_cast<void *>(e), 0, sizeof *e);
    std::memcpy(e->Tag, "QMV30XDE", 8);
    e->ListenerPid = ListenerPid;
    // Keeps at most four characters: "ABCDE" is stored as "ABCD".
    std::strncpy(e->SysId, SysId != nullptr ? SysId : "", 4);
    e->SysId[4] = '\0';
    e->ConnectionId = ConnectionId;
    e->ListenerRecorded = ListenerRecorded;
    e->ClientInstall = ClientInstall;
    SupPR_MutexLockFP(&x->XDMutex);
    // Duplicates are not checked: after adding ABCD with connection 7 and then with 9, a query by
    // sysid meets 9 first.
    e->Next = x->XDHead.get();
    x->XDHead = e;
    SupPR_MutexUnlockFP(&x->XDMutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComSU_XDDel(int32_t ListenerPid, uint32_t ConnectionId) {
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return QMV_OK;
    SupPR_MutexLockFP(&x->XDMutex);
    // Points at the link that leads to the current entry, so the head and later entries unlink
    // alike; after a removal it stays put and already leads to the successor.
    RegionPtr<ComSU_XDEntry_t> *at = &x->XDHead;
    while (ComSU_XDEntry_t *e = at->get()) {
        if (e->ListenerPid != uint32_t(ListenerPid) ||
            (ConnectionId != 0xFFFFFFFFu && uint32_t(e->ConnectionId) != ConnectionId)) {
            at = &e->Next;
            continue;
        }
        *at = e->Next.get();
        if (e->PingBlock) {
            releasePing(e->PingBlock.get());
            e->PingBlock = nullptr;
        }
        std::memset(e->Tag, ' ', sizeof e->Tag);
        ComSU_XPRlsBuf(e);
    }
    SupPR_MutexUnlockFP(&x->XDMutex);
    return QMV_OK;
}

// A nonzero *ListenerPid looks up by listener and connection and fills SysId; zero looks up by
// SysId and fills the other two. When nothing matches, the outputs keep their values.
KOVA_EXPORT uint32_t ComSU_XDQry(int32_t *ListenerPid, char *SysId, uint32_t *ConnectionId,
                                 uint32_t *ListenerRecorded) {
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return COMSU_WXD_NOTFOUND;
    uint32_t rc = COMSU_WXD_NOTFOUND;
    SupPR_MutexLockFP(&x->XDMutex);
    for (ComSU_XDEntry_t *e = head(); e != nullptr; e = e->Next) {
        if (*ListenerPid != 0) {
            if (e->ListenerPid != uint32_t(*ListenerPid) || uint32_t(e->ConnectionId) != *ConnectionId)
                continue;
            std::memcpy(SysId, e->SysId, sizeof e->SysId);
        } else {
            if (std::strncmp(e->SysId, SysId, sizeof e->SysId) != 0) continue;
            *ListenerPid = int32_t(e->ListenerPid);
            *ConnectionId = uint32_t(e->ConnectionId);
        }
        *ListenerRecorded = e->ListenerRecorded;
        rc = QMV_OK;
        break;
    }
    SupPR_MutexUnlockFP(&x->XDMutex);
    return rc;
}

KOVA_EXPORT bool ComSU_XDMarkSilent(uint32_t ListenerPid, int32_t ConnectionId, bool silent, char *SysId) {
    ComSU_XData_t *x = comsu_xp::xdata();
    if (x == nullptr) return false;
    bool changed = false;
    SupPR_MutexLockFP(&x->XDMutex);
    for (ComSU_XDEntry_t *e = head(); e != nullptr; e = e->Next) {
        if (e->ListenerPid != ListenerPid || e->ConnectionId != ConnectionId) continue;
        // Compared before the store, so true means a change: of two receives marking one
        // connection silent, the first turns 0 into 1 and gets true, the second finds 1 and gets
        // false.
        changed = (e->Silent != 0) != silent;
        e->Silent = silent ? 1 : 0;
        std::memcpy(SysId, e->SysId, sizeof e->SysId);
        break;
    }
    SupPR_MutexUnlockFP(&x->XDMutex);
    return changed;
}
