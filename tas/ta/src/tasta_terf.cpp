// Task end: a fixed list of 19 termination steps reports the abend, commits or backs out the unit of work,
// hands the last output on, runs the registered task-end functions (last registered first) and releases
// everything the task held, leaving the area ready for the next transaction. Each step runs under
// exception protection: one that raises is logged, run once more in its retry mode, then skipped.
#include "com/su/comsu.h"
#include "com/cb/comcb.h"
#include "com/cl/comcl.h"
#include "com/lu/comlu.h"
#include "com/tr/comtr.h"
#include "com/ol/comol.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "platform/toolkit/ombrix_deferred.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/dc/regdc.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_switch.h"
#include "tas/ta/src/tasta_responder.h"
#include "tas/ta/src/tasta_stats.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_inregion.h"
#include "dam/td/damtd.h"
#include "reg/te/regte.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

enum : uint32_t {
    STEPS = 19,
};

// The shared step state: one sequence runs at a time in a process.
struct StepState {
    // Read again after a program check's jump back into the steps' exception scope: never kept in a register.
    volatile uint16_t Index;
    volatile uint32_t Retry;
    uint32_t AbendCode; // to report; 0 for none
    uint16_t MessageLength;
    char Message[TASTA_ABEND_MESSAGE_SIZE];
};
StepState state;

TCA *me() {
    return TasTA_MyTCA();
}
bool onTaskThread() {
    return me()->MainThread == drav_ThreadSelf();
}
int32_t normalExit(int32_t type) {
    return type == TASTA_END_EXCEPTION ? 0 : 1;
}

// The steps let go of what INQUIRE TASK and SET TASK read of the task under the area's mutex (its start's
// state first), and the area's clearing holds that mutex only to drop the task number: from the first step
// on they read nothing more of this task's fields. Its unit of work stays readable until the clearing (a
// mirror in doubt waits in the syncpoint step).
void CloseToInquiry(int32_t, uint32_t retry) {
    if (retry != 0) return;
    TCA *tca = me();
    SupPR_MutexLockFP(&tca->TCAMutex);
    std::atomic_ref<int32_t>(tca->AreaTask).store(-tca->TaskNumber, std::memory_order_relaxed);
    SupPR_MutexUnlockFP(&tca->TCAMutex);
}

void UpdateStats(int32_t type, uint32_t retry) {
    // A normal end only clears this process's step state and counts nothing: it takes no region-wide mutex.
    if (type == TASTA_END_NORMAL) {
        state.AbendCode = 0;
        state.MessageLength = 0;
        return;
    }
    if (retry == 1) {
        SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
        return;
    }
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    state.AbendCode = me()->Perm.AbendInfo.LatestAbend;
    if (type == TASTA_END_EXCEPTION) TasTA_CountStat(6);
    if (type == TASTA_END_INIT_FAILURE || type == TASTA_END_COMMS_INIT_FAILURE) TasTA_CountStat(7);
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
}

void NotifyAsync(int32_t type, uint32_t retry) {
    if (retry != 0) return;
    if (me()->Task.ConTI_StartType != 0) ConTI_NotifyAsyncEnding(me(), type == TASTA_END_NORMAL ? 1 : 0);
}

