// The run of one transaction in an application server: the work item's fields become the task (TCA_Task,
// its EIB, the use of its transaction definition, its principal facility), TasTA_Exec runs it and the
// termination steps end it. Every set-up failure stores its abend code and ends through the same steps.
#include "com/cb/comcb.h"
#include "com/lu/comlu.h"
#include "com/ol/comol.h"
#include "com/rl/comrl_request.h"
#include "com/su/comsu.h"
#include "dam/td/damtd.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "kon/ts/conts_input.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_again.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/se/regse.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/ed/tased.h"
#include "tas/ta/src/tasta_responder.h"
#include "tas/ta/src/tasta_stats.h"
#include "tas/ta/tasta.h"
#include "ter/bm/terbm.h"
#include "tas/ta/tasta_exit.h"
#include "tas/lu/taslu_switch.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_inregion.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>

namespace {

enum : uint32_t {
    EIB_BLOCK = 100,
    UE_BLOCK = 192,
    REQUEST_ATTACH = CONTS_INPUT_ATTACH,
    REQUEST_OPEN_LISTENER = CONTS_INPUT_OPEN_LISTENER,
    REQUEST_DATA = CONTS_INPUT_DATA,
};

using InputBlock = ConTS_InputBlock_t;

// Task statistics items: {id, title, keep, value} in the section's order.

void storeAbend(const char *code) {
    SupER_StoreAbend(SupER_StrToAb(code, 0x800000));
}

uint32_t terminate(int32_t type) {
    uint32_t rc = 0;
    TasTA_TerminateTask(type, &rc);
    // A force-purged task's server is ended by its event responder, which cancels this thread and waits
    // for it to go: back in the server's loop it would run region code with cancellation off.
    const TCA *tca = TasTA_MyTCA();
    if (tca->Task.TCA_ForcePurge != 0 && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) TasTA_ParkForPurge();
    return rc;
}

uint32_t failSetUp(const char *code, int32_t type = TASTA_END_INIT_FAILURE) {
    storeAbend(code);
    return terminate(type);
}

void *taskPrivate(const char *tag, uint32_t length) {
    void *block = nullptr;
    if (StoTA_TaskPrivateAllocate(tag, length, 1, 0, &block, 0, KOVA_COMP_TA) != QMV_OK) return nullptr;
    return block;
}

// A block of the same length at every task's start: the one the server's last task kept, when it is there.
void *keptBlock(const char *tag, uint32_t length) {
    void *block = nullptr;
    if (StoTA_TakeKept(tag, length, &block, KOVA_COMP_TA) != QMV_OK) return nullptr;
    return block;
}

// The transaction's definition as the thread's last task start copied it: the next start of the same
// transaction copies it again only when the store changed the entry. A thread runs one task at a time, and
// the copy is read until that task's end.
struct StartTran {
    RegDC_KeptCopy Kept;
    RegTR_IEntry Tran;
};
thread_local StartTran startTran;

bool filled(const char *field, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (field[i] != 0 && field[i] != ' ') return true;
    return false;
}

// The start kind of a task without a typed input block.
int32_t kindOf(const TerSH_TerminalDetails *details, const char *deviceId) {
    if (details != nullptr && details->ReceivedProtocol != 0) return 1;
    if (deviceId[0] == '\0') return details != nullptr && details->TermId[0] != '\0' ? 6 : 4;
    if (details != nullptr && details->ATIStart[0] != '\0') return 5;
    if (details == nullptr || !filled(details->ReqId, sizeof details->ReqId)) return 2;
    return 3;
}

} // namespace

