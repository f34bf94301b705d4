// Closing a file for the whole region: the MasterBlock leaves the region's chain, this server closes its
// own descriptors and every other server is handed its first handle's descriptor on event 7; every block
// goes whatever a close or a post meets, so that nothing of the file stays linked or allocated.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_tca.h"

namespace {

// Whether a task holds handles of m: one that is not FREE, or further handles that another server's task
// gives back only at its end. The caller holds MasterMutex.
bool inUse(MasterBlock *m, int32_t me) {
    if (DamFS_AnyActiveASFBlock(m) != 0) return true;
    for (const ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr)
        if (a->ServerId != me && a->OnTaskChain != 0) return true;
    return false;
}

// Takes a off the running task's chain of blocks with further handles.
void offTaskChain(ASFBlock *a) {
    if (a->OnTaskChain == 0) return;
    for (RegionPtr<ASFBlock> *prior = &DamFS_TheTaskWords()->TaskASFChain; *prior;
         prior = &(*prior)->TaskNextASF)
        if (prior->get() == a) {
            *prior = a->TaskNextASF;
            break;
        }
    a->TaskNextASF = nullptr;
    a->OnTaskChain = 0;
}

void closeOwn(const MasterBlock *m, jorv_ofd_t ofd) {
    const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd);
    if (st != JORV_OK && st != JORV_OFD_INVALID) damfs::logStatus(0x06402009u, 180, m, st);
}

// Ends one ASFBlock of the closing file: 0, or QMV_ABEND with A25M stored when the other server's
// descriptor could not be handed to it (the block goes all the same; its server keeps the descriptor).
uint32_t endBlock(const MasterBlock *m, ASFBlock *a, int32_t me) {
    uint32_t rc = 0;
    DamFS_Handle *first = DamFS_FirstHandle(a);
    if (a->ServerId == me) {
        offTaskChain(a);
        for (const DamFS_Handle *h = first; h != nullptr; h = h->NextHandlePtr)
            closeOwn(m, h->Ofd);
    } else {
        const uint32_t posted = damfs::postClose(a->ServerId, first->Ofd);
        if (posted == damfs::kNoEventBuffer) rc = damfs::noStorage();
        if (posted == SUPPR_EVENT_NO_STORAGE) rc = damfs::abend("A25M");
    }
    for (DamFS_Handle *h = first, *next = nullptr; h != nullptr; h = next) {
        next = h->NextHandlePtr;
        if (h->SpanBuffer) StoRE_RegionDeallocate(h->SpanBuffer.get(), 0);
        if (h != first) StoRE_RegionDeallocate(h, 0);
    }
    StoRE_RegionDeallocate(a, 0);
    damfs::traceFile(5, m);
    return rc;
}

} // namespace

uint32_t DamFS_CloseMasterHandle(void *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterHandle %#x)", RegionWord(master));
    auto *m = static_cast<MasterBlock *>(master);
    const int32_t me = damfs::serverId();
    DamFS_RCASection *section = DamFS_TheSection();
    // The test and the unlinks under both mutexes, so that no server takes a handle in between; a
    // MasterMutex held elsewhere (another close, a hand-out) means the file is in use.
    SupPR_MutexLockFP(&section->MasterChainMutex);
    if (SupPR_MutexTryLockFP(&m->MasterMutex) == 0) {
        SupPR_MutexUnlockFP(&section->MasterChainMutex);
        INFTR_RETURN_RC(DAMFS_WINUSE);
    }
    if (inUse(m, me)) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        SupPR_MutexUnlockFP(&section->MasterChainMutex);
        INFTR_RETURN_RC(DAMFS_WINUSE);
    }
    MasterBlock *prev = m->PrevMasterPtr, *next = m->NextMasterPtr;
    if (section->FirstMaster.get() == m && prev != nullptr) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        SupPR_MutexUnlockFP(&section->MasterChainMutex);
        SUPER_ABEND_TASK("MasterHandle->PrevMasterPtr == NULL", DAMFS_COMPONENT, 181,
                         "The first MasterBlock has a predecessor");
    }
    if (section->FirstMaster.get() == m) section->FirstMaster = next;
    if (prev != nullptr) prev->NextMasterPtr = next;
    if (next != nullptr) next->PrevMasterPtr = prev;
    ASFBlock *a = m->ASFChain;
    m->ASFChain = nullptr;
    SupPR_MutexUnlockFP(&m->MasterMutex);
    SupPR_MutexUnlockFP(&section->MasterChainMutex);

    uint32_t rc = 0;
    while (a != nullptr) {
        ASFBlock *nextBlock = a->NextASFPtr;
        if (const uint32_t ended = endBlock(m, a, me); rc == 0) rc = ended;
        a = nextBlock;
    }
    damfs::traceFile(4, m);
    damfs::freeMaster(m);
    INFTR_RETURN_RC(rc);
}
