// Closing a file for the whole region: the MasterBlock leaves the region's chain, this server closes its
// own descriptors and frees its block, and every other server is handed its block on event 7, whose handler
// closes its descriptor and frees it there (damfs_own); nothing of the file stays linked to it. A close short
// of storage for an event still ends the file and frees its MasterBlock, answering abend A25M with the
// module's shortage message.
#include "damfs_int.h"

#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_tca.h"

namespace {

// Every server's embedded handle goes from FREE to CLOSING by the step that takes it without the mutex
// (either the server has it first, in use, or it finds the mark and waits for the mutex); the further
// handles, which only a holder of the mutex hands out, must be FREE, and another server's task must hold no
// further handles (they go at that task's end). False, with the marks taken back, when the file is in use.
// The caller holds MasterMutex.
bool markClosing(MasterBlock *m, int32_t me) {
    bool idle = true;
    for (ASFBlock *a = m->ASFChain; a != nullptr && idle; a = a->NextASFPtr) {
        DamFS_Handle *first = DamFS_FirstHandle(a);
        uint32_t state = DAMFS_STATE_FREE;
        idle = __atomic_compare_exchange_n(&first->State, &state, DAMFS_CLOSING, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST) &&
               (a->ServerId == me || a->OnTaskChain == 0);
        for (const DamFS_Handle *h = first->NextHandlePtr; h != nullptr && idle; h = h->NextHandlePtr)
            idle = __atomic_load_n(&h->State, __ATOMIC_ACQUIRE) == DAMFS_STATE_FREE;
    }
    if (!idle)
        for (ASFBlock *a = m->ASFChain; a != nullptr; a = a->NextASFPtr) {
            uint32_t state = DAMFS_CLOSING;
            __atomic_compare_exchange_n(&DamFS_FirstHandle(a)->State, &state, uint32_t(DAMFS_STATE_FREE),
                                        false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
        }
    return idle;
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

// Ends one ASFBlock of the closing file: this server's is freed with its descriptors closed, another
// server's handed to it. False when the hand-over found no storage (the block waits for its server's end,
// which closes the descriptor).
bool endBlock(const MasterBlock *m, ASFBlock *a, int32_t me) {
    bool handed = true;
    if (a->ServerId == me) {
        offTaskChain(a);
        damfs::forgetOwn(a);
        for (const jorv_ofd_t ofd : damfs::freeBlock(a))
            if (const jorv_status_t st = damfs::timed(jorv_CloseOfd, ofd);
                st != JORV_OK && st != JORV_OFD_INVALID)
                damfs::logStatus(0x06402009u, 180, m, st);
    } else {
        handed = damfs::handOver(a) != SUPPR_EVENT_NO_STORAGE;
    }
    damfs::traceFile(5, m);
    return handed;
}

} // namespace

uint32_t DamFS_CloseMasterHandle(void *master) {
    INFTR_ENTRY(DAMFS_COMPONENT, "(MasterHandle %#x)", RegionWord(master));
    auto *m = static_cast<MasterBlock *>(master);
    const int32_t me = damfs::serverId();
    DamFS_RCASection *section = DamFS_TheSection();
    // The marks and the unlinks under both mutexes, so that no server takes a handle by the mutex in
    // between; a MasterMutex held elsewhere (another close, a hand-out) means the file is in use.
    SupPR_MutexLockFP(&section->MasterChainMutex);
    if (SupPR_MutexTryLockFP(&m->MasterMutex) == 0) {
        SupPR_MutexUnlockFP(&section->MasterChainMutex);
        INFTR_RETURN_RC(DAMFS_WINUSE);
    }
    if (!markClosing(m, me)) {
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

    bool handed = true;
    while (a != nullptr) {
        ASFBlock *nextBlock = a->NextASFPtr;
        handed = endBlock(m, a, me) && handed;
        a = nextBlock;
    }
    damfs::traceFile(4, m);
    damfs::freeMaster(m);
    // One message and one abend for the close, however many servers' hand-overs found no storage.
    INFTR_RETURN_RC(handed ? 0u : damfs::noStorage());
}
