// The tasks interval control starts: at its start a task is tied to the element that started it (by its
// reqid, or the first due one of its terminal and transaction) and told how it was started; at its end the
// element and its start data go (a protected one's with the unit of work), a trigger ends, and the next due
// start of its terminal may go ahead. Also the terminal shell's events and queries and the trigger queue's
// end. The start type and element are in the task control area; the trigger queue and flags in the
// process's task block.
#include "kon/ti/src/conti_area.h"
#include "msg/msgids.h"

#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "platform/toolkit/ombrix_tran.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    CONTI_WNOT_TRIGGER_QUEUE = 0x3C00007u,
};

bool sameTerminal(const char *field, const char *termId) {
    return std::strncmp(field, termId, 4) == 0;
}

// Deletes ice's start-data queue from a task of this process; what failed is logged at site and a
// QMV_ABEND passed on.
uint32_t deleteData(const ConTI_ICE *ice, uint32_t site, uint32_t abendSite, uint32_t missingMessage,
                    uint32_t missingSite) {
    char queue[9];
    std::memcpy(queue, ice->ReqId, sizeof queue);
    const uint32_t rc = DamTS_LocalDelete(queue, 0);
    switch (rc) {
    case QMV_OK:
        return QMV_OK;
    case DAMTS_QUEUE_NOT_FOUND:
        if (missingMessage == kova::msg::QMV007053E)
            SupER_Log(SUPER_CSMT, missingMessage, missingSite, queue);
        else
            SupER_Log(SUPER_CSMT, missingMessage, missingSite);
        return QMV_OK;
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, site);
        return QMV_OK;
    case QMV_ABEND:
        SupER_Log(SUPER_CSMT, kova::msg::QMV007024E, abendSite);
        return QMV_ABEND;
    default:
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 400, "A57A", SUPER_HALT_TASK, "Unexpected return code: %#x",
                   rc);
        return QMV_ABEND;
    }
}

bool hasData(const ConTI_ICE *ice) {
    return ice->StartKind != CONTI_STARTKIND_INTERNAL && ice->Unhashed == 0;
}

// With ICQMutex held: a task's element goes, or an extracted one is left to the extracting side.
void disposeLocked(ConTI_ICE *ice) {
    if (ice->Status == CONTI_ICESTATUS_STARTED || ice->Status == CONTI_ICESTATUS_RETRIEVED) {
        SUPER_ASSERT(ConTI_DeleteICE(ice) == QMV_OK, KOVA_COMP_IC, 1107, "A57A", SUPER_HALT_TASK,
                     "Call to ConTI_DeleteICE failed");
    } else {
        ice->Status = CONTI_ICESTATUS_EXTRACTED_ENDED;
    }
}

// The first due, startable element of the task's terminal in front of the next start becomes the next
// start (ICQMutex held).
void terminalScan(const TCA_Task &task) {
    ConTI_ControlArea *a = ConTI_Area();
    const int64_t now = ConTI_Now();
    const bool none = task.FacilityId[0] == '\0';
    for (ConTI_ICE *e = a->ICQHead; e != nullptr && e != a->NextStartICE.get(); e = e->Next) {
        const bool mine = none ? e->Terminal[0] == '\0'
                               : e->Terminal[0] != '\0' && sameTerminal(e->Terminal, task.FacilityId);
        if (mine && e->Status == CONTI_ICESTATUS_EXPIRABLE && e->ExpiryTime <= now) {
            a->NextStartICE = e;
            a->NextStartTime = e->ExpiryTime;
            ConTI_HBWakeup(0);
            return;
        }
    }
}

} // namespace

KOVA_EXPORT int32_t ConTI_GetStartType(void) {
    return int32_t(TasTA_MyTCA()->Task.ConTI_StartType);
}

