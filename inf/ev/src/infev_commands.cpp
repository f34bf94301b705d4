// SET MONITOR and INQUIRE MONITOR: the region's monitoring status, for tasks that start afterwards.
#include "inf/ev/src/infev_int.h"

#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"

namespace {

enum : uint32_t {
    OP_ONSTATUS = 242,
    OP_STATUS = 376,
    STATUS_OFF = 200,
    STATUS_ON = 201,
    RESP_INVREQ = 16,
};

} // namespace

KOVA_EXPORT uint32_t InfEV_InqMonitor(PincaOptions *options) {
    SUPER_ASSERT(options->Function == 38, INFEV_COMPONENT, 50, "A57A", SUPER_HALT_TASK,
                 "InfEV_InqMonitor: Invalid PinCA Function (%d)", int(options->Function));
    InfEV_MonitorRCA *c = InfEV_Control();
    SupPR_MutexLockFP(&c->Mutex);
    const uint32_t status = c->MonitorStatus;
    SupPR_MutexUnlockFP(&c->Mutex);
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        if (e.Number != OP_STATUS && e.Number != OP_ONSTATUS)
            SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 51, "InfEV_InqMonitor: Invalid PinCA OpCode (%d)",
                             int(e.Number));
        *static_cast<uint32_t *>(e.Area) = status == 1 ? STATUS_ON : STATUS_OFF;
    }
    return QMV_OK;
}

KOVA_EXPORT uint32_t InfEV_SetMonitor(PincaOptions *options) {
    SUPER_ASSERT(options->Function == 85, INFEV_COMPONENT, 52, "A57A", SUPER_HALT_TASK,
                 "InfEV_SetMonitor: Invalid PinCA Function (%d)", int(options->Function));
    int64_t wanted = -1;
    for (int16_t i = 0; i < options->ListCount; ++i) {
        const PinCA_ArgEntry &e = options->ArgList[i];
        if (e.Number != OP_STATUS && e.Number != OP_ONSTATUS)
            SUPER_ABEND_TASK("FALSE", INFEV_COMPONENT, 53, "InfEV_SetMonitor: Invalid Aggregate OpCode (%d)",
                             int(e.Number));
        const uint32_t value = uint32_t(e.Value);
        if (value != STATUS_OFF && value != STATUS_ON) return TasTA_RaiseCondition(RESP_INVREQ, 1);
        wanted = value == STATUS_ON ? 1 : 0;
    }
    if (wanted < 0) return QMV_OK;
    InfEV_MonitorRCA *c = InfEV_Control();
    SupPR_MutexLockFP(&c->Mutex);
    if (uint32_t(wanted) == c->MonitorStatus || wanted == 0) {
        c->MonitorStatus = uint32_t(wanted);
        SupPR_MutexUnlockFP(&c->Mutex);
        return QMV_OK;
    }
    if (c->DefinitionRead == 0) {
        SupER_Log(SUPER_CSMT, INFEV_MSG_NO_DEFINITION, 54);
        SupPR_MutexUnlockFP(&c->Mutex);
        return TasTA_RaiseCondition(RESP_INVREQ, 5);
    }
    SupPR_MutexUnlockFP(&c->Mutex);
    uint32_t message = 0;
    const uint32_t usable = InfEV_CheckTDQ(&message);
    SupPR_MutexLockFP(&c->Mutex);
    c->MonitorStatus = usable;
    SupPR_MutexUnlockFP(&c->Mutex);
    return usable == 1 ? QMV_OK : TasTA_RaiseCondition(RESP_INVREQ, 5);
}
