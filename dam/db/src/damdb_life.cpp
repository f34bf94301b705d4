// The backend's lifecycle: the anchor at region start, the task words at task start, a task's allocated
// handles and the closes that waited for it at task end, a server's ASFBlocks and cache at its end, the
// same for a server that died (run by the application manager, which also frees the dead server's
// statement cache), everything at region shutdown, and the operations that have nothing to do here.
#include "damdb_proc.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "platform/sqlrt/sqlrt.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <vector>

namespace {

using namespace damdb;

void freeIfSet(RegionAddr &a) {
    if (a) StoRE_RegionDeallocate(a.get(), 0);
    a = nullptr;
}

void freeBuffers(DamFS_Handle *h) {
    freeIfSet(h->RecordBuffer);
    freeIfSet(h->RABuffer);
    freeIfSet(h->RAVarBuffer);
}

void noteCache(std::vector<DamDB_StatementCache *> &caches, DamDB_ASFBlock *asf) {
    auto *c = static_cast<DamDB_StatementCache *>(asf->StatementCache.get());
    if (c == nullptr) return;
    for (DamDB_StatementCache *seen : caches)
        if (seen == c) return;
    caches.push_back(c);
}

// The end of the task whose words tca holds, for server: its allocated handles go, and a close that waited
// for this server's ASFBlock is completed.
void endTask(TCA *tca, int32_t server, std::vector<DamDB_StatementCache *> &caches) {
    DamDB_FreeBatchChain(tca);
    TasTA_DamFSWords &words = tca->Perm.DamFS;
    auto *asf = static_cast<DamDB_ASFBlock *>(words.TaskASFList.get());
    words.TaskASFList = nullptr;
    while (asf != nullptr) {
        DamDB_ASFBlock *nextTask = asf->NextTaskASFPtr.get();
        asf->NextTaskASFPtr = nullptr;
        DamFS_Handle *first = DamDB_FirstHandle(asf);
        DamFS_Handle *h = first->NextHandlePtr.get();
        first->NextHandlePtr = nullptr;
        auto *c = static_cast<DamDB_StatementCache *>(asf->StatementCache.get());
        while (h != nullptr) {
            DamFS_Handle *next = h->NextHandlePtr.get();
            if (h->State != DAMFS_STATE_FREE) DamDB_FreeHandle(h);
            for (int32_t s : {h->NextBrowseSlot, h->PrevBrowseSlot})
                if (s >= 0 && s < DAMDB_CACHE_SLOTS && c != nullptr) c->Slot[s].BrowseHandle = nullptr;
            freeBuffers(h);
            StoRE_RegionDeallocate(h, 0);
            h = next;
        }
        if (asf->ServerId == server && asf->OnTaskList != 0) {
            DamDB_MasterBlock *m = asf->MasterPtr.get();
            SupPR_MutexLockFP(&m->MasterMutex);
            if (m->PendingCloseCount == 0) {
                asf->OnTaskList = 0;
                SupPR_MutexUnlockFP(&m->MasterMutex);
            } else if (m->PendingCloseCount == 1) {
                noteCache(caches, asf);
                forgetOwn(asf);
                DamDB_SQLCloseASF(asf);
                StoRE_RegionDeallocate(asf, 0);
                releaseMaster(m);
            } else {
                --m->PendingCloseCount;
                DamDB_ASFBlock *gone = nullptr;
                DamDB_UnlinkASFBlock(m, &gone, server);
                SupPR_MutexUnlockFP(&m->MasterMutex);
                noteCache(caches, asf);
                forgetOwn(asf);
                DamDB_SQLCloseASF(asf);
                StoRE_RegionDeallocate(asf, 0);
            }
        }
        asf = nextTask;
    }
}

// The end of server: its ASFBlocks of every file go, those a close sent it too, and a file whose close
// waited only for them ends.
void endServer(int32_t server, std::vector<DamDB_StatementCache *> &caches) {
    std::vector<DamDB_ASFBlock *> gone;
    std::vector<DamDB_MasterBlock *> closed;
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    for (DamDB_MasterBlock *m = anchor->MasterChainHead.get(); m != nullptr; m = m->NextMasterPtr.get()) {
        SupPR_MutexLockFP(&m->MasterMutex);
        DamDB_ASFBlock *a = nullptr;
        if (DamDB_UnlinkASFBlock(m, &a, server) != 0) {
            gone.push_back(a);
            if (a->CloseEventPosted == DAMDB_SENT_ON_CHAIN && --m->PendingCloseCount == 0)
                closed.push_back(m);
        }
        SupPR_MutexUnlockFP(&m->MasterMutex);
    }
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    for (DamDB_ASFBlock *a : gone) {
        DamFS_Handle *first = DamDB_FirstHandle(a);
        if (first->NextHandlePtr)
            SUPER_FAIL("ASFPtr->FirstHandle.NextHandlePtr == NULL", DAMDB_COMPONENT, 1, "A57A",
                       SUPER_HALT_TASK, "ASFBlock for file %s should only have one handle active",
                       a->MasterPtr->FileName.get());
        freeBuffers(first);
        noteCache(caches, a);
        forgetOwn(a);
        DamDB_SQLCloseASF(a);
        StoRE_RegionDeallocate(a, 0);
    }
    // Nothing names such a file any more but the region's chain, which its release takes it off.
    for (DamDB_MasterBlock *m : closed) {
        SupPR_MutexLockFP(&m->MasterMutex);
        releaseMaster(m);
    }
}

void taskExitAtEnd(uint32_t status) {
    DamDB_TaskExit(status);
}

} // namespace

