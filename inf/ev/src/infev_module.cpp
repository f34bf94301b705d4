// The user monitoring module: loaded once by each application server, its Init called at each monitored
// task's start, its other entries around records and ENTER. A module is an installation's own code and must
// not touch region memory, so every call releases region memory first and takes it back after, as around a
// library's own initialisation code, and runs the task's user clock.
#include "inf/ev/src/infev_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "sup/er/super.h"
#include "sup/os/supos_dll.h"
#include "sup/pr/suppr_entity.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

// Bytes 4 to 7 of the reserve hold the token; the word InfEV_ProcessAreaWord returns starts at
// byte 20 of the same reserve.
const uint32_t kInitWord = 4; // the Init entry's token in TCAPerm.InfEV_TCAPerm

// One block serves every call of the process, so a caller must use or copy what one entry left
// here before it invokes the next.
InfEV_ModuleCall theCall;

// The cast to an entry type is unchecked: token must belong to the entry that function names, or
// the module is called with the wrong arguments.
uint32_t callEntry(InfEV_TaskArea *area, uint32_t function, uint32_t token, uint32_t flag) {
    InfEV_ModuleCall &m = theCall;
    void *fields = area == nullptr ? nullptr : area->Fields;
    switch (function) {
    case INFEV_ULM_INIT: {
        EIB *eib = TasTA_TheTCA->Task.EIBPtr.get();
        return KovaFT_As<KOVA_EMP_InitEntry>(token)(&m.Names, &m.EntriesOut, &m.UserWordCopy, &m.ReasonCode,
                                                    fields, eib, InfEV_FieldMappingTable);
    }
    case INFEV_ULM_ENTERAPI:
        return KovaFT_As<KOVA_EMP_EnterAPIEntry>(token)(&m.Enter, &m.UserWordCopy, &m.ReasonCode);
    case INFEV_ULM_WRITERECORD:
        return KovaFT_As<KOVA_EMP_WriteRecordEntry>(token)(&m.UserData, &m.UserDataLength, fields,
                                                           SupOS_NotSupportableFields, &m.UserWordCopy,
                                                           &m.ReasonCode, InfEV_FieldMappingTable);
    case INFEV_ULM_RESTART:
        return KovaFT_As<KOVA_EMP_ReStartEntry>(token)(flag, &m.UserWordCopy, &m.ReasonCode);
    default:
        SUPER_HALT_REGION_U5701("function is a module function", INFEV_COMPONENT, 70,
                                "InfEV_InvokeULM: Unknown ULM function %d", int(function));
    }
    return 0;
}

} // namespace

InfEV_ModuleCall &InfEV_Module() {
    return theCall;
}

// 0 also when the process has no TCA; initModule then skips the call and leaves the task's three
// entries 0.
uint32_t InfEV_InitEntry() {
    uint32_t token = 0;
    if (TasTA_TheTCA != nullptr) std::memcpy(&token, TasTA_TheTCA->Perm.InfEV_TCAPerm + kInitWord, 4);
    return token;
}

// The caller sets UserWordCopy beforehand and itself decides whether to store it back in the area:
// CommonWrite does so after WriteRecord but not after ReStart.
uint32_t InfEV_InvokeULM(TCA_Task *task, uint32_t function, uint32_t token, uint32_t flag) {
    InfEV_TaskArea *area = task == nullptr ? nullptr : InfEV_AreaOf(task);
    // InfEV_DisableMonitoring with state 0 clears State before it calls ReStart, so that call runs
    // without the user clock.
    const bool timed = area != nullptr && area->State != 0;
    InfEV_Timer *user = timed ? InfEV_FieldTimer(task, INFEV_F_USER_MODULE) : nullptr;
    InfEV_StartClock(task, user);
    // The timer lies in the task's area, which is region memory: the clock must start before this
    // release and can stop only after the take-back below.
    const int32_t released = SupOS_ReleaseRegionMemory();
    const uint32_t rc = callEntry(area, function, token, flag);
    // Process memory, so it can be written while region memory is still released.
    theCall.ReturnCode = rc;
    const uint32_t attached = SupOS_TakeBackRegionMemory(released);
    if (attached != 0)
        SUPER_FAIL("attached == 0", INFEV_COMPONENT, 71, "U5001", SUPER_HALT_REGION,
                   "Shared memory attach fail RC(%#x)", unsigned(attached));
    if (area != nullptr && area->State != 0) InfEV_StopClock(task, user);
    return rc;
}

// The reason code comes from the shared call block, so log before another module call can
// overwrite it.
void InfEV_BadModuleCode(const char *entry, uint32_t rc) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV050022W, 72, unsigned(rc), entry, unsigned(theCall.ReasonCode));
}

KOVA_EXPORT void InfEV_SetUpForAS(int32_t processType) {
    const InfEV_MonitorRCA *c = InfEV_Control();
    uint32_t token = 0;
    if (processType == SUPPR_PROCESSTYPE_APPSERV && c != nullptr && c->UserMonitorModule[0] != '\0') {
        char path[SUPPR_ENTITY_PATH_SIZE];
        void *handle = nullptr, *entry = nullptr;
        // The search must succeed first because it fills path for the load. On a failure the token
        // stays 0 and the server runs on without a module.
        if (SupPR_SearchForEntity(c->UserMonitorModule, SUPPR_ENTITY_PROGRAM, nullptr, path) != 0 ||
            SupOS_LoadDLO2(path, "KOVA_EMP_Init", &handle, &entry, 0, 1) != 0 || entry == nullptr)
            SupER_Log(SUPER_CSMT, kova::msg::QMV050013W, 73, c->UserMonitorModule);
        else
            token = KovaFT_Token(reinterpret_cast<KovaFT_Function>(entry));
    }
    // Stored in every case, so a process that loaded no module holds 0 and not an earlier value.
    if (TasTA_TheTCA != nullptr) std::memcpy(TasTA_TheTCA->Perm.InfEV_TCAPerm + kInitWord, &token, 4);
}
