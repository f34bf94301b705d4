// The clean-up after a process that has ended (in the process itself at its orderly end, or in the
// application manager for a dead server): its task control area leaves the chain under TaskMutex, its queue
// is emptied, its mutexes end and its blocks are freed.
#include "tas/ta/tasta_event.h"

#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "reg/dc/regdc.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "sto/ma/stoma.h"
#include "sto/ta/stota.h"
#include "tas/lu/taslu.h"
#include "sup/er/super.h"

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

bool releasesInRegionFirst(int32_t type) {
    switch (type) {
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
        return true;
    default:
        return false;
    }
}

void freeBlock(RegionAddr &block) {
    if (block) StoRE_RegionDeallocate(block.get(), 1);
    block = nullptr;
}

} // namespace

KOVA_EXPORT void TasTA_TerminateProcess(TCA *tca, int32_t own) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%p, %d)", static_cast<void *>(tca), own);
    if (tca == nullptr || ConCO_RCAptr == nullptr) INFTR_RETURN_VOID();
    // Interval control's delays and locks, the abend message of a purged task, routing, CRTE and client
    // terminals and the terminal's last send come with their owners.
    KOVA_NOT_BUILT("TasTA_TerminateProcess: interval control, routing and terminals clean-up");
    if (tca->Task.TaskRunning == 1) {
        if (tca->Task.StartKind == 0) TerBM_DetachAll(tca);
        RegDC_CleanUp(&tca->Task);
    }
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
        if (own == 1 && releasesInRegionFirst(tca->ProcessType) && tca->InRegionMutex.OwnerProcess != 0)
            SupPR_MutexUnlockFP(&tca->InRegionMutex);
        SupPR_MutexTerminate(&tca->InRegionMutex);
        SupPR_MutexTerminate(&tca->EndMutex);
    }
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    if (found) {
        SupPR_MutexLockFP(&tca->Perm.StashMutex);
        SupPR_MutexUnlockFP(&tca->Perm.StashMutex);
        SupPR_MutexTerminate(&tca->Perm.StashMutex);
    }
    if (own == 1 && tca == TasTA_TheTCA) TasTA_TheTCA = nullptr;
    if (found) {
        freeBlock(tca->TermDetails);
        freeBlock(tca->BuiltinTrans);
        freeBlock(tca->SignalTable);
        StoRE_RegionDeallocate(tca, 1);
    }
    INFTR_EXIT_VOID();
}