void Syncpoint(int32_t, uint32_t retry) {
    if (retry != 0) return;
    TCA *tca = me();
    TCA_Task *task = &tca->Task;
    bool logged = false;
    if (state.AbendCode != 0) {
        state.MessageLength = TasTA_LogAbend(tca, state.AbendCode, state.Message);
        logged = true;
        // An open listener still waiting for its answer hears of the abend before the backout.
        if (task->StartKind == 7) ComOL_SendAbend(state.AbendCode);
        if (task->StartKind == 10) ComCB_TaskSendAbend(state.AbendCode);
    }
    // A unit of work with nothing begun is ended by the syncpoint below without beginning it.
    if (threadTid_Bound() == 0) {
        // No unit of work: an attached task's conversation ends here.
        if (task->StartKind == 0) {
            if (task->TCA_ComSUBET.BackEnd != 0 && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
                ComSU_BETAbend();
            } else if (task->TCA_ComSUBET.BackEnd == 0) {
                uint32_t tid = 0;
                ComSU_BETInit(task->InputBlock.get(), task->FacilityId, &tid, 1);
            }
        }
        return;
    }
    if (!onTaskThread()) {
        if (!task->TCA_Purge && !task->TCA_ForcePurge)
            SUPER_ABEND_TASK("(TCA_Task->TCA_Purge || TCA_Task->TCA_ForcePurge)", KOVA_COMP_TA, 40,
                             "In ERT without purge set!");
        task->FinalSyncpoint = 1;
        TasLU_ForceAbend();
        return;
    }
    task->FinalSyncpoint = 1;
    const int32_t backout =
        task->TCA_Purge || task->TCA_ForcePurge || task->ShutdownBackout || state.AbendCode != 0 ? 1 : 0;
    const uint32_t rc = TasLU_ISyncpoint(backout, 0);
    if (rc == QMV_ABEND) TasLU_CheckAbendA167();
    if (rc == TASLU_RC_ROLLEDBACK) SupER_StoreAbend(SupER_StrToAb("A148", 0x800000));
    if ((rc == QMV_ABEND && !logged) || rc == TASLU_RC_ROLLEDBACK) {
        state.AbendCode = tca->Perm.AbendInfo.LatestAbend;
        state.MessageLength = TasTA_LogAbend(tca, state.AbendCode, state.Message);
    }
    // A backed-out protected RETRIEVE leaves its start data for the task's end.
    if (ConTI_ProtectedRetrieveBackedOut() != 0) ConTI_AsyncProtEnding(task);
}

void CloseTerminal(int32_t, uint32_t retry) {
    if (retry != 0) return;
    TCA *tca = me();
    const int32_t kind = tca->Task.StartKind;
    if (kind == 10) {
        ComCB_TaskTerminated(tca);
        return;
    }
    if (kind == 0 || kind == 6 || kind == 7 || kind == 9) return;
    WI *item = static_cast<WI *>(tca->Perm.Control.WorkItem.get());
    if (item == nullptr) return;
    // A task without a terminal has no one to send to, but a client waiting for its run is still told how
    // it ended.
    if (kind == 4 && !ConTS_IsFoldedSendLast(item)) return;
    char code[6] = {};
    if (state.AbendCode != 0) SupER_AbToStr(code, state.AbendCode);
    // The terminal's pending output goes with its next transaction, the end text of the last send.
    const void *data = state.Message;
    uint32_t length = state.MessageLength;
    char next[5] = {};
    if (auto *use = static_cast<RegDC_UseControl_t *>(tca->Task.PrinFacility.get())) {
        void *pending = nullptr;
        uint16_t n = 0;
        if (TerBM_GetPendingData(use, &pending, &n) == QMV_OK && n != 0) data = pending, length = n;
        if (const auto *entry = reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get()))
            std::memcpy(next, entry->NextTransId, 4);
    }
    if (ConTS_IsFoldedSendLast(item)) {
        // A purged task (at an immediate shutdown too, where no abend is stored) is told as one, and as a
        // failure when nothing of it committed. A run with a terminal that ends well gets the terminal's
        // last output and next transaction; an abend's is its end message.
        const bool purged = tca->Task.TCA_Purge != 0 || tca->Task.TCA_ForcePurge != 0;
        if (purged && code[0] == '\0') std::memcpy(code, "A147", 5);
        if (code[0] != '\0') data = state.Message, length = state.MessageLength, next[0] = '\0';
        ConTS_SetSendLastData(item, next, 0, code, length, const_cast<void *>(data), 1);
        if (purged && TasLU_TaskOutcome(tca) == TASLU_TASK_NOTHING_COMMITTED) ConTS_SetRunFailed(item);
        return;
    }
    // The kept details begin after their first word.
    auto *details = static_cast<uint8_t *>(tca->TermDetails.get());
    TerSH_SendLast(details != nullptr ? details + 4 : nullptr, data, length, next, code);
}

