// DELAY and CANCEL: a delayed task waits on the alarm context (a wait pair) of its own element of type 4
// until the expiry, a CANCEL of its reqid or a purge wakes it; CANCEL withdraws a pending start, wakes a
// DELAY or expires a POST; the internal cancel drops a component's pending internal start. Lock order:
// ICQMutex, then an alarm context's "QMV0702M"; a delay never waits for ICQMutex holding its context.
#include "inf/ev/infev.h"
#include "kon/ti/src/conti_lock.h"
#include "msg/msgids.h"

#include "pin/ca/pinca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <cstring>

namespace {

enum : uint32_t {
    CONTI_ENO_INTERNAL_START = 0x3A0000Fu,
    CONTI_ENOT_PENDING = 0x3A00012u,
};

bool has(const PincaOptions *o, uint32_t bit) {
    return (o->OpMask & 1u << bit) != 0;
}

ConTI_WaitPair *alarmOf(const ConTI_ICE *ice) {
    return static_cast<ConTI_WaitPair *>(ice->DelayWait.get());
}

void deleteLogged(ConTI_ICE *ice, uint32_t site) {
    if (ConTI_DeleteICE(ice) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007008E, site);
}

// Ends a DELAY early (ICQMutex held): the mark tells the delayed task that the wake-up was asked for.
void wakeDelay(ConTI_ICE *ice) {
    ice->Status = CONTI_ICESTATUS_DELETED;
    if (ConTI_WaitPair *alarm = alarmOf(ice)) ConTI_InterruptWait(alarm);
}

// Ends the delay's alarm context and element (ICQMutex taken here).
void endDelay(ConTI_ICE *ice, uint32_t site) {
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    if (ConTI_WaitPair *alarm = alarmOf(ice)) {
        SupPR_MutexTerminate(&alarm->Mutex);
        SupPR_CondTerminate(&alarm->Cond);
        ice->DelayWait = nullptr;
        if (StoRE_RegionDeallocate(alarm, 1) != QMV_OK) SupER_Log(SUPER_CSMT, kova::msg::QMV007008E, site);
    }
    deleteLogged(ice, site + 1);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

} // namespace

KOVA_EXPORT uint32_t ConTI_Delay(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 300, "A57A", SUPER_HALT_TASK, "NULL opts to ConTI_Delay");
    uint32_t hours = 0, minutes = 0, seconds = 0;
    if (ConTI_ValidateTime(options, CONTI_CMD_DELAY, &hours, &minutes, &seconds) != QMV_OK)
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    int64_t now = 0;
    const int64_t expiry = ConTI_GetTime(options, CONTI_CMD_DELAY, hours, minutes, seconds, &now);
    // The expiry is kept in 32-bit seconds.
    if (expiry > INT32_MAX) return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    ConTI_ControlArea *a = ConTI_Area();
    ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    SupPR_MutexLockFP(&a->ICQMutex);
    if (block != nullptr && (block->Flags & CONTI_TASKFLAG_POST) != 0) ConTI_CancelPostLOCKICQ();
    const char *reqId = has(options, KOVA_BIT_DELAY_REQID)
                            ? reinterpret_cast<const char *>(options->Values.REQID.Raw)
                            : nullptr;
    ConTI_ICE *ice = nullptr;
    const uint32_t created =
        ConTI_CreateICE(reqId, CONTI_STARTKIND_INTERNAL, int32_t(expiry), CONTI_ICETYPE_DELAY, &ice);
    if (created != QMV_OK) {
        SupPR_MutexUnlockFP(&a->ICQMutex);
        if (created == CONTI_EDUPLICATE_REQID) return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
        SUPER_ASSERT(created == CONTI_ENOMEMORY, KOVA_COMP_IC, 302, "A57A", SUPER_HALT_TASK,
                     "Unexpected return code: %#X", created);
        return ConTI_AbendTask("A07B", kova::msg::QMV007013E, 301);
    }
    void *area = nullptr;
    if (block == nullptr ||
        StoRE_RegionAllocate(sizeof(ConTI_WaitPair), nullptr, KOVA_COMP_IC, &area) != QMV_OK) {
        ice->Status = CONTI_ICESTATUS_KILLED;
        deleteLogged(ice, 202);
        SupPR_MutexUnlockFP(&a->ICQMutex);
        return ConTI_AbendTask("A07B", kova::msg::QMV007015E, 303);
    }
    auto *alarm = static_cast<ConTI_WaitPair *>(area);
    ice->Status = CONTI_ICESTATUS_NOT_EXPIRABLE;
    SupPR_MutexInit(&alarm->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, ConTI_WaitPair::AlarmMutexSignature);
    SupPR_CondInit(&alarm->Cond);
    ice->DelayWait = alarm;
    // Held from here to the wait: a CANCEL that comes in between waits until the delay sleeps.
    SupPR_MutexLockFP(&alarm->Mutex);
    SupPR_MutexUnlockFP(&a->ICQMutex);
    if (expiry <= now) {
        SupPR_MutexUnlockFP(&alarm->Mutex);
        endDelay(ice, 304);
        if (has(options, KOVA_BIT_DELAY_INTERVAL) || has(options, KOVA_BIT_DELAY_FOR)) return QMV_OK;
        return TasTA_RaiseCondition(KOVA_RESP_EXPIRED);
    }
    std::memcpy(block->DelayReqid, ice->ReqId, 8);
    uint32_t waited = ConTI_Wait(alarm, uint32_t(expiry - now), 0);
    // A wake-up that no CANCEL or purge asked for (they mark the element first) waits on for the time
    // that is left; the mark is read under the context's mutex, which a canceller takes after marking.
    while (waited == QMV_OK && alarm->TimedOut == 0) {
        SupPR_MutexLockFP(&alarm->Mutex);
        const int64_t left = int64_t(ice->ExpiryTime) - ConTI_Now();
        if (ice->Status == CONTI_ICESTATUS_DELETED || left <= 0) {
            SupPR_MutexUnlockFP(&alarm->Mutex);
            break;
        }
        waited = ConTI_Wait(alarm, uint32_t(left), 0);
    }
    std::memset(block->DelayReqid, 0, sizeof block->DelayReqid);
    // An abended wait leaves the element to the clean-up at the end of the process.
    if (waited == QMV_ABEND) return QMV_ABEND;
    // The delay planned, whether it ran out or was cancelled.
    if (TCA_Task *monitored = InfEV_MonitoredTask())
        InfEV_AddCount(monitored, INFEV_COUNT_DELAY_SECONDS, uint32_t(expiry - now));
    endDelay(ice, 306);
    return QMV_OK;
}