KOVA_EXPORT uint32_t ConTI_GetQueueName(const TCA *tca, char *name) {
    name[0] = '\0';
    if (int32_t(tca->Task.ConTI_StartType) != CONTI_STARTTYPE_TRIGGERED) return CONTI_RC_NOT_TRIGGERED;
    // The queue is kept by the task's own process; another process reads it from the task's element.
    const ConTI_TaskBlock *block = tca == TasTA_MyTCA() ? ConTI_MyTaskBlock() : nullptr;
    const auto *ice = static_cast<const ConTI_ICE *>(tca->Task.ConTI_StartElement.get());
    const char *queue = block != nullptr ? block->TriggerQueue : ice != nullptr ? ice->TrigQ : "";
    std::memcpy(name, queue, strnlen(queue, 4));
    name[strnlen(queue, 4)] = '\0';
    return QMV_OK;
}

namespace {

// A task's start without an element yet: the previous task's start state gone from the area and the
// process's task block.
ConTI_TaskBlock *startWithoutElement(TCA_Task &task) {
    task.ConTI_StartType = CONTI_STARTTYPE_NONE;
    task.ConTI_StartElement = nullptr;
    ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    if (block != nullptr) {
        block->Flags &= ~uint32_t(CONTI_TASKFLAG_TRIGGER_EMPTIED | CONTI_TASKFLAG_PROTECTED_RETRIEVE);
        std::memset(block->TriggerQueue, 0, sizeof block->TriggerQueue);
        std::memset(block->DelayReqid, 0, sizeof block->DelayReqid);
    }
    return block;
}

void startUpType(TCA_Task &task) {
    if (std::strncmp(task.TranId, "CRAB", 4) == 0) task.ConTI_StartType = CONTI_STARTTYPE_STARTUP;
}

} // namespace