void FirstExitFunc(int32_t type, uint32_t retry) {
    if (retry == 0) DamTD_CallOnExit(normalExit(type));
}

void ExitFuncs(int32_t type, uint32_t retry) {
    if (retry > 1) return;
    TCA_Task *task = &me()->Task;
    // Each function leaves the list before it runs, so a new run after an exception resumes behind it.
    while (task->CallCount > 0) {
        const uint32_t token = task->CallList[--task->CallCount];
        if (auto *function = KovaFT_As<void(uint32_t)>(token)) function(uint32_t(normalExit(type)));
    }
}

// A task that ended inside a lock wait (a purge cancelled it there) leaves the lock's queue; the loaded
// file backend then gives back what the task held beside its server's own handles. FEPI comes with its owner.
void LastExitFunc(int32_t type, uint32_t retry) {
    if (retry != 0) return;
    ConTI_ReleaseLockWait(me());
    if (FSSwitchTable != nullptr && FSSwitchTable->TaskExit != nullptr)
        FSSwitchTable->TaskExit(uint32_t(normalExit(type)));
}
// What a client terminal install of the task left half done (its install mark) is finished at its end.
void ComCleanUp(int32_t, uint32_t retry) {
    if (retry == 0) ComCL_CleanUpTerminal(&me()->Task);
    if (retry != 0) return;
    // The conversations of the front-end interface it still owns: a forced purge has no release protocol.
    if (me()->Task.TCA_ForcePurge != 0)
        ComLU_ApiExit();
    else
        ComLU_TaskExit(me());
}
void DetachTerminal(int32_t, uint32_t retry) {
    if (retry == 0 && me()->Task.StartKind != 6) TerBM_DetachAll(me());
}

void FreeTerminal(int32_t, uint32_t retry) {
    if (retry > 1) return;
    TCA_Task *task = &me()->Task;
    if (task->StartKind == 7 || task->StartKind == 9) return;
    if (retry == 0 && task->PrinFacility) {
        auto *use = static_cast<RegDC_UseControl_t *>(task->PrinFacility.get());
        const auto *entry = reinterpret_cast<const RegTE_IEntry *>(use->IEntry.get());
        // An autoinstalled terminal that lost its client goes once this task lets go of it.
        const bool gone =
            entry != nullptr && entry->AutoInstalled != 0 &&
            (entry->AcqState == TERSH_STATE_OUT_OF_SERVICE || entry->AcqState == TERSH_STATE_NOT_ANSWERING);
        char termId[5] = {};
        if (entry != nullptr) std::memcpy(termId, entry->Key, 4);
        RegTE_EndUseRun(use);
        if (gone) TerSH_DiscardGone(termId);
    }
    task->PrinFacility = nullptr;
}

// A routed transaction's surrogate and routing conversation; a purge's end (type 2) is forced.
void APPCTerm(int32_t type, uint32_t retry) {
    const ComSU_BET &b = me()->Task.TCA_ComSUBET;
    if (retry == 0 && b.BackEnd != 0 && b.Kind == 1) ComTR_APPCTerm(0, type == 2 ? 1 : 0);
}

// What a relay or a routed task left of its routing state when it did not end its routing itself.
void RoutingCleanUp(int32_t, uint32_t retry) {
    if (retry == 0) ComTR_CleanUp(&me()->Task);
}

