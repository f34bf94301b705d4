// Creating region processes: the child starts through the toolkit (posix_spawn, a pidfd, standard input from
// the null device) with the region's argument vector, and its process record goes onto the control
// section's list, all under ProcessRecordMutex, so a child that looks for its record finds it linked. And
// region control's part of the orderly end of a process.
#include "kon/co/conco.h"
#include "kon/co/src/conco_int.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_switch.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace {

// The limit of retries after a transient start failure.
int32_t retryLimit() {
    const char *text = std::getenv("KOVA_RETRY_ON_TRANSIENTERROR");
    return text != nullptr ? std::atoi(text) : 1;
}

// Starts program, retrying a transient failure after the back-off while the limit allows; a transient
// failure beyond it halts the region (AKCS). The attempt counter starts at 1, so the back-off keeps the
// limit given here rather than the task's own.
drav_status_t startWithRetries(const char *program, const drav_ProcessInfo *info, uint32_t *handle) {
    const int32_t limit = retryLimit();
    int32_t budget[2] = {limit, 0};
    for (uint32_t attempt = 1;;) {
        const drav_status_t st = drav_StartOSProcess(program, info, handle);
        if (st != DRAV_STATUS_TRANSIENT) return st;
        char text[128];
        std::snprintf(text, sizeof text, "drav_StartOSProcess returned transient error. Retrying %d of %d",
                      static_cast<int>(attempt), static_cast<int>(limit));
        SupER_StoreSymptom("drav_StartOSProcess", KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV010121E, 50,
                           SUPER_SOURCE_ASSERT, st, 0, text);
        SupER_FlushSymptom();
        if (SupER_SleepOnTransientError(1, &attempt, budget) != QMV_OK)
            SUPER_FAIL("drav_StartOSProcess", KOVA_COMP_CO, 51, "AKCS", SUPER_HALT_REGION,
                       "%lu Transient errors from %s", static_cast<unsigned long>(attempt),
                       "drav_StartOSProcess");
    }
}

// Writes the address of the region control area and the task-shared base (which the caller put into the
// sixth entry as a number) as lower-case hexadecimal texts; the texts belong to this call.
struct VectorTexts {
    char rca[24];
    char taskShared[24];
};
void rewriteVector(char **argv, VectorTexts &texts) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(argv[5]);
    std::snprintf(texts.rca, sizeof texts.rca, "%" PRIxPTR, reinterpret_cast<uintptr_t>(ConCO_RCAptr));
    std::snprintf(texts.taskShared, sizeof texts.taskShared, "%" PRIxPTR, base);
    argv[4] = texts.rca;
    argv[5] = texts.taskShared;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_CreateProcess(const char *program, char **argv, uint32_t *handle, uint32_t *pid) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%s)", program != nullptr ? program : "(null)");
    if (program == nullptr || argv == nullptr || handle == nullptr || ConCO_Control() == nullptr)
        INFTR_RETURN_RC(CONCO_RC_CREATE_FAILED);
    for (int i = 0; i < 4; ++i)
        if (argv[i] == nullptr) INFTR_RETURN_RC(CONCO_RC_CREATE_FAILED); // too short a vector
    static thread_local VectorTexts texts;
    rewriteVector(argv, texts);
    INFTR_RETURN_RC(ConCO_CreateProcessAsGiven(program, argv, handle, pid));
}

uint32_t ConCO_CreateProcessAsGiven(const char *program, char *const *argv, uint32_t *handle, uint32_t *pid) {
    ConCO_RCA *control = ConCO_Control();
    if (program == nullptr || argv == nullptr || argv[0] == nullptr || handle == nullptr ||
        control == nullptr)
        return CONCO_RC_CREATE_FAILED;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConCO_ProcessRecord), nullptr, KOVA_COMP_CO, &block) != QMV_OK ||
        block == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010062E, 52);
        return CONCO_RC_CREATE_FAILED;
    }
    ConCO_ProcessRecord *record = static_cast<ConCO_ProcessRecord *>(block);
    drav_ProcessInfo info;
    if (drav_ProcessInfoInit(&info) != DRAV_OK) {
        StoRE_RegionDeallocate(record, 1);
        return CONCO_RC_CREATE_FAILED;
    }
    drav_ProcessInfoCheckErrors(&info, 1);
    drav_ProcessInfoSetArgs(&info, argv);
    if (drav_ProcessInfoOpenFile(&info, 0, "/dev/null", DRAV_OPEN_READ) != DRAV_OK) {
        StoRE_RegionDeallocate(record, 1);
        return CONCO_RC_CREATE_FAILED;
    }
    SupPR_MutexLockFP(&control->ProcessRecordMutex);
    const drav_status_t st = startWithRetries(program, &info, &record->ProcessHandle);
    drav_ProcessInfoTerminate(&info);
    int32_t childPid = 0;
    if (st != DRAV_OK || drav_ProcessGetId(record->ProcessHandle, &childPid) != DRAV_OK) {
        SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
        if (st != DRAV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010039E, 53, program);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 54, SupER_OmbrixStatusToString(st));
        }
        StoRE_RegionDeallocate(record, 1);
        return CONCO_RC_CREATE_FAILED;
    }
    record->ProcessId = static_cast<uint32_t>(childPid);
    *handle = record->ProcessHandle;
    if (pid != nullptr) *pid = record->ProcessId;
    record->Next = control->ProcessRecordList.get();
    control->ProcessRecordList = record;
    ++control->ProcessRecordCount;
    SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
    return 0;
}

KOVA_EXPORT void ConCO_TerminateProcess(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    SupOS_IcnvEndProcess();
    TCA *tca = TasTA_MyTCA();
    if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
        // A server that never loaded the switch has no backend to end.
        if (FSSwitchTable != nullptr) FSSwitchTable->AppServExit();
        TasLU_TMXACleanUp();
        if (ConCO_PermAttached != 1) SupPR_ShareLockTerminate(&SupPR_MemoryShareLock);
    }
    if (tca->ProcessType != SUPPR_PROCESSTYPE_APPSERV && tca->ProcessType != SUPPR_PROCESSTYPE_RECSERV &&
        TasTA_TheTCA != nullptr)
        TasTA_TerminateProcess(TasTA_TheTCA, 1);
    INFTR_EXIT_VOID();
}