uint32_t DamDB_Initialise(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(void)");
    TCA *tca = TasTA_MyTCA();
    if (tca->SizeOfTCA != sizeof(TCA))
        SUPER_FAIL("TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA))", DAMDB_COMPONENT, 1, "A57A",
                   SUPER_HALT_TASK, "Mismatched TCA sizes");
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr)", DAMDB_COMPONENT,
                                2, "Mismatched RCA sizes");
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexInit(&anchor->MasterChainMutex, 1, DamDB_Anchor::MasterChainMutexSignature);
    anchor->MasterChainHead = nullptr;
    TasTA_CallOnExit(taskExitAtEnd);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_TaskInit(void *task) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(TCA %#x)", RegionWord(task));
    // The batch words are the server's, in the per-process part of its task control area.
    DamDB_FreeBatchChain(TasTA_MyTCA());
    SqlRt_WatchSessions(TasLU_DatabaseSession);
    SqlRt_TellNotices(TasLU_DatabaseNotice);
#ifdef KOVA_DAMDB_QOLM
    // Every statement of the task runs against the region's database; a task whose connection failed goes
    // on, and its first statement answers.
    DamDB_SetTaskConnection();
#endif
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_TaskExit(uint32_t status) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(Status = %s)", status != 0 ? "TRUE" : "FALSE");
    TCA *tca = TasTA_MyTCA();
    std::vector<DamDB_StatementCache *> caches;
    endTask(tca, tca->AppSrvId, caches);
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_AppServExit(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(void)");
    std::vector<DamDB_StatementCache *> caches;
    {
        const std::unique_lock<std::mutex> ending = serverEnding();
        endServer(TasTA_MyTCA()->AppSrvId, caches);
    }
    if (already_initialised != 0 && cache != nullptr) {
        SupPR_MutexTerminate(&cache->CacheMutex);
        StoRE_RegionDeallocate(cache, 0);
        cache = nullptr;
        already_initialised = 0;
    }
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_CleanUpProcess(TCA *dead) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(TCA %p)", static_cast<void *>(dead));
    std::vector<DamDB_StatementCache *> caches;
    endTask(dead, dead->AppSrvId, caches);
    endServer(dead->AppSrvId, caches);
    // The dead server's cache is region storage nobody else names now; the caller's own stays.
    for (DamDB_StatementCache *c : caches)
        if (c != cache) {
            SupPR_MutexTerminate(&c->CacheMutex);
            StoRE_RegionDeallocate(c, 0);
        }
    INFTR_RETURN_RC(0);
}

uint32_t DamDB_Shutdown(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "(void)");
    DamDB_Anchor *anchor = DamDB_TheAnchor();
    SupPR_MutexLockFP(&anchor->MasterChainMutex);
    DamDB_MasterBlock *m = anchor->MasterChainHead.get();
    anchor->MasterChainHead = nullptr;
    SupPR_MutexUnlockFP(&anchor->MasterChainMutex);
    const int32_t me = TasTA_MyTCA()->AppSrvId;
    while (m != nullptr) {
        DamDB_MasterBlock *nextMaster = m->NextMasterPtr.get();
        // Under the mutex that the handler of a block sent before takes: such a block stays for it.
        SupPR_MutexLockFP(&m->MasterMutex);
        int32_t kept = 0;
        RegionPtr<DamDB_ASFBlock> *prior = &m->FirstASFPtr;
        while (*prior) {
            DamDB_ASFBlock *a = *prior;
            if (a->CloseEventPosted == DAMDB_SENT_ON_CHAIN) {
                ++kept;
                prior = &a->NextASFPtr;
                continue;
            }
            *prior = a->NextASFPtr;
            for (DamFS_Handle *h = DamDB_FirstHandle(a); h != nullptr; h = h->NextHandlePtr.get())
                DamDB_FreeHandle(h);
            if (a->ServerId == me) {
                forgetOwn(a);
                DamDB_SQLCloseASF(a);
                StoRE_RegionDeallocate(a, 0);
            } else {
                handOver(a, false);
            }
        }
        if (kept > 0) {
            // Off the region's chain already: the last of those handlers ends it.
            m->PendingCloseCount = kept;
            m->PrevMasterPtr = nullptr;
            m->NextMasterPtr = nullptr;
            SupPR_MutexUnlockFP(&m->MasterMutex);
        } else {
            SupPR_MutexUnlockFP(&m->MasterMutex);
            SupPR_MutexTerminate(&m->MasterMutex);
            if (m->FileInfo.BaseOrg == DAMFS_ACCESSORG_ESDS) SupPR_MutexTerminate(&m->SqlInfo.RBAMutex);
            DamDB_SQLCloseMaster(m);
            StoRE_RegionDeallocate(m, 0);
        }
        m = nextMaster;
    }
    INFTR_RETURN_RC(0);
}

// Nothing to do in this backend.
uint32_t DamDB_InitialiseFileByName(const char *, const char *) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(0);
}
uint32_t DamDB_SSTStart(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(0);
}
#ifndef KOVA_DAMDB_QOLM
uint32_t DamDB_SSTCommit(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(1); // the server-side commit succeeded: the syncpoint goes on
}
uint32_t DamDB_SSTAbort(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(0);
}
#endif
uint32_t DamDB_DumpState(void) {
    INFTR_ENTRY(DAMDB_COMPONENT, "()");
    INFTR_RETURN_RC(0);
}
extern "C" KOVA_EXPORT void dummy(int) {}