void FreeStorage(int32_t type, uint32_t retry) {
    if (retry > 1) return;
    TCA_Task *task = &me()->Task;
    if (retry == 0) {
        // The blocks every task takes at its start stay with the server for its next task.
        if (task->TWA) StoTA_KeepForNextTask(task->TWA.get());
        if (task->TCA_EIB) StoTA_KeepForNextTask(task->TCA_EIB.get());
        if (task->TasPR.ExitArea) StoTA_KeepForNextTask(task->TasPR.ExitArea.get());
        for (RegionAddr &block : task->ListBlocks)
            if (block) StoTA_Deallocate(block.get());
        // The input block is a transport buffer (or a plain region block handed over as one).
        if (task->InputBlock) ComSU_XPRlsBuf(task->InputBlock.get());
        // The task's record goes out while transient data still serves the task.
        InfEV_TaskTermination();
        DamTD_CallOnExit(normalExit(type));
    }
    task->InputBlock = nullptr;
    task->InputData = nullptr;
    task->TWA = nullptr;
    task->TCA_EIB = nullptr;
    task->EIBPtr = nullptr;
    task->TasPR.ExitArea = nullptr;
    task->ListBlocks[0] = nullptr;
    task->ListBlocks[1] = nullptr;
}

void CollectGarbage(int32_t, uint32_t retry) {
    // The loads first: their elements are region storage, the task-private blocks the task's own pool.
    if (retry == 0) StoRE_CollectGarbage();
    if (retry == 0) StoTA_CollectGarbage(1, 0);
}

void FreeTransaction(int32_t, uint32_t retry) {
    if (retry > 1) return;
    TCA_Task *task = &me()->Task;
    // The definition may go with the use: nothing may read it after.
    task->TranDef = nullptr;
    if (retry == 0 && task->TranUse) RegTR_EndUseRun(static_cast<RegDC_UseControl_t *>(task->TranUse.get()));
    task->TranUse = nullptr;
    if (threadTid_Lookup() != 0)
        SUPER_ABEND_TASK("threadTid_Lookup() == 0", KOVA_COMP_TA, 41, "New tid found at task termination");
}

void RegCleanUp(int32_t, uint32_t retry) {
    if (retry == 0) RegDC_CleanUp(&me()->Task);
}

// The task area for the next task: all zero but the bytes that are zero already. The reserves of owners not
// built yet, and the open listener's area beyond the mirror's state, are written by nobody and stay as the
// zero-filled area was made; the store's browse cursors are zero unless active. Naming the reserves here
// makes their owner's arrival change this too.
void clearTask(TCA_Task &task) {
    constexpr size_t luReserve = offsetof(TCA_Task, TCA_TasLU.Reserved_100);
    constexpr size_t luEnd = luReserve + sizeof task.TCA_TasLU.Reserved_100;
    constexpr size_t betReserve = offsetof(TCA_Task, TCA_ComSUBET.Reserved_84);
    constexpr size_t betEnd = betReserve + sizeof task.TCA_ComSUBET.Reserved_84;
    constexpr size_t olUnused = offsetof(TCA_Task, ComOL_Request) + sizeof(ComOL_TaskState_t);
    constexpr size_t olEnd = offsetof(TCA_Task, ComOL_Request) + sizeof task.ComOL_Request;
    constexpr size_t cursors = offsetof(TCA_Task, RegDC.Cursors);
    constexpr size_t cursorsEnd = cursors + sizeof task.RegDC.Cursors;
    static_assert(luEnd <= betReserve && betEnd <= olUnused && olUnused <= olEnd && olEnd <= cursors &&
                  cursorsEnd <= sizeof(TCA_Task));
    auto *at = reinterpret_cast<unsigned char *>(&task);
    std::memset(at, 0, luReserve);
    std::memset(at + luEnd, 0, betReserve - luEnd);
    std::memset(at + betEnd, 0, olUnused - betEnd);
    std::memset(at + olEnd, 0, cursors - olEnd);
    RegDC_ClearCursors(task.RegDC);
    std::memset(at + cursorsEnd, 0, sizeof(TCA_Task) - cursorsEnd);
}

