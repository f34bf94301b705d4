// Application-server start-up of units of work: the process's unit-of-work mutexes and conditions, its own
// log, the toolkit environment, transactional RPC, the recovery service, XA and the file-control switch,
// before the server runs its first transaction. A recovery server (one whose id has units of work rebuilt
// from its previous owner's log) hands them back to the toolkit and waits until all are finished.
#include "base/procwords.h"
#include "com/su/comsu.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/re/regre.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_switch.h"
#include "msg/msgids.h"

#include <cstdint>
#include <cstring>

namespace {

using namespace taslu;

// A fatal toolkit failure of the start-up: A16Z, message 0x04012069 with the status text, task-abend halt.
void toolkitFailed(tran_status_t status, uint32_t msn, uint16_t destination) {
    if (status == 0) return;
    SupER_FatalWithMessage("TasLU_InitialiseAS", __LINE__, kova::msg::QMV016026E, msn, "A16Z", kAbendFlag,
                           SUPER_HALT_TASK, status, destination, "%s", SupER_OmbrixStatusToString(status));
}

// Counts this server's units of work already in the table (rebuilt from its old log) into its block.
void collectTransactions(uint32_t me) {
    TasLU_HTE *hte = TasLU_FindAndLockHTE(me);
    for (TasLU_Transaction *t = hte->FirstTransaction; t != nullptr; t = t->Next)
        if (t->Tid.ProcessId == me) TasLU_UpdateRS_Info(t);
    SupPR_MutexUnlockFP(&hte->Mutex);
}

// The end of a recovery: both reports, with the wait for the toolkit to finish every replayed unit of work
// between them, then the block leaves the chain.
void awaitResolution(TasLU_Control *c, TasLU_RSInfo *block, uint32_t me) {
    TasLU_SignalLogRecords();
    SupPR_MutexLockFP(&block->Mutex);
    // Re-tested after each wake-up: only the finish of the last unit of work ends the wait.
    while (block->UnresolvedCount != 0) {
        block->ResolvedWaiter = 1;
        SupPR_CondTimedWait(&block->ResolvedCond, &block->Mutex, SUPPR_COND_NO_LIMIT);
        block->ResolvedWaiter = 0;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV016065I, 0xA0, int(me));
    SupPR_MutexUnlockFP(&block->Mutex);
    TasLU_SignalActiveTransactions();
    SupPR_MutexLockFP(&c->RSInfoMutex);
    bool linked = false;
    TasLU_RSInfo *previous = nullptr;
    for (TasLU_RSInfo *b = static_cast<TasLU_RSInfo *>(c->RSInfoChain.get()); b != nullptr; b = b->Next) {
        if (b == block) {
            if (previous != nullptr)
                previous->Next = b->Next;
            else
                c->RSInfoChain = b->Next.get();
            linked = true;
            break;
        }
        previous = b;
    }
    if (linked) {
        SupPR_MutexTerminate(&block->Mutex);
        SupPR_CondTerminate(&block->ResolvedCond);
        if (StoRE_RegionDeallocate(block, 1) != QMV_OK) {
            SupPR_MutexUnlockFP(&c->RSInfoMutex);
            TASLU_FATAL(kova::msg::QMV016014E, 0xA1, "U1614", SUPER_HALT_REGION, 0, SUPER_CONSOLE,
                        "Failed to free Region Storage at %#X", unsigned(reinterpret_cast<uintptr_t>(block)));
        }
    }
    SupPR_MutexUnlockFP(&c->RSInfoMutex);
    INFTR_EVENT(KOVA_COMP_LU, 12, sizeof me, &me);
}

} // namespace

KOVA_EXPORT void TasLU_InitialiseAS(void) {
    INFTR_ENTRY(KOVA_COMP_LU, "()");
    TasLU_TCAPerm &p = perm();
    drav_MutexInit(&p.LUWMutex);
    drav_CondInit(&p.LUWCond);
    drav_CondInit(&p.ForceAbendCond);
    p.RecoveryServer = 0;
    p.TSWorkRegistered = 0;
    drav_MutexInit(&p.AbortMutex);
    std::memset(&p.AbortCond, 0, sizeof p.AbortCond);
    drav_CondInit(&p.AbortCond);
    TasLU_InitSecurityKey(&p);
    TasLU_TCATask &tk = task();
    tk.AbortThread = 1;
    tk.AbortPhase = TASLU_ABORT_NONE;
    tk.AbortAnnounced = 0;
    tk.AbortWaiter = 0;
    tk.A167Pending = 0;

    DamJO_InitRAS();
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    toolkitFailed(tran_StandardEnvironment(), 0x42, SUPER_CONSOLE);
    toolkitFailed(tran_SpecialEnvironment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, TasLU_CreateTranApplId, 0, 0),
                  0x13, SUPER_CONSOLE);
    toolkitFailed(tran_Init(1), 0x43, SUPER_CONSOLE);
    TasLU_Control *control = TasLU_TheControl();
    if (control == nullptr)
        SUPER_HALT_REGION_U5701("(ControlP != NULL)", KOVA_COMP_LU, 0x44,
                                "Cannot access Region Control information");
    const uint32_t me = uint32_t(tca()->AppSrvId);
    collectTransactions(me);
    TasLU_RSInfo *block = TasLU_FindRS_Info(me);
    const bool recovery = block != nullptr && block->FirstTransaction;
    TasLU_InitTRPC(recovery ? 1 : 0);
    uint32_t service = 0;
    toolkitFailed(tran_RecInit(TasLU_Write, TasLU_Prepare, TasLU_Commit, TasLU_Abort, TasLU_Finished,
                               TasLU_Active, &service),
                  0x45, SUPER_CSMT);
    p.RecoveryServiceId = service;
    ComSU_Init();
    if (recovery) p.RecoveryServer = 1;
    // The switch first: its resource manager is one the XA service starts with those of the definitions.
    TasLU_LoadFSSwitch();
    TasLU_TMXAInitialise();
    if (recovery) {
        const Tid first = block->FirstTransaction->Tid;
        DamTS_RestoreTSQsForIndoubtLUW(block, &first);
        DamTD_RestoreTDQsForIndoubtLUW(block, &first);
        TasLU_ReplayTRAN_RestartRecord();
        TasLU_RePrepareTransactions(block);
        INFTR_EVENT(KOVA_COMP_LU, 11, sizeof me, &me);
    } else if (def != nullptr && def->StartType != REGRE_START_COLD) {
        TasLU_ReplayTRAN_RestartRecord(); // a missing record is no error here
    }
    toolkitFailed(tran_Ready(), 0x46, SUPER_CSMT);
    if (tk.CurrentTidValid == 1) {
        for (TasLU_Transaction *t = tk.CurrentTransaction; t != nullptr && t->Tid.ProcessId == me;
             t = t->Next)
            TasLU_SetupNewTid(t->Tid.TranTid, t, &t->GlobalTid);
    }
    if (block != nullptr) awaitResolution(control, block, me);
    if (recovery) DamTS_MergeCommittedQueues();
    p.RecoveryServer = 0;
    toolkitFailed(tran_DeclareReportableHeuristicDecisions(0, TRAN_HEURISTIC_REPORT_HAZARD), 0x119,
                  SUPER_CSMT);
    toolkitFailed(
        tran_CallOnHeuristicDamage(
            0, reinterpret_cast<tran_heuristicDamageCallback_t>(TasLU_ReportHeuristicDamage), nullptr),
        0x118, SUPER_CSMT);
    INFTR_EVENT(KOVA_COMP_LU, 2, 0, nullptr);
    INFTR_RETURN_VOID();
}