KOVA_EXPORT uint32_t ConTI_Cancel(PincaOptions *options) {
    SUPER_ASSERT(options != nullptr, KOVA_COMP_IC, 310, "A57A", SUPER_HALT_TASK,
                 "Opts to ConTI_Cancel are NULL");
    const int64_t now = ConTI_Now();
    if (has(options, KOVA_BIT_CANCEL_SYSID) || has(options, KOVA_BIT_CANCEL_TRANSID)) {
        const uint32_t shipped = ConTI_ShipCancel(options);
        if (shipped != CONTI_WLOCAL_REQUEST) return shipped;
    }
    if (!has(options, KOVA_BIT_CANCEL_REQID)) return TasTA_RaiseCondition(KOVA_RESP_NOTFND);
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = ConTI_GetICE(reinterpret_cast<const char *>(options->Values.REQID.Raw));
    uint32_t result = QMV_OK;
    const uint32_t s = ice != nullptr ? ice->Status : 0;
    const bool due = ice != nullptr && ice->ExpiryTime <= now &&
                     (s == CONTI_ICESTATUS_EXPIRABLE || s == CONTI_ICESTATUS_EXPIRED);
    const bool underWay = s == CONTI_ICESTATUS_DELETED || s == CONTI_ICESTATUS_STARTED ||
                          s == CONTI_ICESTATUS_RETRIEVED || s == CONTI_ICESTATUS_EXTRACTED ||
                          s == CONTI_ICESTATUS_PENDING || s == CONTI_ICESTATUS_EXTRACTEDSTART ||
                          s == CONTI_ICESTATUS_EXTRACTED_ENDED || s == CONTI_ICESTATUS_EXTRACTED_RETRIEVED ||
                          s == CONTI_ICESTATUS_EXTRACTED_KILLED;
    if (ice == nullptr || due || underWay) {
        result = TasTA_RaiseCondition(KOVA_RESP_NOTFND);
    } else if (ice->Type == CONTI_ICETYPE_DELAY) {
        // The delayed task deletes its element itself.
        wakeDelay(ice);
    } else if (ice->Type == CONTI_ICETYPE_POST) {
        if (ice->WaitBlock) ConTI_ExpireWait(ice->WaitBlock.get(), 1);
        if (ConTI_TaskBlock *b = ConTI_MyTaskBlock()) b->Flags &= ~CONTI_TASKFLAG_POST;
        result = ConTI_DeleteICE(ice);
    } else {
        result = ConTI_StartCancel(ice);
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return result;
}

KOVA_EXPORT uint32_t ConTI_CancelRun(const char *tranId) {
    SUPER_ASSERT(tranId != nullptr, KOVA_COMP_IC, 320, "A57A", SUPER_HALT_TASK,
                 "Transid passed to ConTI_CancelRun is NULL");
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = ConTI_GetInternalICE(tranId);
    uint32_t result;
    if (ice == nullptr)
        result = CONTI_ENO_INTERNAL_START;
    else if (ice->Status != CONTI_ICESTATUS_NOT_EXPIRABLE && ice->Status != CONTI_ICESTATUS_EXPIRABLE)
        result = CONTI_ENOT_PENDING;
    else
        result = ConTI_StartCancel(ice);
    SupPR_MutexUnlockFP(&a->ICQMutex);
    return result;
}

KOVA_EXPORT void ConTI_CancelDelay(void) {
    ConTI_TaskBlock *block = ConTI_MyTaskBlock();
    if (block == nullptr || block->DelayReqid[0] == '\0') return;
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    ConTI_ICE *ice = ConTI_GetICE(block->DelayReqid);
    if (ice != nullptr && ice->Type == CONTI_ICETYPE_DELAY) wakeDelay(ice);
    SupPR_MutexUnlockFP(&a->ICQMutex);
}

// The delay of a task whose process ended is found by its creator, the process's id; so are the elements
// the process was still setting up, which would otherwise never start nor go.
KOVA_EXPORT void ConTI_DeleteDelay(TCA_Task *task) {
    if (task == nullptr) return;
    const TCA *tca =
        reinterpret_cast<const TCA *>(reinterpret_cast<const char *>(task) - offsetof(TCA, Task));
    ConTI_ControlArea *a = ConTI_Area();
    SupPR_MutexLockFP(&a->ICQMutex);
    for (ConTI_ICE *e = a->ICQHead; e != nullptr;) {
        ConTI_ICE *next = e->Next;
        if (e->Type == CONTI_ICETYPE_DELAY && e->OwnerProcess == tca->ProcessId) {
            // The dead task's waiter element leaves the condition first; a hold of the context's mutex by
            // the dead thread is ended by the mutex layer.
            if (ConTI_WaitPair *alarm = alarmOf(e)) {
                SupPR_EventElement *element = SupPR_TakeFromCondQueue(&alarm->Cond, tca->AppSrvId);
                if (element != nullptr && !element->Static) StoRE_RegionDeallocate(element, 0);
                SupPR_MutexTerminate(&alarm->Mutex);
                SupPR_CondTerminate(&alarm->Cond);
                e->DelayWait = nullptr;
                StoRE_RegionDeallocate(alarm, 1);
            }
            deleteLogged(e, 308);
        } else if (e->OwnerProcess == tca->ProcessId &&
                   (e->Status == CONTI_ICESTATUS_INITIALISING || e->Status == CONTI_ICESTATUS_INIT_KILLED)) {
            ConTI_MarkICEForDelete(e);
        }
        e = next;
    }
    SupPR_MutexUnlockFP(&a->ICQMutex);
}