KOVA_EXPORT uint32_t ConTI_NotifyCalledStart(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    startWithoutElement(task);
    startUpType(task);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ConTI_NotifyAsyncStart(void) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    ConTI_TaskBlock *block = startWithoutElement(task);
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    bool named = false;
    for (char c : task.ReqId)
        named = named || c != '\0';
    ConTI_ICE *ice = nullptr;
    if (named) {
        ice = ConTI_GetICE(task.ReqId);
    } else {
        char tran[5] = {};
        std::memcpy(tran, task.TranId, 4);
        ice = ConTI_FindMatchICE(task.FacilityId[0] != '\0' ? task.FacilityId : nullptr,
                                 tran[0] != '\0' ? tran : nullptr, 0);
    }
    const uint32_t s = ice != nullptr ? ice->Status : 0;
    uint32_t result = QMV_OK;
    if (ice != nullptr &&
        (s == CONTI_ICESTATUS_EXPIRED || s == CONTI_ICESTATUS_EXTRACTED || s == CONTI_ICESTATUS_PENDING)) {
        std::memcpy(task.ReqId, ice->ReqId, sizeof task.ReqId);
        ice->Status =
            s == CONTI_ICESTATUS_EXTRACTED ? CONTI_ICESTATUS_EXTRACTEDSTART : CONTI_ICESTATUS_STARTED;
        task.ConTI_StartElement = ice;
        int32_t type = CONTI_STARTTYPE_NONE;
        switch (ice->Type) {
        case CONTI_ICETYPE_START:
            if (ice->AIDType == CONTI_AIDTYPE_FOOTPRINT) {
                type = CONTI_STARTTYPE_FOOTPRINT;
            } else if (ice->DataFlags != 0) {
                type = CONTI_STARTTYPE_START_DATA;
            } else {
                type = CONTI_STARTTYPE_START;
                // Nothing to retrieve: an unprotected start's queue (the element's image) goes now.
                if (ice->StartKind == CONTI_STARTKIND_UNPROTECTED && ice->Unhashed == 0) {
                    ConTI_UnLinkICEHash(ice);
                    ice->Unhashed = 1;
                    result = deleteData(ice, 401, 402, kova::msg::QMV007033E, 401);
                }
            }
            break;
        case CONTI_ICETYPE_INTERNAL:
            type = CONTI_STARTTYPE_INTERNAL;
            break;
        case CONTI_ICETYPE_TRIGGER:
            type = CONTI_STARTTYPE_TRIGGERED;
            if (block != nullptr) {
                block->Flags &= ~uint32_t(CONTI_TASKFLAG_TRIGGER_EMPTIED);
                std::memcpy(block->TriggerQueue, ice->TrigQ, sizeof ice->TrigQ);
            }
            break;
        case CONTI_ICETYPE_FEPI:
            type = CONTI_STARTTYPE_FEPI;
            break;
        default:
            break;
        }
        task.ConTI_StartType = uint32_t(type);
    } else {
        startUpType(task);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return result;
}

KOVA_EXPORT void ConTI_NotifyAsyncEnding(TCA *tca, int32_t normal) {
    TCA_Task &task = tca->Task;
    const bool own = tca == TasTA_MyTCA();
    ConTI_TaskBlock *block = own ? ConTI_MyTaskBlock() : nullptr;
    auto *ice = static_cast<ConTI_ICE *>(task.ConTI_StartElement.get());
    const int32_t type = int32_t(task.ConTI_StartType);
    char tran[5] = {};
    std::memcpy(tran, ice != nullptr ? ice->Transid : task.TranId, 4);
    // A dead process's task block is out of reach: its element names the trigger queue.
    char queue[9] = {};
    std::memcpy(queue,
                block != nullptr ? block->TriggerQueue
                : ice != nullptr ? ice->TrigQ
                                 : "",
                block != nullptr ? 8
                : ice != nullptr ? 5
                                 : 1);
    ConTI_ControlArea *a = ConTI_Area();
    if (normal == 0) {
        if (type == CONTI_STARTTYPE_TRIGGERED)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007050W, 1111, tran, queue);
        else
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV007051W, 1112, tran);
    }
    if (ice != nullptr && type == CONTI_STARTTYPE_TRIGGERED &&
        (block == nullptr || (block->Flags & CONTI_TASKFLAG_TRIGGER_EMPTIED) == 0))
        DamTD_TriggeredTranExiting(queue);
    // A retrieved protected start is its RETRIEVE TIDE's.
    if (ice != nullptr && ice->StartKind == CONTI_STARTKIND_PROTECTED &&
        (ice->Status == CONTI_ICESTATUS_RETRIEVED || ice->Status == CONTI_ICESTATUS_EXTRACTED_RETRIEVED)) {
        task.ConTI_StartElement = nullptr;
        ice = nullptr;
    }
    bool locked = false;
    if (ice != nullptr && tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV && own) {
        if (ice->StartKind != CONTI_STARTKIND_INTERNAL && ice->Unhashed == 0) {
            // A task that failed to initialise may have no unit of work for the delete.
            if (normal == 0 && tca->TerminationType == 3 && (task.StartKind == 3 || task.StartKind == 4) &&
                threadTid_Lookup() == 0)
                TasLU_Start(0);
            deleteData(ice, 1904, 1905, kova::msg::QMV007053E, 1113);
        }
        const TasLU_TCATask &uow = task.TCA_TasLU;
        if (ice->StartKind == CONTI_STARTKIND_PROTECTED && uow.CurrentTidValid != 0) {
            if (ConTI_CreateTIDE(CONTI_TIDETYPE_RETCAN, ice, &uow.CurrentTid, nullptr) != QMV_OK) {
                ConTI_AbendTask("A07B", kova::msg::QMV007020E, 1106);
                return;
            }
            task.ConTI_StartElement = nullptr;
        } else {
            SupPR_MutexLockFP(&a->ICQMutex);
            locked = true;
            disposeLocked(ice);
            task.ConTI_StartElement = nullptr;
        }
    } else if (ice != nullptr) {
        // A task of a process that ended, cleaned up by another process.
        if (hasData(ice)) {
            uint32_t storage = 0xFFFFFFFFu;
            char name[9];
            std::memcpy(name, ice->ReqId, sizeof name);
            DamTS_AMDelete(name, 0, &storage);
            if (storage != 0xFFFFFFFFu && storage != DAMTS_STORAGE_AUX)
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV007049W, 1110, tran, name);
        }
        SupPR_MutexLockFP(&a->ICQMutex);
        locked = true;
        disposeLocked(ice);
        task.ConTI_StartElement = nullptr;
    }
    task.ConTI_StartType = CONTI_STARTTYPE_NONE;
    if (!locked) SupPR_MutexLockFP(&a->ICQMutex);
    terminalScan(task);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

