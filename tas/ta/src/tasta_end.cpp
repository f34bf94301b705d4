// Ends of a task's thread or of the whole process: the thread error, the orderly end a process asks of its
// own event responder, and the final clean-up and exit that the responder (or a forced purge) runs.
#include "sup/pr/suppr_exc.h"
#include "tas/ta/tasta_event.h"
#include "tas/ta/src/tasta_responder.h"

#include "com/dl/comdl.h"
#include "com/lu/comlu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_sharelock.h"
#include "sup/tm/suptm.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_inregion.h"

#include <unistd.h>

// A thread that has run a program comes back with cancellation off (region code is not cancelled): the park
// switches it on, or the purge would wait for it in vain.
void TasTA_ParkForPurge(void) {
    if (TasTA_MyTCA()->ProcessType == SUPPR_PROCESSTYPE_APPSERV && ConCO_PermAttached != 1)
        SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
    SupPR_ParkForPurge();
}

namespace {

[[noreturn]] void exitWith(int32_t code) {
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(code);
}

} // namespace

KOVA_EXPORT void TasTA_CauseThreadError(void) {
    exc_raise(&suppr_e_process_error);
}

KOVA_EXPORT void TasTA_CauseProcessShutdown(void) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) exitWith(0); // not a region process (yet): nothing to clean up
    SupPR_MutexInitOnce(&tca->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::TCAMutexSignature);
    SupPR_MutexInitOnce(&tca->EndMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::EndMutexSignature);
    SupPR_MutexLockFP(&tca->EndMutex);
    ComLU_ApiExit();
    switch (tca->EndState) {
    case 0:
    case TASTA_ENDSTATE_IDLE:
    case TASTA_ENDSTATE_PROCESS_ENDING:
        tca->EndState = TASTA_ENDSTATE_PROCESS_ENDING;
        break;
    case TASTA_ENDSTATE_ENDED_ELSEWHERE:
        SupPR_MutexUnlockFP(&tca->EndMutex);
        TasTA_ParkForPurge();
    default:
        if (tca->EndState >= 2 && tca->EndState <= 7) {
            tca->Task.ShutdownBackout = 1;
            tca->EndState = TASTA_ENDSTATE_ENDING_ABNORMALLY;
            SupPR_MutexUnlockFP(&tca->EndMutex);
            uint32_t result = 0;
            TasTA_TerminateTask(TASTA_END_ABEND, &result);
            if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) TasLU_TMXACleanUp();
            SupPR_MutexLockFP(&tca->EndMutex);
            tca->EndState = TASTA_ENDSTATE_PROCESS_ENDING;
        }
        break;
    }
    SupPR_MutexUnlockFP(&tca->EndMutex);
    TasTA_EndRegionCode(tca);
    uint32_t rc;
    if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
        void *request = nullptr;
        if (StoRE_RegionAllocate(sizeof(TasTA_PurgeRequest), nullptr, KOVA_COMP_TA, &request) != QMV_OK)
            request = nullptr;
        if (auto *r = static_cast<TasTA_PurgeRequest *>(request))
            *r = {0, TASTA_PURGE_SELF, uint32_t(getpid())};
        rc = SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_FORCE_PURGE,
                                  uint32_t(reinterpret_cast<uintptr_t>(request)));
    } else {
        tca->Task.TCA_ForcePurge = 1;
        rc = SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_TERMINATE_SERVER, 0);
    }
    if (rc == 0) TasTA_ParkForPurge(); // the event responder ends the process
    if (rc != SUPPR_EVENT_PENDING && tca->ERTThread == 0) {
        SupPR_MutexTerminate(&tca->TCAMutex);
        SupPR_MutexTerminate(&tca->EndMutex);
    }
    exitWith(1);
}

// clang-format off
void TasTA_ProcessShutdown(void) {
    TCA *tca = TasTA_TheTCA;
    int32_t code = 0;
    TRY
        TasTA_SeizeRegionCode(tca);
        const uint32_t pid = uint32_t(tca->ProcessId);
        InfTR_TraceEvent(KOVA_COMP_TA, 4, sizeof pid, &pid);
        const bool xa = TasLU_TMXAGetXARegistered() != 0;
        if (tca->Task.TaskRunning == 1 && !xa) {
            uint32_t result = 0;
            TasTA_TerminateTask(TASTA_END_EXCEPTION, &result);
        } else {
            // No task end runs here to end the front-end interface's conversations: held on, their
            // connections would serve nobody again.
            ComLU_ApiExit();
        }
        if (WI *item = static_cast<WI *>(tca->Perm.Control.WorkItem.get())) {
            ConTS_EndedWithServer(item, tca);
            ConTS_FinishedWork(uint32_t(tca->AppSrvId), item);
        }
        InfEV_TaskTermination();
        TasPR_FreeASCache();
        const bool server = tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV;
        if (server) ComDL_TaskCleanUp();
        if (tca->Task.TCA_ForcePurge == 1 && tca->Task.TaskRunning == 1 && xa) {
            SupER_ServiceLog("Forcepurging an XA registered process appid %d\n", static_cast<int>(tca->AppSrvId));
            TasLU_WorkDone(tca, 1);
            DamFI_TaskExit(0);
            StoRE_CollectGarbage();
            code = 199;
        } else {
            TasLU_Terminate();
            if (server) {
                const uint32_t unfinished = tca->Perm.TCA_PermTasLU.PendingFinishes;
                if (unfinished > 0)
                    SupER_ServiceLog("Not to Cleanup log resources for appsrvid %dwith unfinished transactions %d\n",
                                     static_cast<int>(tca->AppSrvId), static_cast<int>(unfinished));
                DamJO_ProcessExit(tca, unfinished > 0 ? 0 : 1);
            }
            ConCO_TerminateProcess();
        }
    CATCH_ALL
        TasTA_ExitIfCancelledByPurge(tca, THIS_CATCH);
    ENDTRY
    exitWith(code);
}
// clang-format on