void ClearTCA(int32_t, uint32_t retry) {
    if (retry > 1) return;
    TCA *tca = me();
    const int32_t forcePurge = tca->Task.TCA_ForcePurge;
    if (retry == 0) {
        SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
        tca->Perm.AbendInfo.FirstAbend = 0;
        tca->Perm.AbendInfo.LatestAbend = 0;
        // Under the area's mutex too: an inquiry that found the task by its number reads its unit of work
        // until here.
        SupPR_MutexLockFP(&tca->TCAMutex);
        tca->TaskNumber = 0;
        SupPR_MutexUnlockFP(&tca->TCAMutex);
        clearTask(tca->Task);
        drav_MutexLock(&tca->TerminationMutex);
        tca->Terminating = 0;
        drav_MutexUnlock(&tca->TerminationMutex);
        if (ConCO_RCAptr->RunningTasks > 0) --ConCO_RCAptr->RunningTasks;
    }
    tca->Task.TaskRunning = 0;
    if (drav_ThreadSelf() != tca->ERTThread) TasTA_EndRegionCode(tca);
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    if (forcePurge) tca->Task.TCA_ForcePurge = forcePurge;
}

void TerminateServerMaybe(int32_t, uint32_t retry) {
    if (retry > 1) return;
    TCA *tca = me();
    if (tca->EndServerAfterTask != 1) return;
    SupPR_MutexLockFP(&tca->EndMutex);
    tca->EndState = TASTA_ENDSTATE_PROCESS_ENDING;
    SupPR_MutexUnlockFP(&tca->EndMutex);
    TasTA_CauseProcessShutdown();
}

struct Step {
    void (*Function)(int32_t type, uint32_t retry);
    const char *Name;
};
const Step kSteps[STEPS] = {
    {CloseToInquiry, "TasTA_CloseToInquiry"},
    {UpdateStats, "TasTA_UpdateStats"},
    {NotifyAsync, "TasTA_NotifyAsync"},
    {Syncpoint, "TasTA_Syncpoint"},
    {CloseTerminal, "TasTA_CloseTerminal"},
    {FirstExitFunc, "TasTA_FirstExitFunc"},
    {ExitFuncs, "TasTA_ExitFuncs"},
    {LastExitFunc, "TasTA_LastExitFunc"},
    {ComCleanUp, "TasTA_ComCleanUp"},
    {RoutingCleanUp, "TasTA_RoutingCleanUp"},
    {DetachTerminal, "TasTA_DetachTerminal"},
    {FreeTerminal, "TasTA_FreeTerminal"},
    {APPCTerm, "TasTA_APPCTerm"},
    {FreeStorage, "TasTA_FreeStorage"},
    {CollectGarbage, "TasTA_CollectGarbage"},
    {FreeTransaction, "TasTA_FreeTransaction"},
    {RegCleanUp, "TasTA_RegCleanUp"},
    {ClearTCA, "TasTA_ClearTCA"},
    {TerminateServerMaybe, "TasTA_TerminateServerMaybe"},
};

[[noreturn]] void sleepForEver() {
    const drav_Time forever = {0x7FFFFFFF, 0};
    for (;;)
        drav_ThreadSleep(&forever);
}

const char *typeName(int32_t type) {
    static const char *const names[] = {"Normal", "Abend", "Exception", "Initialisation failure",
                                        "Comms Initialisation failure"};
    return type >= 0 && type <= 4 ? names[type] : "?";
}

// Runs the steps from state.Index on under one protection, each step moving the state on when it returns:
// true when the last has run, false when step state.Index raised (reported). A protection for every step
// would arm and pop the handler 19 times a task for the rare step that raises.
bool runSteps(int32_t type, volatile bool *processError) {
    volatile bool raised = false;
    TRY while (state.Index < STEPS) {
        kSteps[state.Index].Function(type, state.Retry);
        state.Index = uint16_t(state.Index + 1);
        state.Retry = 0;
    }
    CATCH_ALL
    TCA *tca = me();
    TasTA_ExitIfCancelledByPurge(tca, THIS_CATCH);
    if (exc_matches(THIS_CATCH, &suppr_e_process_error)) *processError = true;
    SupER_StoreSymptom(kSteps[state.Index].Name, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV014022I, 1,
                       KOVA_COMP_TA, 0x200000, 0, "Exception during task termination");
    SupER_FlushSymptom();
    if (tca->Task.FacilityId[0] == '\0') std::memcpy(tca->Task.FacilityId, "????", 5);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014022I, 1, SupPR_ExceptionToString(THIS_CATCH), tca->Task.TranId,
              tca->Task.FacilityId);
    raised = true;
    ENDTRY
    return !raised;
}

} // namespace

