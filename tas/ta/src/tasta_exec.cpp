// What a set-up task runs: after the user and start checks it begins the task's unit of work and runs one
// of a built-in transaction, a mirror, a relay to another region or its first program, and maps the
// outcome for task end. Every refusal stores an abend code; the caller always ends the task.
#include "com/cb/comcb.h"
#include "com/fs/comfs.h"
#include "com/ol/comol.h"
#include "com/tr/comtr.h"
#include "inf/tr/inftr.h"
#include "inf/ev/infev.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "pin/db/pindb.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "sup/os/supos_strings.h"
#include "sup/os/supos_sysinfo.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_exit.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstdlib>
#include <cstring>

namespace {

// False when the client asked that the request run only for a signed-on user, the region lets no anonymous
// terminal work, and the terminal's user (now the task's) is the default one: nobody has signed on there.
bool signedOnAsAsked(const void *details, const char *user) {
    if (details == nullptr ||
        (static_cast<const TerSH_TerminalDetails *>(details)->Flags & TERSH_DETAILS_SIGNON_FIRST) == 0 ||
        ConCO_RCAptr->Perm.RegionRecord->TerminalAllowAnonymous != 0)
        return true;
    return user[0] != '\0' && std::strcmp(user, RegSE_DefaultUser()) != 0;
}

typedef int32_t (*BuiltinFunction)(int32_t argc, char **argv);

uint32_t refuse(const char *code, uint32_t rc) {
    SupER_StoreAbend(SupER_StrToAb(code, 0x800000));
    return rc;
}

// The facility and start type a start of this kind is checked with. Work an RPC caller asked for (its request
// block came with the task) is a user's start, whatever the kind: only the region starts internal work.
void classify(const TCA_Task &task, const char *tranId, uint32_t *facility, uint32_t *start) {
    const int32_t kind = task.StartKind;
    if (kind == 1) {
        // A client terminal's install.
        *facility = REGSE_FACILITYTYPE_INOUT_TERMINAL;
        *start = REGSE_STARTTYPE_USER;
        return;
    }
    if ((kind == 4 || kind == 6) && task.InputBlock.get() != nullptr) {
        *facility = REGSE_FACILITYTYPE_NO_FACILITY;
        *start = REGSE_STARTTYPE_USER;
        return;
    }
    switch (kind) {
    case 0:
        *facility = REGSE_FACILITYTYPE_COMMS_LINK;
        *start = std::strcmp(tranId, "CRTE") == 0 ? REGSE_STARTTYPE_UNKNOWN : REGSE_STARTTYPE_USER;
        return;
    case 2:
        *facility = REGSE_FACILITYTYPE_INOUT_TERMINAL;
        *start = REGSE_STARTTYPE_USER;
        return;
    case 3:
    case 5:
    case 8:
        // No principal terminal is a printer until terminals are built.
        *facility = REGSE_FACILITYTYPE_INOUT_TERMINAL;
        *start = REGSE_STARTTYPE_ATI;
        return;
    case 4:
        *facility = REGSE_FACILITYTYPE_NO_FACILITY;
        switch (ConTI_GetStartType()) {
        case CONTI_STARTTYPE_NONE:
        case CONTI_STARTTYPE_INTERNAL:
        case CONTI_STARTTYPE_STARTUP:
            *start = REGSE_STARTTYPE_INTERNAL_ATI;
            return;
        case CONTI_STARTTYPE_START_DATA:
        case CONTI_STARTTYPE_START:
        case CONTI_STARTTYPE_FEPI:
            *start = REGSE_STARTTYPE_ATI;
            return;
        case CONTI_STARTTYPE_TRIGGERED:
            *start = REGSE_STARTTYPE_TRIGGERED;
            return;
        default:
            SUPER_ABEND_TASK("ConTI_GetStartType() is a start type an attach knows", KOVA_COMP_TA, 30,
                             "Unexpected ConTI starttype");
        }
        return;
    case 6:
    case 9:
        *facility = REGSE_FACILITYTYPE_NO_FACILITY;
        *start = REGSE_STARTTYPE_INTERNAL_ATI;
        return;
    case 7:
    case 10:
        *facility = REGSE_FACILITYTYPE_COMMS_LINK;
        *start = REGSE_STARTTYPE_USER;
        return;
    default:
        SupER_FormatDiag("Unexpected RequestType: [%d]", kind);
        SUPER_ABEND_TASK("kind is a request type an attach knows", KOVA_COMP_TA, 31, SUPER_DIAG_FORMATTED);
    }
}

// The built-in function of tranId in this process's copy of the table, or 0.
uint32_t builtinOf(const TCA *tca, const char *tranId) {
    for (const auto *row = static_cast<const TasTA_BuiltinTran *>(tca->BuiltinTrans.get());
         row != nullptr && row->TranId[0] != '\0'; ++row)
        if (std::strcmp(row->TranId, tranId) == 0) return row->Function;
    return 0;
}

void armCPUCheck(TCA *tca, const RegTR_IEntry &def) {
    const uint32_t region = ConCO_RCAptr->Perm.RegionRecord->MaxTaskCPU;
    if (def.MaxTaskCPU == 0 && region == 0) {
        tca->CPUCheckOn = 0;
        return;
    }
    tca->CPULimit = def.MaxTaskCPU > 0 ? def.MaxTaskCPU : region;
    SupOS_ResourceUsage usage{};
    SupOS_GetSystemInfo(SUPOS_SYSINFO_SELF, &usage);
    tca->CPUBase.tv_sec = int32_t(usage.UserSeconds);
    tca->CPUBase.tv_usec = int32_t(usage.UserMicroseconds);
    tca->CPUCheckOn = 1;
    tca->CPUReported = 0;
}

// The run's target system, remote name and program: the definition's, or the routing exit's choice.
struct Choice {
    char SysId[5] = {};
    char RemoteName[5] = {};
    char Program[9] = {};
    void take(const char *sysId, const char *remoteName, const char *program) {
        SupOS_CopyText(SysId, sizeof SysId, sysId);
        SupOS_CopyText(RemoteName, sizeof RemoteName, remoteName);
        SupOS_CopyText(Program, sizeof Program, program);
    }
};

// Runs the transaction here: a built-in transaction or mirror on a level of its own, else its program.
// A routed terminal's task goes on under another transaction (the routing back end of CRTE): the old one's
// monitoring record, work area, definition use and program levels end, the new one's use is taken.
// TASTA_RC_CHANGED, QMV_OK (the scheduler refused it: the user is told) or QMV_ABEND.
constexpr uint32_t TASTA_RC_CHANGED = 1;
uint32_t changeTransaction(TCA_Task *task, const char *tranId, const RegTR_IEntry &def) {
    InfEV_TaskTermination();
    if (task->TWA) StoTA_Deallocate(task->TWA.get());
    task->TWA = nullptr;
    if (RegTR_EndUseRun(static_cast<RegDC_UseControl_t *>(task->TranUse.get())) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014019E, 1, task->TranId, tranId);
        return refuse("A145", QMV_ABEND);
    }
    task->TranUse = nullptr;
    task->TranDef = nullptr;
    TasPR_Terminate();
    RegDC_UseControl_t *use = nullptr;
    if (RegTR_UseRun(tranId, &use) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014020E, 3, tranId);
        return refuse("A141", QMV_ABEND);
    }
    task->TranUse = use;
    task->TranDef = use->IEntry.get();
    if (ConTS_ChangeTransaction(&def) != 0) {
        char text[129];
        uint32_t size = sizeof text;
        if (SupER_GetMessage(text, &size, 0, kova::msg::QMV014037W, tranId) == QMV_OK)
            TerBM_SendMessage(text);
        return QMV_OK;
    }
    task->DeadLockTimeout = def.DeadLockTimeout;
    std::memset(task->TranId, 0, sizeof task->TranId);
    std::strncpy(task->TranId, tranId, 4);
    if (EIB *eib = task->EIBPtr.get()) {
        std::memset(eib->EIBTRNID, ' ', 4);
        std::memcpy(eib->EIBTRNID, task->TranId, strnlen(task->TranId, 4));
    }
    InfEV_SetUpForTask();
    return TASTA_RC_CHANGED;
}

