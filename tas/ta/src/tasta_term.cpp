// The clean-up after a process that has ended (in the process itself at its orderly end, or in the
// application manager for a dead server): its task control area leaves the chain under TaskMutex, its queue
// is emptied, its mutexes end and its blocks are freed.
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"

#include "com/cl/comcl.h"
#include "com/cr/comcr.h"
#include "com/tr/comtr.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "reg/dc/regdc.h"
#include "tas/pr/taspr.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "sto/ma/stoma.h"
#include "sto/ta/stota.h"
#include "tas/lu/taslu.h"
#include "sup/er/super.h"
#include "tas/ed/tased.h"

namespace {

// Unlinks tca from the chain; the caller holds TaskMutex. False when it is not on the chain.
bool unlink(TCA *tca) {
    for (RegionPtr<TCA> *link = reinterpret_cast<RegionPtr<TCA> *>(&ConCO_RCAptr->TCAChain);
         link->get() != nullptr; link = &link->get()->ChainNext) {
        if (link->get() == tca) {
            *link = tca->ChainNext.get();
            return true;
        }
    }
    return false;
}

// The locks and enqueues of tca's task. Not only a running task holds them: a recovery server takes the
// queue-name locks of the work it recovers in its start-up.
void releaseLocks(TCA *tca) {
    ConTI_ReleaseLockWait(tca);
    ConTI_ReleaseAll(CONTI_LOCKTYPE_ENQ, &tca->Task);
    ConTI_ReleaseAll(CONTI_LOCKTYPE_LOCK, &tca->Task);
}

void freeBlock(RegionAddr &block) {
    if (block) StoRE_RegionDeallocate(block.get(), 1);
    block = nullptr;
}

} // namespace

KOVA_EXPORT void TasTA_TerminateProcess(TCA *tca, int32_t normalEnd) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p, %d)", static_cast<void *>(tca), normalEnd);
    if (tca == nullptr || ConCO_RCAptr == nullptr) INFTR_RETURN_VOID();
    TCA_Task *task = &tca->Task;
    if (normalEnd == 0 && tca->ProcessType != SUPPR_PROCESSTYPE_OL) {
        // A started task may have died inside a DELAY too: its element would hold its reqid for good.
        ConTI_DeleteDelay(task);
        if (!task->ConTI_StartElement)
            ConTI_NotifyAsyncFail(nullptr, task->FacilityId, task->TranId);
        else
            ConTI_NotifyAsyncEnding(tca, 0);
    }
    if (task->TaskRunning == 1) {
        const uint32_t purged = SupER_StrToAb("A147", 0);
        char message[TASTA_ABEND_MESSAGE_SIZE];
        const uint16_t length = TasTA_LogAbend(tca, purged, message);
        ComTR_CleanUp(task);
        ComCR_CleanUp(task);
        ComCL_CleanUpTerminal(task);
        releaseLocks(tca);
        if (task->StartKind == 0) {
            TerBM_DetachAll(tca);
        } else if (task->StartKind != 4 && task->StartKind != 6 && task->PrinFacility) {
            TerSH_SetCleanUpTask(task);
            // The kept details begin after their first word.
            auto *details = static_cast<uint8_t *>(tca->TermDetails.get());
            TerSH_SendLast(details != nullptr ? details + 4 : nullptr, message, length, "", "A147");
            TerBM_DetachAll(tca);
            TasED_TerminateProcess(task);
        }
        TasPR_EndLinkUses(task);
        RegDC_CleanUp(task);
        // A client's terminal given back while the dead task held it goes once its holds have.
        ComCL_DeleteStaleTerminal(task->FacilityId);
    } else if (tca != TasTA_TheTCA) {
        // No task of the ended process ran, but its start-up may have held some: the reaper's settle of a
        // lost recovery server's queues leaves their uses and locks to this.
        releaseLocks(tca);
        RegDC_CleanUp(task);
    }
    TasPR_GiveBackKeptLevel(tca);
    // A dead server cannot free its own XA instance records; the application manager that reaps it does.
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->ProcessType == SUPPR_PROCESSTYPE_APPMAN)
        TasLU_TMXAFreeInstances(&tca->Perm.TCA_PermTasLU);
    TerSH_FreeCache(tca->Perm.TerSH_BindingCache);
    // The GETMAIN pool's handle lies in the area freed below and its mutex is on a region chain: a dead
    // process's pool is ended here too (where the pool layer lets this process), its storage untouched.
    if (PoolHandle *pool = tca->Perm.StoTA.GetmainPoolHandle.get();
        pool != nullptr && (tca == TasTA_TheTCA || StoMA_HandleValid(pool) == 1))
        StoTA_Terminate(tca == TasTA_TheTCA ? 1 : 0, &tca->Perm.StoTA);
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV && tca->Task.TaskRunning == 1 &&
        ConCO_RCAptr->RunningTasks > 0)
        --ConCO_RCAptr->RunningTasks;
    const bool found = unlink(tca);
    if (found) {
        tca->TCAReady = 0;
        SupPR_MutexLockFP(&tca->TCAMutex);
        SupPR_TerminateEventQueue(tca);
        SupPR_MutexUnlockFP(&tca->TCAMutex);
        SupPR_MutexTerminate(&tca->TCAMutex);
        SupPR_MutexTerminate(&tca->EndMutex);
    }
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    if (found) {
        SupPR_MutexLockFP(&tca->Perm.StashMutex);
        SupPR_MutexUnlockFP(&tca->Perm.StashMutex);
        SupPR_MutexTerminate(&tca->Perm.StashMutex);
    }
    if (normalEnd == 1 && tca == TasTA_TheTCA) TasTA_TheTCA = nullptr;
    if (found) {
        // A pool this process may not end (another process's, here) still has its handle in the area: the
        // handle's mutex leaves its chain before the area goes.
        SupPR_Mutex *poolMutex = &tca->Perm.PrivatePool.Mutex;
        if (SupPR_MutexTypeValid(SUPPR_MUTEX_TYPE_VALUE(poolMutex))) SupPR_MutexTerminate(poolMutex);
        InfEV_EndProcess(tca);
        freeBlock(tca->TermDetails);
        freeBlock(tca->BuiltinTrans);
        freeBlock(tca->SignalTable);
        StoRE_RegionDeallocate(tca, 1);
    }
    INFTR_EXIT_VOID();
}
