// SET MONITOR and INQUIRE MONITOR: the region's monitoring status, for tasks that start afterwards. ENTER: a
// user event point, a user trace entry or a call of the user monitoring module's EnterAPI.
#include "inf/ev/src/infev_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

enum : uint32_t {
    STATUS_OFF = 200,
    STATUS_ON = 201,
    ENTER_MONITOR = 1u << 2,
    ENTER_ACCOUNT = 1u << 3,
    ENTER_PERFORM = 1u << 5,
    ENTER_ENTRYNAME = 1u << 6,
    TRACEID_MOST = 199,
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
        if (e.Number != KOVA_OP_STATUS && e.Number != KOVA_OP_ONSTATUS)
            SUPER_ABEND_TASK("e.Number is STATUS or ONSTATUS", INFEV_COMPONENT, 51,
                             "InfEV_InqMonitor: Invalid PinCA OpCode (%d)", int(e.Number));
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
        if (e.Number != KOVA_OP_STATUS && e.Number != KOVA_OP_ONSTATUS)
            SUPER_ABEND_TASK("e.Number is STATUS or ONSTATUS", INFEV_COMPONENT, 53,
                             "InfEV_SetMonitor: Invalid Aggregate OpCode (%d)", int(e.Number));
        const uint32_t value = uint32_t(e.Value);
        if (value != STATUS_OFF && value != STATUS_ON) return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 1);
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
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ, 5);
    }
    SupPR_MutexUnlockFP(&c->Mutex);
    uint32_t message = 0;
    const uint32_t usable = InfEV_CheckTDQ(&message);
    SupPR_MutexLockFP(&c->Mutex);
    c->MonitorStatus = usable;
    SupPR_MutexUnlockFP(&c->Mutex);
    return usable == 1 ? QMV_OK : TasTA_RaiseCondition(KOVA_RESP_INVREQ, 5);
}

KOVA_EXPORT uint32_t InfEV_Write(PincaOptions *options) {
    const uint32_t mask = options->OpMask;
    SUPER_ASSERT((mask & (ENTER_PERFORM | ENTER_ACCOUNT | ENTER_MONITOR)) != 0, INFEV_COMPONENT, 55, "A57A",
                 SUPER_HALT_TASK, "InfEV_Write: Monitoring option not set");
    if (!(mask & ENTER_PERFORM) || TasTA_TheTCA == nullptr) return 0;
    TCA_Task *task = &TasTA_TheTCA->Task;
    InfEV_TaskArea *area = InfEV_AreaOf(task);
    if (area == nullptr || area->State == 0 || area->Entries[INFEV_ENTRY_ENTERAPI] == 0) return 0;
    InfEV_ModuleCall &m = InfEV_Module();
    KOVA_EMP_EnterParms &e = m.Enter;
    std::memset(&e, 0, sizeof e);
    if (mask & PINCA_ENTER_TRACEID) e.TracePoint = uint16_t(options->Values.TRACEID.Half);
    const char *name = (mask & ENTER_ENTRYNAME) ? options->Values.ENTRYNAME.Str : "USER";
    std::memset(e.EntryName, ' ', sizeof e.EntryName);
    for (size_t i = 0; i < sizeof e.EntryName && name[i] != '\0'; ++i)
        e.EntryName[i] = name[i];
    if ((mask & PINCA_ENTER_FROM) && options->Values.FROM.Ptr != nullptr)
        std::memcpy(e.Data, options->Values.FROM.Ptr, sizeof e.Data);
    m.UserWordCopy = area->UserWord;
    const uint32_t rc = InfEV_InvokeULM(task, INFEV_ULM_ENTERAPI, area->Entries[INFEV_ENTRY_ENTERAPI], 0);
    area->UserWord = m.UserWordCopy;
    switch (rc) {
    case KOVA_EMP_ACCEPTED:
        break;
    case KOVA_EMP_NOT_AGAIN:
        SupER_Log(SUPER_CSMT, kova::msg::QMV050007W, 56, unsigned(m.ReasonCode));
        InfEV_ForgetEntries(area);
        break;
    case KOVA_EMP_STOP:
        SupER_Log(SUPER_CSMT, kova::msg::QMV050010W, 57, unsigned(m.ReasonCode));
        area->State = 0;
        break;
    case KOVA_EMP_WRITE_NOW:
        InfEV_CommonWrite(task, 'D');
        break;
    default:
        InfEV_BadModuleCode("KOVA_EMP_EnterAPI", rc);
        InfEV_ForgetEntries(area);
    }
    return 0;
}

KOVA_EXPORT uint32_t InfEV_Enter(PincaOptions *options) {
    const uint32_t mask = options->OpMask;
    if ((mask & PINCA_ENTER_TRACEID) &&
        (options->Values.TRACEID.Half < 0 || options->Values.TRACEID.Half > int16_t(TRACEID_MOST)))
        return TasTA_RaiseCondition(KOVA_RESP_INVREQ);
    if (mask & (ENTER_MONITOR | ENTER_PERFORM | ENTER_ACCOUNT)) InfEV_Write(options);
    if (!(mask & ENTER_MONITOR)) InfTR_TraceUser(options);
    return QMV_OK;
}