KOVA_EXPORT uint32_t TasTA_Run(int32_t taskNumber, int32_t priority, const char *tranId, const char *userId,
                               const char *deviceId, void *inputBlock, void *details) {
    INFTR_ENTRY(KOVA_COMP_TA, "(Tranid <%s> (%d) for user <%s> on device <%s>.... TermD <%p>, Indata <%p>)",
                tranId, taskNumber, userId, deviceId, details, inputBlock);
    TCA *tca = TasTA_MyTCA();
    TCA_Task *task = &tca->Task;
    RCA *rca = ConCO_RCAptr;

    // The in-region claim is taken under TaskMutex, so that a lookup holding TaskMutex never sees a running
    // task without it.
    SupPR_MutexLockFP(&rca->TaskMutex);
    TasTA_CountStat(0);
    const bool atMaxServer = ++rca->RunningTasks == rca->Perm.RegionRecord->MaxServer;
    if (atMaxServer) TasTA_CountStat(5);
    TasTA_ClaimRegionCode(tca);
    SupPR_MutexUnlockFP(&rca->TaskMutex);

    tca->TaskThread = drav_ThreadSelf();
    // The start's priority is in place before a SET TASK can find the task by its number (under the area's
    // mutex, as SET TASK writes it): a priority set from then on is the one the task keeps.
    SupPR_MutexLockFP(&tca->TCAMutex);
    task->Priority = priority;
    tca->TaskNumber = taskNumber;
    SupPR_MutexUnlockFP(&tca->TCAMutex);
    std::memset(task->TranId, 0, sizeof task->TranId);
    std::strncpy(task->TranId, tranId, 4);
    task->TasPR.ExitArea = keptBlock(nullptr, UE_BLOCK);
    if (TasPR_GLUEExitReady(TASTA_EXIT_TASKEND)) TasTA_CallOnExit(TasTA_TaskEnd_GLUE);

    auto *block = static_cast<InputBlock *>(inputBlock);
    auto *termDetails = static_cast<TerSH_TerminalDetails *>(details);
    void *commArea = nullptr;
    uint16_t commLength = 0;
    const uint32_t request = block != nullptr ? block->RequestType : 0;
    if (request == REQUEST_ATTACH || request == REQUEST_OPEN_LISTENER) {
        task->StartKind = request == REQUEST_ATTACH ? 0 : 7;
        if (request == REQUEST_ATTACH && block->DataLength >= 2 && block->Data[1] == 0x40) {
            ComCB_TaskInit(block);
            task->StartKind = 10;
        }
        task->InputBlock = block;
        task->InputData = block->Data;
        task->InputLength = block->DataLength;
    } else if (request == REQUEST_DATA) {
        task->StartKind = 9;
        // Data the COMMAREA cannot hold is refused rather than cut to its 16-bit length.
        void *copy =
            block->DataLength <= TASTA_START_DATA_MAX ? taskPrivate(nullptr, block->DataLength) : nullptr;
        if (copy == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014008E, 1, task->TranId, block->DataLength);
            task->InputBlock = block; // task end frees it
            return failSetUp("A143");
        }
        std::memcpy(copy, block->Data, block->DataLength);
        commArea = copy;
        commLength = uint16_t(block->DataLength);
        if (StoRE_RegionDeallocate(block, 0) != QMV_OK)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014009I, 1, task->TranId, task->FacilityId);
    } else {
        task->StartKind = kindOf(termDetails, deviceId);
        if (termDetails != nullptr) {
            std::memcpy(tca->TermDetails.get(), termDetails, sizeof *termDetails);
            std::memcpy(task->FacilityId, termDetails->TermId, sizeof task->FacilityId);
        }
        task->TermDetailsArg = details;
        if (block != nullptr) {
            // Untyped input data is the listener's request block: the caller's data follows its header.
            auto *request = static_cast<ComRL_RequestBlock_t *>(inputBlock);
            task->InputBlock = block;
            task->InputData = request->Data;
            task->InputLength = request->DataLength;
        }
    }
    if (task->StartKind == 0 || task->StartKind == 7 || task->StartKind == 9 || task->StartKind == 10)
        std::memset(tca->TermDetails.get(), 0, sizeof(TerSH_TerminalDetails));
    task->TaskRunning = 1;
    // The task speaks the region's message locale until client terminals bring locales of their own.

    void *eibBlock = keptBlock("QMV14EIB", EIB_BLOCK);
    if (eibBlock == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014017E, 1, task->TranId, EIB_BLOCK);
        return failSetUp("A143");
    }
    task->TCA_EIB = eibBlock;
    task->EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eibBlock) + 8);
    TasTA_FillEIB(task->EIBPtr, task->TranId, task->FacilityId, taskNumber);

    RegDC_UseControl_t *use = nullptr;
    StartTran &kept = startTran;
    const RegTR_IEntry &tran = kept.Tran;
    if (RegDC_UseRunKept(REGDC_CLASS_TR, task->TranId, &kept.Kept, &kept.Tran, &use) != QMV_OK) {
        if (use != nullptr) task->TranUse = use;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014020E, 1, task->TranId);
        return failSetUp("A141");
    }
    task->TranUse = use;
    task->TranDef = use->IEntry.get();
    task->DeadLockTimeout = tran.DeadLockTimeout;

    const int32_t kind = task->StartKind;
    uint32_t convTid = 0; // the unit of work the binding of an attaching conversation began
    if (kind == 0) {
        // The attaching conversation becomes the task's principal facility.
        const uint32_t rc = ComSU_BETInit(block, task->FacilityId, &convTid, 0);
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014010E, 1, task->TranId);
            if (rc == QMV_ABEND) return terminate(TASTA_END_COMMS_INIT_FAILURE);
            return failSetUp("A141", TASTA_END_COMMS_INIT_FAILURE);
        }
    }
    if (kind == 7) {
        task->FacilityId[0] = '\0';
        // The listener's start data: its session handle, when the block holds one; the listener waits for an
        // answer to the request it sends on it.
        auto *ol = reinterpret_cast<ComOL_TaskState_t *>(task->ComOL_Request);
        if (task->InputLength >= sizeof ol->Session &&
            StoRE_IsRegionBlock(block, uint32_t(offsetof(InputBlock, Data) + sizeof ol->Session)) != 0)
            std::memcpy(&ol->Session, task->InputData.get(), sizeof ol->Session);
        ol->ResponseOwed = 1;
    }
    if (kind >= 1 && kind <= 8) {
        std::memset(task->UserId, 0, sizeof task->UserId);
        std::strncpy(task->UserId, userId, 8);
        RegSE_ReadTaskUser(task->UserId, task->OpId);
        if (termDetails != nullptr) std::memcpy(task->ReqId, termDetails->ReqId, sizeof task->ReqId);
    }
    if (kind == 9) task->FacilityId[0] = '\0';
    InfEV_SetUpForTask();
    if (TCA_Task *monitored = InfEV_MonitoredTask()) {
        ConTS_GetSchMonitorTime(uint32_t(taskNumber), InfEV_SystemFields(monitored));
        InfEV_SetCount(monitored, INFEV_F_RUN_VALUE, uint32_t(priority));
        if (atMaxServer) InfEV_SetException(monitored, INFEV_EXC_MAX_SERVER);
    }

    if (kind != 1 && kind != 4 && task->FacilityId[0] != '\0') {
        void *pinned = nullptr;
        if (RegTE_GetPtrRun(task->FacilityId, &pinned, 1) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014012E, 1, task->FacilityId, task->TranId);
            return failSetUp("A141");
        }
        auto *entry = static_cast<RegTE_IEntry *>(pinned);
        if (kind == 2 && entry->CanStartTTIs == REGTE_CANSTARTTTIS_NO) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014013E, 1, task->TranId, task->FacilityId);
            // The terminal becomes the principal facility so that task end releases it; the abend stored
            // after it is the refusal's, whatever the attach stored.
            TasTA_SetPrinFacility(task, entry);
            return failSetUp("A146");
        }
        if ((kind == 5 && entry->CanStartATIs == REGTE_CANSTARTATIS_NO) ||
            entry->OutService == REGTE_OUTSERVICE_YES) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014013E, 1, task->TranId, task->FacilityId);
            RegTE_DeltaIEntry(entry, nullptr, 2);
            return failSetUp("A146");
        }
        if (TCA_Task *monitored = InfEV_MonitoredTask())
            InfEV_PutString(monitored, INFEV_F_NETNAME, entry->NetName, sizeof entry->NetName);
        if (std::strncmp(entry->NextTransId, task->TranId, 4) == 0) task->ReturnTransId = 1;
        std::memset(entry->NextTransId, 0, sizeof entry->NextTransId);
        if (void *kept = entry->NextCommArea.get()) {
            // The COMMAREA of RETURN TRANSID becomes the task's own copy; the terminal no longer holds one,
            // so nothing else frees the task's storage as the terminal's.
            const uint16_t length = entry->NextCommAreaLen;
            void *copy = taskPrivate(nullptr, length == 0 ? 1 : length);
            if (copy == nullptr) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV014008E, 1, task->TranId, uint32_t(length));
                TasTA_SetPrinFacility(task, entry);
                return failSetUp("A143");
            }
            std::memcpy(copy, kept, length);
            entry->NextCommArea = nullptr;
            entry->NextCommAreaLen = 0;
            if (StoRE_TaskSHFree(kept) != QMV_OK)
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV014009I, 1, task->TranId, task->FacilityId);
            commArea = copy;
            commLength = length;
        }
        // Terminal definitions carry no count of started transactions yet.
        if (TasTA_SetPrinFacility(task, entry) == 0) return terminate(TASTA_END_INIT_FAILURE);
    }

    int32_t asyncStarted = 0;
    if (kind == 3 || kind == 4) {
        // A kind 4 task with the listener's request block and no details is a caller's request: interval
        // control's starts come with details that name their element.
        const bool called = kind == 4 && block != nullptr && termDetails == nullptr;
        asyncStarted = (called ? ConTI_NotifyCalledStart() : ConTI_NotifyAsyncStart()) == 0 ? 1 : 0;
        if (ConTI_GetStartType() == 5) task->StartKind = 8;
    }
    if (task->StartKind == 4 && termDetails != nullptr && termDetails->SysId[0] != '\0') {
        // A start for a system allocates a conversation to it, which comes with distributed programs.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014011E, 1, termDetails->SysId, task->TranId);
        return failSetUp("A141");
    }

    // Task-start hooks.
    DamTD_TaskInit(1);
    if (FSSwitchTable != nullptr && FSSwitchTable->TaskInit != nullptr) FSSwitchTable->TaskInit(task);
    ComLU_TaskInit(tca);

    // The area is the task's now: INQUIRE TASK and SET TASK, which hold only its TCAMutex, may read it.
    std::atomic_ref<int32_t>(tca->AreaTask).store(taskNumber, std::memory_order_release);
    const bool hasDetails = !(kind == 0 || kind == 7 || kind == 9 || kind == 10) && termDetails != nullptr;
    const uint32_t result =
        TasTA_Exec(task->TranId, tran, 1, asyncStarted, task->FacilityId,
                   hasDetails ? tca->TermDetails.get() : nullptr, commArea, commLength, convTid);
    if (result != TASTA_RC_NOT_RUN) TasED_Interact(result == QMV_ABEND ? 6 : 4, 0, 0, nullptr);
    if (result == QMV_ABEND) {
        SupPR_MutexLockFP(&rca->TaskMutex);
        TasTA_CountStat(1);
        SupPR_MutexUnlockFP(&rca->TaskMutex);
        if (task->TranUse)
            RegTR_CountStat(static_cast<RegDC_UseControl_t *>(task->TranUse.get()), REGTR_STAT_ABENDS);
    }
    const int32_t type = result == QMV_OK ? TASTA_END_NORMAL
                                          : (result == QMV_ABEND ? TASTA_END_ABEND : TASTA_END_INIT_FAILURE);
    INFTR_RETURN_RC(terminate(type));
}

int32_t TasTA_SetPrinFacility(TCA_Task *task, RegTE_IEntry *entry) {
    RegDC_UseControl_t *use = nullptr;
    RegTE_DeltaUseIEntry(entry, nullptr, 2, &use);
    task->PrinFacility = use;
    if (task->StartKind == 0 || task->StartKind == 6) return 1;
    if (TerBM_Attach(0) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014014E, 1, task->FacilityId, task->TranId);
        storeAbend("A141");
        return 0;
    }
    if (task->InputLength != 0 && TerBM_Write(use, task->InputData.get(), uint16_t(task->InputLength)) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014015E, 1, task->FacilityId, task->TranId);
        storeAbend("A141");
        return 0;
    }
    return 1;
}
