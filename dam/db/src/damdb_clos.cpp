// Closing a file in every server: this server's ASFBlock is released here, every other server's is taken
// off the chain and sent to it with event 13, whose handler frees it with its cache slots and descriptors.
// An ASFBlock a task still holds handles of stays until that task ends; the last one gone frees the
// MasterBlock.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_event.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

using namespace damdb;

constexpr uint32_t kCloseEvent = 13;
constexpr uint32_t kPostNoStorage = 0x1C200006u;

// Every server's embedded handle goes from FREE to CLOSING by the step that takes it (a server takes
// it without the mutex: either it has it first, in use, or it finds it marked and waits for the mutex);
// the allocated handles, which only a holder of the mutex hands out, are looked at. False, with the
// marks taken back, when a handle is in use.
bool markClosing(DamDB_MasterBlock *m) {
    bool idle = true;
    for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr && idle; a = a->NextASFPtr) {
        DamFS_Handle *first = DamDB_FirstHandle(a);
        uint32_t state = DAMFS_STATE_FREE;
        idle = __atomic_compare_exchange_n(&first->State, &state, DAMDB_STATE_CLOSING, false,
                                           __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST) ||
               state == DAMDB_STATE_CLOSING;
        for (DamFS_Handle *h = first->NextHandlePtr; h != nullptr && idle; h = h->NextHandlePtr)
            idle = __atomic_load_n(&h->State, __ATOMIC_ACQUIRE) == DAMFS_STATE_FREE;
    }
    if (!idle)
        for (DamDB_ASFBlock *a = m->FirstASFPtr; a != nullptr; a = a->NextASFPtr) {
            uint32_t state = DAMDB_STATE_CLOSING;
            __atomic_compare_exchange_n(&DamDB_FirstHandle(a)->State, &state, uint32_t(DAMFS_STATE_FREE),
                                        false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
        }
    return idle;
}

} // namespace

namespace damdb {

void releaseMaster(DamDB_MasterBlock *m) {
    SupPR_MutexUnlockFP(&m->MasterMutex);
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    DamDB_MasterBlock *prev = m->PrevMasterPtr.get(), *next = m->NextMasterPtr.get();
    if (anchor->MasterChainHead.get() == m) {
        if (prev != nullptr) {
            SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
            SUPER_FAIL("MasterHandle->PrevMasterPtr == NULL", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                       "The first MasterBlock has a predecessor");
            return;
        }
        anchor->MasterChainHead = next;
    } else if (prev != nullptr) {
        prev->NextMasterPtr = next;
    }
    if (next != nullptr) next->PrevMasterPtr = prev;
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    // Ended only once off the chain: a server walking it (its end, a dump) takes this mutex under the
    // chain's.
    SupPR_MutexTerminate(&m->MasterMutex);
    if (m->FileInfo.BaseOrg == DAMFS_ACCESSORG_ESDS) SupPR_MutexTerminate(&m->SqlInfo.RBAMutex);
    DamDB_SQLCloseMaster(m);
    StoRE_RegionDeallocate(m, 0);
}

uint32_t handOver(DamDB_ASFBlock *asf) {
    asf->CloseEventPosted = 1;
    const uint32_t posted = SupPR_PostEvent(asf->ServerId, 1, kCloseEvent, RegionWord(asf));
    // Out of storage: the block stays with its server, which may still name it (the task abends).
    if (posted == kPostNoStorage) return abend("A25M");
    if (posted != 0) { // that server is gone: nobody else frees its block, and its descriptors went with it
        forgetOwn(asf);
        DamDB_SQLCloseASF(asf);
        StoRE_RegionDeallocate(asf, 0);
    }
    return 0;
}

} // namespace damdb

uint32_t DamDB_CloseMasterHandle(void *masterHandle) {
    auto *m = static_cast<DamDB_MasterBlock *>(masterHandle);
    INFTR_ENTRY(DAMDB_COMPONENT, "(MasterHandle %#x)", RegionWord(m));
    // Under the mutex, so that no server makes a new ASFBlock or hands out an allocated handle between
    // the test and the close; a server inside its open or DupHandle is waited for rather than halting the
    // region, and one taking its embedded handle without the mutex meets the marks.
    SupPR_MutexLockFP(&m->MasterMutex);
    if (!markClosing(m)) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        INFTR_RETURN_RC(DAMFS_EINUSE);
    }
    m->PendingCloseCount = 0;
    const int32_t me = TasTA_MyTCA()->AppSrvId;
    RegionPtr<DamDB_ASFBlock> *prior = &m->FirstASFPtr;
    while (*prior) {
        DamDB_ASFBlock *a = *prior;
        if (a->OnTaskList != 0) {
            ++m->PendingCloseCount;
            prior = &a->NextASFPtr;
        } else if (a->ServerId == me) {
            *prior = a->NextASFPtr;
            forgetOwn(a);
            DamDB_SQLCloseASF(a);
            StoRE_RegionDeallocate(a, 0);
        } else if (a->CloseEventPosted == 0) {
            *prior = a->NextASFPtr;
            if (uint32_t rc = handOver(a); rc != 0) {
                SupPR_MutexUnlockFP(&m->MasterMutex);
                INFTR_RETURN_RC(rc);
            }
        } else {
            prior = &a->NextASFPtr;
        }
    }
    if (m->PendingCloseCount > 0) {
        SupPR_MutexUnlockFP(&m->MasterMutex);
        INFTR_RETURN_RC(0);
    }
    char data[61] = {};
    std::strncpy(data, m->FileName.get(), sizeof data - 1);
    INFTR_EVENT(DAMDB_COMPONENT, 3, sizeof data, data);
    releaseMaster(m);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_EventHandler(void *data, int32_t processType) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Event buffer %#x, Type %d)", RegionWord(data), processType);
    if (processType != SUPPR_PROCESSTYPE_APPSERV) {
        SUPER_FAIL("ProcessType == SUPPR_PROCESSTYPE_APPSERV", DAMDB_COMPONENT, 1, "A57A", SUPER_HALT_TASK,
                   "Can only close a FILE in an application server.Current process type is %d", processType);
        INFTR_RETURN_RC(0);
    }
    // The block a close in another server took off its file's chain: only this server frees it.
    auto *asf = static_cast<DamDB_ASFBlock *>(data);
    const uint32_t tokens[] = {asf->SelectSqlda,     asf->KeySelectSqlda,  asf->EqualBindSqlda,
                               asf->InsertBindSqlda, asf->UpdateBindSqlda, asf->RangeBindSqlda,
                               asf->RowidBindSqlda};
    forgetOwn(asf);
    DamDB_SQLCloseASF(asf);
    StoRE_RegionDeallocate(asf, 0);
    for (uint32_t token : tokens)
        descFree(token);
    INFTR_RETURN_RC(0);
}