namespace {

// The tokens of the task-end functions this thread registered last: a task registers the same few at every
// run, and a token stays its function's for the process's life (the table's look-up scans every token).
struct ExitTokens {
    void (*Function[4])(uint32_t);
    uint32_t Token[4];
    uint32_t Next;
};
__thread ExitTokens exitTokens __attribute__((tls_model("initial-exec")));

uint32_t exitTokenOf(void (*function)(uint32_t)) {
    ExitTokens &kept = exitTokens;
    for (uint32_t i = 0; i < 4; ++i)
        if (kept.Function[i] == function && kept.Token[i] != 0) return kept.Token[i];
    const uint32_t token = KovaFT_TokenOf(function);
    const uint32_t at = kept.Next++ & 3;
    kept.Function[at] = function;
    kept.Token[at] = token;
    return token;
}

} // namespace

KOVA_EXPORT uint32_t TasTA_CallOnExit(void (*function)(uint32_t)) {
    // A process without a task control area of its own, or with one task control never set up, has no task
    // whose end would run the list (and no mutex to guard it).
    if (TasTA_TheTCA == nullptr || TasTA_TheTCA->TCAMutex.Type == 0) return QMV_OK;
    TCA *tca = TasTA_TheTCA;
    // The list is this process's alone (its tokens mean nothing elsewhere): a registration of another of its
    // threads is kept apart by taking the entry with one exchange, not by the area's mutex, which every
    // process that posts this one an event takes.
    std::atomic_ref<uint16_t> count(tca->Task.CallCount);
    uint16_t index = count.load(std::memory_order_relaxed);
    do {
        if (index >= TASTA_CALL_LIST_SIZE)
            SUPER_ABEND_TASK("(Index < TASTA_CALL_LIST_SIZE)", KOVA_COMP_TA, 42, "Call List Table full");
    } while (!count.compare_exchange_weak(index, uint16_t(index + 1), std::memory_order_acq_rel));
    tca->Task.CallList[index] = exitTokenOf(function);
    return QMV_OK;
}

uint16_t TasTA_LogAbend(TCA *tca, uint32_t code, char *buffer) {
    char text[6] = {}, first[6] = {};
    SupER_AbToStr(text, code);
    const SupER_AbendInfo &info = tca->Perm.AbendInfo;
    if (info.Secondary) {
        SupER_AbToStr(first, info.FirstAbend);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014040E, 1, first, info.TranId, info.Program);
    }
    const TCA_Task &task = tca->Task;
    // A task that a partner's conversation attached has no terminal: its facility is the connection.
    char connection[5] = "????";
    if (task.TCA_ComSUBET.SysId[0] != '\0')
        std::snprintf(connection, sizeof connection, "%.4s", task.TCA_ComSUBET.SysId);
    const bool facility = task.FacilityId[0] != '\0' && task.StartKind != 4;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV014016E, 1, task.TranId, text,
              facility ? task.FacilityId : connection);
    const char *firstText = info.Secondary ? first : "NONE";
    if (task.TCA_Purge)
        SupER_ServiceLog("Abend '%s' (first abend '%s') is reported as transaction '%s' is purged.\n", text,
                         firstText, task.TranId);
    if (task.TCA_ForcePurge)
        SupER_ServiceLog("Abend '%s' (first abend '%s') is reported as transaction '%s' is force-purged.\n",
                         text, firstText, task.TranId);
    // The message for the principal facility needs screen mapping, which comes with terminals.
    if (!task.PrinFacility) return 0;
    buffer[0] = '\0';
    return 0;
}

