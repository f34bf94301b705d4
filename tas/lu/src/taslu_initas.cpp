// Application-server start-up of units of work: the process's unit-of-work mutexes and conditions, its own
// log, the toolkit environment, transactional RPC, the recovery service, XA and the file-control switch,
// before the server runs its first transaction. Recovery servers (restart replay) come with restart.
#include "com/su/comsu.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/re/regre.h"
#include "tas/lu/src/taslu_int.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/lu/taslu_switch.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace taslu;

// A fatal toolkit failure of the start-up: A16Z, message 0x04012069 with the status text, task-abend halt.
void toolkitFailed(tran_status_t status, uint32_t msn, uint16_t destination) {
    if (status == 0) return;
    SupER_FatalWithMessage("TasLU_InitialiseAS", __LINE__, 0x04012069, msn, "A16Z", kAbendFlag,
                           SUPER_HALT_TASK, status, destination, "%s", SupER_OmbrixStatusToString(status));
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

    DamJO_Register(KOVA_COMP_LU);
    DamJO_InitRAS();
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    toolkitFailed(tran_StandardEnvironment(), 0x42, SUPER_CONSOLE);
    toolkitFailed(tran_SpecialEnvironment(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, TasLU_CreateTranApplId, 0, 0),
                  0x13, SUPER_CONSOLE);
    toolkitFailed(tran_Init(1), 0x43, SUPER_CONSOLE);
    if (TasLU_TheControl() == nullptr)
        SUPER_HALT_REGION_U5701("(ControlP != NULL)", KOVA_COMP_LU, 0x44,
                                "Cannot access Region Control information");
    // No recovery-server information block exists before restart replay: this is an ordinary server.
    TasLU_InitTRPC(0);
    uint32_t service = 0;
    toolkitFailed(tran_RecInit(TasLU_Write, TasLU_Prepare, TasLU_Commit, TasLU_Abort, TasLU_Finished,
                               TasLU_Active, &service),
                  0x45, SUPER_CSMT);
    p.RecoveryServiceId = service;
    ComSU_Init();
    TasLU_TMXAInitialise();
    if (def != nullptr && def->StartType != REGRE_START_COLD) {
        // An auto start replays the server's preserved restart record; the least log keeps none.
        void *data = nullptr;
        uint32_t size = 0, type = 0, module = 0;
        if (DamJO_ReadPreservedRecord(&data, &size, &type, &module) == 0) std::free(data);
    }
    TasLU_LoadFSSwitch();
    toolkitFailed(tran_Ready(), 0x46, SUPER_CSMT);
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