// The relay (and a routing session's CRTE) finds the COMMAREA to ship where a RETURN TRANSID leaves it:
// on the terminal, as a task-shared copy the entry owns.
void keepForRelay(TCA_Task *task, const void *commArea, uint16_t length) {
    auto *use = static_cast<RegDC_UseControl_t *>(task->PrinFacility.get());
    if (commArea == nullptr || length == 0 || use == nullptr || use->Class != REGDC_CLASS_TE) return;
    void *copy = nullptr;
    if (StoRE_TaskSharedAllocate(length, nullptr, &copy, 0, KOVA_COMP_TA) != QMV_OK) return;
    std::memcpy(copy, commArea, length);
    if (RegTE_LockUsedIEntry(use) != QMV_OK) {
        StoRE_TaskSHFree(copy);
        return;
    }
    auto *term = reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
    const bool free = !term->NextCommArea;
    if (free) {
        term->NextCommArea = copy;
        term->NextCommAreaLen = length;
    }
    RegTE_UnlockUsedIEntry(use);
    if (!free) StoRE_TaskSHFree(copy);
}

uint32_t runLocally(TCA *tca, const RegTR_IEntry &def, int32_t kind, uint32_t builtin, const char *name,
                    const char *program, void *commArea, uint16_t commAreaLength) {
    armCPUCheck(tca, def);
    if (kind != 1 && program[0] != '\0' && std::strcmp(program, "KJWMIRS") != 0) {
        if (def.Dynamic)
            RegTR_CountStat(static_cast<RegDC_UseControl_t *>(tca->Task.TranUse.get()),
                            REGTR_STAT_DYNAMIC_LOCAL);
        return TasPR_IRun(program, commArea, int16_t(commAreaLength), int16_t(commAreaLength), nullptr,
                          nullptr, 1, 0, nullptr, 0);
    }
    TasPR_ProgInfo info{};
    std::memcpy(info.ProgName, name, strnlen(name, 4));
    uint32_t result = TasPR_IncLevel(&info);
    if (result == QMV_OK) {
        if (std::strcmp(def.ProgName, "KJWMIRS") == 0 && kind == 7) {
            result = ComOL_Mirror();
        } else if (std::strcmp(def.ProgName, "KJWMIRS") == 0 && kind == 10) {
            result = ComCB_TaskMirror();
        } else if (std::strcmp(def.ProgName, "KJWMIRS") == 0) {
            result = ComFS_APPCServ();
        } else if (auto *function = builtin != 0 ? KovaFT_As<int32_t(int32_t, char **)>(builtin) : nullptr) {
            char id[8] = {};
            std::memcpy(id, name, strnlen(name, 4));
            char *argv[2] = {id, nullptr};
            result = uint32_t(function(1, argv));
        } else {
            // A routing exit named a mirror for a transaction that is not built in: its choice is refused.
            // (Every row's owner binds its token in the region library.)
            result = TASPR_RC_INVALID_PROGRAM;
        }
    }
    if (TasTA_MyTCA()->Task.TasPR.LevelCount > 0) TasPR_Terminate();
    return result;
}

