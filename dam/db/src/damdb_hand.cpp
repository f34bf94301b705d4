// Handing out and freeing handles: a task's use of an open file gets a DamFS_Handle of its server's
// ASFBlock (made, with its descriptors, on the server's first use), the embedded one first. A task that
// holds an allocated handle has the ASFBlock on its list once; freeing only marks the handle FREE.
// The process remembers its own block of each file, so that a free embedded handle is taken by one
// compare-and-swap without MasterMutex: a close marks every embedded handle CLOSING by the same step
// before it frees anything, and only this process frees its blocks (another server's close hands them
// over by event 13), each forgotten here first and after any take in flight.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <sched.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kOwnSlots = 64;
std::atomic<DamDB_ASFBlock *> own[kOwnSlots];
std::atomic<uint32_t> takesInFlight{0};

std::atomic<DamDB_ASFBlock *> &ownSlot(const DamDB_MasterBlock *m) {
    return own[(RegionWord(m) >> 4) % kOwnSlots];
}

// h from FREE to NOTUSED, against a close's mark and another thread of this server.
bool claim(DamFS_Handle *h) {
    uint32_t expected = DAMFS_STATE_FREE;
    return __atomic_compare_exchange_n(&h->State, &expected, uint32_t(DAMFS_STATE_NOTUSED), false,
                                       __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

} // namespace

DamFS_Handle *damdb::takeOwnFirst(DamDB_MasterBlock *m) {
    // The count before the look, the forget's store before its wait for the count: one sees the other.
    takesInFlight.fetch_add(1, std::memory_order_seq_cst);
    DamFS_Handle *h = nullptr;
    DamDB_ASFBlock *asf = ownSlot(m).load(std::memory_order_seq_cst);
    if (asf != nullptr && asf->MasterPtr.get() == m && asf->ServerId == TasTA_MyTCA()->AppSrvId &&
        claim(DamDB_FirstHandle(asf)))
        h = DamDB_FirstHandle(asf);
    takesInFlight.fetch_sub(1, std::memory_order_release);
    return h;
}

void damdb::forgetOwn(DamDB_ASFBlock *asf) {
    DamDB_ASFBlock *expected = asf;
    ownSlot(asf->MasterPtr.get()).compare_exchange_strong(expected, nullptr, std::memory_order_seq_cst);
    // A take that found the block before the store may still be looking at it; takes never block.
    while (takesInFlight.load(std::memory_order_seq_cst) != 0)
        sched_yield();
}

uint32_t DamDB_DupHandle(void *masterHandle, void *ientry, DamFS_Handle **out) {
    auto *m = static_cast<DamDB_MasterBlock *>(masterHandle);
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterHandle %#x, IEntry %#x, Handle %#x)", RegionWord(m),
                RegionWord(ientry), RegionWord(out != nullptr ? *out : nullptr));
    if (DamFS_Handle *first = damdb::takeOwnFirst(m); first != nullptr) {
        *out = first;
        INFTR_RETURN_RC(0);
    }
    const uint32_t keyArea = m->FileInfo.KeyLen;
    SupPR_MutexLockFP(&m->MasterMutex);
    DamDB_ASFBlock *asf = nullptr;
    DamFS_Handle *h = nullptr;
    bool fresh = false;
    if (DamDB_FindASFBlock(m, &asf) == 0) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(uint32_t(DAMDB_ASF_FIXED + DAMDB_HANDLE_FIXED + keyArea), "QMV82ASF",
                                 DAMDB_COMPONENT, &block) != QMV_OK) {
            SupPR_MutexUnlockFP(&m->MasterMutex);
            INFTR_RETURN_RC(damdb::noStorage());
        }
        asf = static_cast<DamDB_ASFBlock *>(block);
        asf->ServerId = TasTA_MyTCA()->AppSrvId;
        asf->NextTaskASFPtr = nullptr;
        asf->OnTaskList = 0;
        DamDB_LinkASFBlock(m, asf);
        if (uint32_t rc = DamDB_SQLOpenASF(asf, m->FileName.get(), m->IndexName.get(), m); rc != 0) {
            SupPR_MutexUnlockFP(&m->MasterMutex);
            char data[91] = {};
            std::snprintf(data, sizeof data, "%s", m->FileName.get());
            INFTR_EVENT(DAMDB_COMPONENT, 4, sizeof data, data);
            SupPR_MutexLockFP(&m->MasterMutex);
            DamDB_ASFBlock *gone = nullptr;
            DamDB_UnlinkASFBlock(m, &gone, asf->ServerId);
            StoRE_RegionDeallocate(asf, 0);
            SupPR_MutexUnlockFP(&m->MasterMutex);
            INFTR_RETURN_RC(rc);
        }
        asf->StatementCache = damdb::cache;
        h = DamDB_FirstHandle(asf);
        h->NextBrowseSlot = h->PrevBrowseSlot = -1;
        h->State = DAMFS_STATE_NOTUSED;
    } else {
        DamFS_Handle *first = DamDB_FirstHandle(asf);
        for (DamFS_Handle *c = first; c != nullptr && h == nullptr; c = c->NextHandlePtr)
            if (claim(c)) h = c;
        if (h == nullptr) {
            void *block = nullptr;
            if (StoRE_RegionAllocate(uint32_t(DAMDB_HANDLE_FIXED + keyArea), "QMV82HB", DAMDB_COMPONENT,
                                     &block) != QMV_OK) {
                SupPR_MutexUnlockFP(&m->MasterMutex);
                INFTR_RETURN_RC(damdb::noStorage());
            }
            h = static_cast<DamFS_Handle *>(block);
            h->NextBrowseSlot = h->PrevBrowseSlot = -1;
            h->State = DAMFS_STATE_NOTUSED;
            fresh = true;
        }
        if (fresh) {
            h->NextHandlePtr = first->NextHandlePtr;
            first->NextHandlePtr = h;
        }
    }
    h->ASFPtr = asf;
    ownSlot(m).store(asf, std::memory_order_seq_cst);
    if (h != DamDB_FirstHandle(asf) && asf->OnTaskList == 0) {
        TasTA_DamFSWords &words = TasTA_MyTCA()->Perm.DamFS;
        asf->NextTaskASFPtr = static_cast<DamDB_ASFBlock *>(words.TaskASFList.get());
        words.TaskASFList = asf;
        asf->OnTaskList = 1;
    }
    SupPR_MutexUnlockFP(&m->MasterMutex);
    *out = h;
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_FreeHandle(DamFS_Handle *h) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(%#x)", RegionWord(h));
    DamDB_ASFBlock *asf = h->ASFPtr.get();
    if (asf->ReadUpdateStatement == 1) DamDB_AddToFreeList(h, DAMDB_STMT_SELECTFORUPDATE);
    asf->ReadUpdateStatement = 0;
    if (h->BrowseDirection == 2)
        DamDB_AddBrowseToFreeList(h, DAMDB_STMT_BROWSEPREV);
    else if (h->BrowseDirection == 1)
        DamDB_AddBrowseToFreeList(h, DAMDB_STMT_BROWSENEXT);
    h->BrowseDirection = 0;
    __atomic_store_n(&h->State, uint32_t(DAMFS_STATE_FREE), __ATOMIC_RELEASE);
    INFTR_RETURN_RC(0);
}