KOVA_EXPORT void TasTA_TerminateTask(int32_t type, uint32_t *result) {
    INFTR_ENTRY(KOVA_COMP_TA, "(%s)", typeName(type));
    TCA *tca = TasTA_MyTCA();
    // The state comes back without acting on a pending cancel: a task thread that comes here with
    // cancellation on (a first task's failed start) has no handler around it here; the steps' scope has.
    int32_t cancel = 0;
    drav_SetCancel(0, &cancel);
    drav_MutexLock(&tca->TerminationMutex);
    if (tca->Terminating == 1) {
        drav_MutexUnlock(&tca->TerminationMutex);
        drav_SetCancel(cancel, nullptr);
        *result = 0;
        INFTR_RETURN_VOID();
    }
    tca->Terminating = 1;
    drav_MutexUnlock(&tca->TerminationMutex);
    drav_SetCancel(cancel, nullptr);
    // The transaction's name first: the environment is searched only for the one it concerns.
    if (std::strcmp(tca->Task.TranId, "CPMI") == 0 && ComSU_DebugMirror())
        SupER_ServiceLog("CPMI with TaskId:%d on PID:%ld terminated", tca->TaskNumber, long(tca->ProcessId));
    *result = 0;

    // A thread that finds the task thread inside region code must not touch the task.
    // The task thread's own claim (since TasTA_Run) is taken no deeper.
    if (!TasTA_RegionCodeIsMine(tca) && TasTA_TryClaimRegionCode(tca) == 0) sleepForEver();

    SupPR_MutexLockFP(&tca->EndMutex);
    tca->TerminationType = type;
    if (onTaskThread()) {
        switch (tca->EndState) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 7:
            if (tca->Task.TCA_ForcePurge) {
                tca->EndState = TASTA_ENDSTATE_ENDING_ABNORMALLY;
                type = TASTA_END_EXCEPTION;
            } else {
                tca->EndState = TASTA_ENDSTATE_ENDING;
            }
            break;
        case 4:
        case 5:
        case 6:
        case 8:
            tca->EndState = TASTA_ENDSTATE_ENDING_ABNORMALLY;
            type = TASTA_END_EXCEPTION;
            break;
        default:
            // The task is ended elsewhere (a forced purge): its cancel must be able to land here.
            SupPR_MutexUnlockFP(&tca->EndMutex);
            TasTA_ParkForPurge();
        }
    } else if (tca->EndState >= 2 && tca->EndState <= 7) {
        SupPR_MutexUnlockFP(&tca->EndMutex);
        SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_TERMINATE_SERVER, 0);
        INFTR_RETURN_VOID();
    } else {
        tca->EndState = TASTA_ENDSTATE_ENDED_ELSEWHERE;
        type = TASTA_END_EXCEPTION;
    }
    tca->TerminationType = type;
    SupPR_MutexUnlockFP(&tca->EndMutex);

    TCA_Task *task = &tca->Task;
    // The input block stays until the syncpoint step has used it; the steps' storage release frees it.
    if (task->TermDetailsArg) {
        StoRE_RegionDeallocate(task->TermDetailsArg.get(), 0);
        task->TermDetailsArg = nullptr;
    }

    volatile bool processError = false;
    state.Index = 0;
    state.Retry = 0;
    while (!runSteps(type, &processError)) {
        if (state.Retry == 1) {
            if (kSteps[state.Index].Function != ExitFuncs) state.Index = uint16_t(state.Index + 1);
            state.Retry = 0;
        } else {
            state.Retry = 1;
        }
        *result = 5;
    }
    SupPR_MutexLockFP(&tca->EndMutex);
    const bool endedElsewhere = tca->EndState == TASTA_ENDSTATE_ENDED_ELSEWHERE;
    if (!endedElsewhere) {
        tca->EndState = TASTA_ENDSTATE_IDLE;
        tca->TerminationType = 0;
    }
    SupPR_MutexUnlockFP(&tca->EndMutex);
    // A force purge that came while the task ended cancels this thread: the cancel must land here, not in
    // the server's wait for its next work item, where none lands.
    if (endedElsewhere && onTaskThread()) TasTA_ParkForPurge();
    if (processError) exc_raise(&suppr_e_process_error);
    INFTR_EXIT_VOID();
}