// A program that ran under a native debugger gives its debugger back (the debugger lets the server go at
// the detach entry); the server, touched by ptrace, serves no further task.
void finishDebugging(TCA *tca) {
    const auto *r = static_cast<const PinDB_TaskDebugRecord *>(tca->Perm.DebugConfig.get());
    if (r == nullptr || r->State != 2 || std::getenv("KOVA_NATIVE_DEBUGGER") == nullptr) return;
    PinDB_KOVADebuggerDetach();
    tca->EndServerAfterTask = 1;
}

} // namespace

uint32_t TasTA_Exec(const char *tranId, const RegTR_IEntry &def, int32_t newTidRequired, int32_t,
                    const char *facilityId, void *details, void *commArea, uint16_t commAreaLength,
                    uint32_t convTid) {
    INFTR_ENTRY(KOVA_COMP_TA, "(TranId <%s>: New TID%s required, CommArea %p[%d])", tranId,
                newTidRequired == 0 ? " not" : "", commArea, commAreaLength);
    TCA *tca = TasTA_MyTCA();
    TCA_Task *task = &tca->Task;
    if (newTidRequired == 0) {
        const uint32_t changed = changeTransaction(task, tranId, def);
        if (changed != TASTA_RC_CHANGED) INFTR_RETURN_RC(changed);
    }
    const int32_t kind = task->StartKind;
    // Interval control's element would name the origin of a kind-8 start; none is kept until it is built.
    const char *route = def.RemoteSysId;
    const bool local = RegRE_IsRemoteSysId(route) == 0;

    int32_t allowed = 0;
    RegSE_InitTransaction(tranId, &def, task->UserId, facilityId, &allowed);
    if (!allowed) {
        const char *name =
            details != nullptr ? static_cast<TerSH_TerminalDetails *>(details)->NetName : facilityId;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014001E, 1, task->UserId, tranId, name);
        INFTR_RETURN_RC(refuse("A146", QMV_ABEND));
    }
    if (!signedOnAsAsked(details, task->UserId)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014049E, 1, tranId,
                  static_cast<TerSH_TerminalDetails *>(details)->NetName);
        INFTR_RETURN_RC(refuse("A146", QMV_ABEND));
    }
    {
        uint32_t facility = 0, start = 0;
        classify(*task, tranId, &facility, &start);
        // A client's install start is checked for its kind only: it is taken in any state of the region.
        const int32_t check = kind == 1 ? REGSE_CHECKSTART_MODES : REGSE_CHECKSTART_STATE;
        if (RegSE_CheckStart(&def, facility, start, check) == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014028E, 1, tranId);
            INFTR_RETURN_RC(refuse("A146", QMV_ABEND));
        }
    }
    uint32_t builtin = 0;
    if (kind == 1 || (!def.Dynamic && local && def.ProgName[0] == '\0')) {
        builtin = builtinOf(tca, tranId);
        if (builtin == 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014005E, 1, tranId);
            INFTR_RETURN_RC(refuse("A144", TASTA_RC_NOT_RUN));
        }
    }
    if (def.TWASize > 0) {
        void *twa = nullptr;
        if (StoTA_TakeKept(nullptr, uint32_t(def.TWASize), &twa, KOVA_COMP_TA) != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV014004E, 1, tranId, int32_t(def.TWASize));
            INFTR_RETURN_RC(refuse("A143", TASTA_RC_NOT_RUN));
        }
        task->TWA = twa;
    }
    if (newTidRequired == 1 && convTid == 0) TasLU_Start(0);

    auto *use = static_cast<RegDC_UseControl_t *>(task->TranUse.get());
    // A routing transaction that a conversation attached is not counted as a start here.
    const bool backEndRouting = task->TCA_ComSUBET.BackEnd != 0 && std::strcmp(tranId, "CRTE") == 0;
    const bool counted = backEndRouting
                             ? RegTR_LockUsedIEntry(use) == QMV_OK && RegTR_UnlockUsedIEntry(use) == QMV_OK
                             : RegTR_CountStat(use, REGTR_STAT_STARTS) == QMV_OK;
    if (!counted) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV014020E, 2, tranId);
        INFTR_RETURN_RC(refuse("A141", TASTA_RC_NOT_RUN));
    }
    // Tested under EndMutex: a force purge that finds no task running ends the server without a cancel.
    SupPR_MutexLockFP(&tca->EndMutex);
    if (task->TCA_ForcePurge) {
        SupPR_MutexUnlockFP(&tca->EndMutex);
        INFTR_RETURN_RC(TASTA_RC_NOT_RUN);
    }
    tca->EndState = TASTA_ENDSTATE_RUNNING;
    SupPR_MutexUnlockFP(&tca->EndMutex);

    const char *name =
        details != nullptr && static_cast<TerSH_TerminalDetails *>(details)->RequestTranId[0] != '\0'
            ? static_cast<TerSH_TerminalDetails *>(details)->RequestTranId
            : tranId;
    // Where and what to run; the routing exit may choose otherwise.
    Choice run;
    run.take(route, def.RemoteName, def.ProgName);
    task->DTRArea = nullptr;
    int32_t invokedBefore = 0;
    int32_t repeat = 0;
    uint32_t result = QMV_OK;
    do {
        repeat = 0;
        if (def.Dynamic && kind != 8) {
            if (TasPR_GLUEExitReady(TASTA_EXIT_DTR) == 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV014034E, 1, tranId);
                INFTR_RETURN_RC(refuse("A150", TASTA_RC_NOT_RUN));
            }
            const uint32_t chosen = TasTA_DTR_GLUE(invokedBefore);
            if (chosen == QMV_ABEND) INFTR_RETURN_RC(TASTA_RC_NOT_RUN);
            if (chosen != QMV_OK) INFTR_RETURN_RC(QMV_OK); // the exit declined: nothing runs
            invokedBefore = 1;
            const auto *area = static_cast<const TasTA_DTRArea *>(task->DTRArea.get());
            run.take(area->SysId, area->RemoteTran, area->Program);
        }
        if (RegRE_IsRemoteSysId(run.SysId) != 0) {
            if (invokedBefore == 1) RegTR_CountStat(use, REGTR_STAT_EXIT_ROUTED);
            // The relay ships the COMMAREA the terminal's last transaction left it with the first input.
            keepForRelay(task, commArea, commAreaLength);
            uint8_t *input = nullptr;
            uint16_t inputLength = 0;
            result = ComTR_RelayMain(name, run.RemoteName, run.SysId, invokedBefore, &repeat, &input,
                                     &inputLength);
            continue;
        }
        if (builtin != 0 && std::strcmp(tranId, "CRTE") == 0) keepForRelay(task, commArea, commAreaLength);
        result = runLocally(tca, def, kind, builtin, name, run.Program, commArea, commAreaLength);
        if (result == QMV_ABEND && invokedBefore == 1)
            static_cast<TasTA_DTRArea *>(task->DTRArea.get())->Function = TASTA_DTR_ABENDED;
    } while (repeat != 0);

    finishDebugging(tca);
    if (result == QMV_OK || result == QMV_ABEND) {
        TasLU_CheckAbendA167();
        INFTR_RETURN_RC(result);
    }
    if (result == TASPR_RC_IABEND_CANCEL) INFTR_RETURN_RC(QMV_ABEND);
    if (result == TASPR_RC_INVALID_PROGRAM) INFTR_RETURN_RC(refuse("A144", TASTA_RC_NOT_RUN));
    INFTR_RETURN_RC(refuse("A141", TASTA_RC_NOT_RUN));
}
