// SET TASK, CHANGE TASK and SUSPEND. SET TASK changes another task's priority under that task's TCAMutex
// and asks for a purge by posting event 3 (purge) or 2 (force purge) to its process; it does not wait for
// the purge. The mutex is released before the event is posted.
#include "tas/ta/tasta_cmd.h"

#include "com/lu/comlu.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/ti/conti.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_event.h"

#include <atomic>

namespace {

enum : uint32_t {
    SET_OP_PRIORITY = 298,
    SET_OP_PURGETYPE = 308,
    SET_OP_TASK = 388,
    PURGETYPE_PURGE = 236,
    PURGETYPE_FORCE = 237,
    NOT_PURGEABLE = 161,
    EVENT_FORCE_PURGE = 2,
    EVENT_SOFT_PURGE = 3,
    CHANGE_BIT_PRIORITY = 1,
};

// The purge event for the locked target, or 0 after a refusal (its EIBRESP2 in *resp2).
uint32_t purgeEvent(const TCA *target, int64_t purgeType, int64_t *resp2) {
    if (purgeType == PURGETYPE_PURGE) {
        const auto *def = static_cast<const RegTR_IEntry *>(target->Task.TranDef.get());
        if ((def != nullptr && def->Purgeability == NOT_PURGEABLE) || ConTI_HoldsEnqLocks(target)) {
            *resp2 = 5;
            return 0;
        }
        return EVENT_SOFT_PURGE;
    }
    if (purgeType == PURGETYPE_FORCE) {
        if (target->Task.TCA_ForcePurge != 0) {
            *resp2 = 5;
            return 0;
        }
        return EVENT_FORCE_PURGE;
    }
    *resp2 = 3;
    return 0;
}

} // namespace

KOVA_EXPORT uint32_t TasTA_SetTask(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    uint32_t taskNumber = 0;
    int64_t purgeType = -1;
    int64_t priority = -1;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        const PinCA_ArgEntry &e = opts->ArgList[i];
        switch (e.Number) {
        case SET_OP_TASK:
            taskNumber = uint32_t(e.Value);
            break;
        case SET_OP_PURGETYPE:
            purgeType = int32_t(e.Value);
            break;
        case SET_OP_PRIORITY:
            priority = int32_t(e.Value);
            if (priority < 0 || priority > 255) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, 4));
            break;
        default:
            SUPER_ABEND_TASK("e.Number is TASK, PURGETYPE or PRIORITY", KOVA_COMP_TA, 110,
                             "Illegal opcode = [%d]", int(e.Number));
        }
    }
    TCA *target = TasTA_FindTCA(taskNumber, TASTA_KEY_TASK_LOCKED);
    if (target == nullptr) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TASKIDERR, 1));
    // A task whose end has begun has no program left to purge and may be gone before the event comes: its
    // priority or a purge would reach the next task of the server. A forced purge may still end a stuck end
    // (a unit of work in doubt waits in it).
    const bool ending =
        std::atomic_ref<int32_t>(target->AreaTask).load(std::memory_order_relaxed) == -int32_t(taskNumber);
    // The priority stays even when the purge is refused.
    if (priority >= 0 && !ending) target->Task.Priority = int32_t(priority);
    if (purgeType < 0 || (ending && purgeType == PURGETYPE_PURGE)) {
        SupPR_MutexUnlockFP(&target->TCAMutex);
        INFTR_RETURN_RC(QMV_OK);
    }
    int64_t resp2 = 0;
    const uint32_t event = purgeEvent(target, purgeType, &resp2);
    const int32_t processType = target->ProcessType;
    SupPR_MutexUnlockFP(&target->TCAMutex);
    if (event == 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_INVREQ, resp2));
    // A task waiting in a front-end programming interface request is purged by cancelling that wait.
    if (ComLU_FEPIIsInstalled() != 0) {
        const int32_t cancelled = ComLU_FEPIApiCancel(TasTA_MyTCA(), taskNumber);
        if (cancelled != 0 && event == SUPPR_EVENT_SOFT_PURGE) INFTR_RETURN_RC(QMV_OK);
    }
    if (SupPR_PostEventByTCA(target, uint32_t(processType), event, 0) != 0)
        INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TASKIDERR, 1));
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT uint32_t TasTA_ChangeTask(PincaOptions *opts) {
    if ((opts->OpMask & CHANGE_BIT_PRIORITY) == 0) return QMV_OK;
    const int32_t v = opts->Values.PRIORITY.Full;
    if (v < -1 || v > 255) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 1);
    if (v != -1) TasTA_MyTCA()->Task.Priority = v;
    return QMV_OK;
}

KOVA_EXPORT uint32_t TasTA_Suspend(PincaOptions *) {
    TCA_Task *monitored = InfEV_MonitoredTask();
    if (monitored != nullptr) InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SUSPEND));
    drav_ThreadYield();
    if (monitored != nullptr) InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_SUSPEND));
    return QMV_OK;
}