KOVA_EXPORT uint32_t ConTI_AsyncProtEnding(TCA_Task *task) {
    char queue[9] = {};
    std::memcpy(queue, task->ReqId, 8);
    uint32_t result = QMV_OK;
    switch (const uint32_t rc = DamTS_LocalDelete(queue, 0)) {
    case QMV_OK:
        break;
    case DAMTS_QUEUE_NOT_FOUND:
    case DAMTS_IO_ERROR:
    case DAMTS_FILE_UNAVAILABLE:
        SupER_Log(SUPER_CSMT, kova::msg::QMV007033E, 1103);
        break;
    case QMV_ABEND:
        SupER_Log(SUPER_CSMT, kova::msg::QMV007024E, 1104);
        result = QMV_ABEND;
        break;
    default:
        SUPER_FAIL("(rc == 0)", KOVA_COMP_IC, 1105, "A57A", SUPER_HALT_TASK, "Unexpected return code: %#x",
                   rc);
    }
    if (ConTI_TaskBlock *block = ConTI_MyTaskBlock())
        block->Flags &= ~uint32_t(CONTI_TASKFLAG_PROTECTED_RETRIEVE);
    return result;
}

KOVA_EXPORT int32_t ConTI_ProtectedRetrieveBackedOut(void) {
    const ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    return block != nullptr && (block->Flags & CONTI_TASKFLAG_PROTECTED_RETRIEVE) != 0 ? 1 : 0;
}

KOVA_EXPORT int32_t ConTI_ATIsQueued(const char *termId) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    int32_t queued = 0;
    for (const ConTI_ICE *e = a->ICQHead; e != nullptr && queued == 0; e = e->Next)
        queued = sameTerminal(e->Terminal, termId) ? 1 : 0;
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return queued;
}

KOVA_EXPORT int32_t ConTI_ATIsProtected(const char *termId) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    int32_t waiting = 0;
    for (const ConTI_ICE *e = a->ICQHead; e != nullptr && waiting == 0; e = e->Next)
        waiting = sameTerminal(e->Terminal, termId) && e->StartKind == CONTI_STARTKIND_PROTECTED &&
                          e->Status == CONTI_ICESTATUS_EXPIRABLE
                      ? 1
                      : 0;
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return waiting;
}

KOVA_EXPORT void ConTI_TerminalReady(const char *termId) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    for (ConTI_ICE *e = a->ICQHead; e != nullptr; e = e->Next) {
        if (!sameTerminal(e->Terminal, termId) ||
            (e->Status != CONTI_ICESTATUS_EXPIRED && e->Status != CONTI_ICESTATUS_PENDING))
            continue;
        e->Status = CONTI_ICESTATUS_EXPIRABLE;
        if (!a->NextStartICE || e->ExpiryTime < a->NextStartTime) {
            a->NextStartICE = e;
            a->NextStartTime = e->ExpiryTime;
        }
    }
    ConTI_HBWakeup(0);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

KOVA_EXPORT void ConTI_TerminalUninstalled(const char *termId) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    for (ConTI_ICE *e = a->ICQHead; e != nullptr && e != a->NextStartICE.get();) {
        ConTI_ICE *next = e->Next;
        if (sameTerminal(e->Terminal, termId) &&
            (e->Status == CONTI_ICESTATUS_EXPIRED || e->Status == CONTI_ICESTATUS_EXPIRABLE) &&
            (e->Type == CONTI_ICETYPE_START || e->Type == CONTI_ICETYPE_TRIGGER))
            ConTI_DeleteICEAndTSQ(e);
        e = next;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

KOVA_EXPORT uint32_t ConTI_NotifyQueueZero(const char *queue) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    if (int32_t(task.ConTI_StartType) != CONTI_STARTTYPE_TRIGGERED || block == nullptr ||
        std::strncmp(block->TriggerQueue, queue, 4) != 0)
        return CONTI_WNOT_TRIGGER_QUEUE;
    block->Flags |= CONTI_TASKFLAG_TRIGGER_EMPTIED;
    return QMV_OK;
}
