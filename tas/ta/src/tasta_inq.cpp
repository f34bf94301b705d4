// INQUIRE TASK: the attributes of one task of the region, running in a server (its task control area,
// read under that area's TCAMutex) or still waiting in the scheduler's queues (its work item), with the
// values of its transaction definition read from a copy after the mutex is released.
#include "inf/tr/inftr.h"
#include "kon/co/conco.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca_out.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_event.h"

#include <atomic>
#include <cstdio>

using namespace pinca_out;

namespace {

// Answers an INQUIRE TASK command in three passes over the option list, after finding the TASK
// option and the scheduler's entry for that task number. The first pass runs while the target's
// mutex is held and copies what can change into a Gathered; priority and unit-of-work state go
// straight to the program's areas. The mutex is then released, so the second pass works from the
// copy and from constants. The third pass needs the transaction id settled by the first, because
// it selects the definition to read. An option number that the second pass does not know abends
// the task.
enum : uint32_t {
    INQ_MSN = 130,
};

// Option numbers of INQUIRE TASK.
enum : uint32_t {
    Q_FACILITY = 107,
    Q_FACILITYTYPE = 108,
    Q_PRIORITY = 298,
    Q_PROFILE = 301,
    Q_PROGRAM = 302,
    Q_PURGEABILITY = 307,
    Q_REMOTENAME = 326,
    Q_REMOTESYSTEM = 327,
    Q_RUNSTATUS = 346,
    Q_STARTCODE = 373,
    Q_TASK = 388,
    Q_TCLASS = 392,
    Q_TRANSACTION = 411,
    Q_UOWSTATE = 427,
    Q_USERID = 433,
    Q_PROCESSID = 447,
    Q_CMDSEC = 616,
    Q_DTB = 639,
    Q_DTIMEOUT = 640,
    Q_DUMPING = 643,
    Q_ISOLATEST = 678,
    Q_RECUNITID = 756,
    Q_RESSEC = 763,
    Q_ROUTING = 764,
    Q_RTIMEOUT = 765,
    Q_RUNAWAY = 766,
    Q_SCRNSIZE = 769,
    Q_STORAGECLEAR = 790,
    Q_SUSPENDTIME = 793,
    Q_SUSPENDTYPE = 794,
    Q_SUSPENDVALUE = 795,
    Q_TASKDATAKEY = 803,
    Q_TASKDATALOC = 804,
    Q_TRACING = 810,
    Q_TRANCLASS = 811,
    Q_TRANPRIORITY = 815,
    Q_TRPROF = 816,
    Q_TWASIZE = 818,
    Q_CURRENTPROG = 838,
};

// What comes from the task control area or the scheduler's entry, gathered under the area's mutex.
struct Gathered {
    // The text members are one byte longer than the values copied into them and start zeroed, so a
    // plain memcpy of 4 or 8 bytes still leaves a terminated string.
    char TranId[5] = {};
    char Facility[9] = {};
    char StartCode[3] = {};
    char UserId[9] = {};
    char CurrentProg[9] = {};
    uint32_t FacilityType = 0;
    // 228 stands for a task without a task control area; gather replaces it with 229 as soon as
    // there is a target, filled in or not.
    uint32_t RunStatus = 228;
    uint32_t ProcessId = 0;
    uint32_t TClass = 0;
};

// Gives the key held in a use control block, or null when the reference is empty; callers must
// handle the null.
const char *useKey(RegionAddr use) {
    return use ? static_cast<const RegDC_UseControl_t *>(use.get())->Key : nullptr;
}

// Derives facility, facility type and start code together from the start type, since the three
// must agree. The caller holds the area's mutex. Facility stays empty where no branch sets it, for
// example for an internal start.
void facilityOf(const TCA *tca, Gathered &g) {
    const TCA_Task &t = tca->Task;
    const char *terminal = useKey(t.PrinFacility);
    const uint32_t flags = t.TCA_ComSUBET.Flags;
    const int32_t startType = int32_t(t.ConTI_StartType);
    const bool withTerminal = terminal != nullptr;
    auto setFacility = [&](const char *id) { std::snprintf(g.Facility, sizeof g.Facility, "%.4s", id); };
    switch (startType) {
    case CONTI_STARTTYPE_NONE:
        // A terminal takes precedence over an active principal conversation; with neither, the
        // facility stays blank although the type is still 234.
        if (withTerminal)
            setFacility(terminal);
        else if ((flags & COMSU_BET_PRINCIPAL_ACTIVE) != 0)
            setFacility("conv");
        g.FacilityType = 234;
        // A DPL target gets DS or D and never reaches the test of ReturnTransId, which separates
        // TP from TO for the rest.
        if ((flags & COMSU_BET_DPL_TARGET) != 0)
            std::strcpy(g.StartCode, (flags & COMSU_BET_DPL_SYNCPOINT) != 0 ? "DS" : "D");
        else
            std::strcpy(g.StartCode, t.ReturnTransId != 0 ? "TP" : "TO");
        return;
    case CONTI_STARTTYPE_TRIGGERED: {
        // Five zeroed bytes keep a queue name of four characters terminated for the copy that
        // follows.
        char queue[5] = {};
        ConTI_GetQueueName(tca, queue);
        setFacility(queue);
        g.FacilityType = 235;
        std::strcpy(g.StartCode, "QD");
        return;
    }
    case CONTI_STARTTYPE_INTERNAL:
    case CONTI_STARTTYPE_STARTUP:
        g.FacilityType = 233;
        std::strcpy(g.StartCode, startType == CONTI_STARTTYPE_INTERNAL ? "S" : "U");
        return;
    case CONTI_STARTTYPE_START_DATA:
    case CONTI_STARTTYPE_START:
    case CONTI_STARTTYPE_FOOTPRINT:
    case CONTI_STARTTYPE_FEPI:
        if (withTerminal) setFacility(terminal);
        // A footprint start reports 234 even without a terminal; the other three start types do so
        // only with one, and give 233 otherwise.
        g.FacilityType = withTerminal || startType == CONTI_STARTTYPE_FOOTPRINT ? 234 : 233;
        std::strcpy(g.StartCode, startType == CONTI_STARTTYPE_START_DATA ? "SD"
                                 : startType == CONTI_STARTTYPE_FEPI     ? "SZ"
                                                                         : "S");
        return;
    default:
        SUPER_ABEND_TASK("startType is 0-7", KOVA_COMP_TA, INQ_MSN, "Illegal starttype = [%d]", startType);
    }
}

// Maps the unit-of-work state to the value given to the program. Several states share an answer:
// prepared and read-only both give 620, while committed, aborted and finished all give 622.
uint32_t uowState(const TCA *tca) {
    uint32_t state = 0;
    // Between units of work (and for a waiting task) the field keeps the 1 written before the look-up.
    if (TasLU_GetLUWState(&tca->Task.TCA_TasLU, &state) == 0) return 1;
    switch (state) {
    case TASLU_STATE_ACTIVE:
        return 621;
    case TASLU_STATE_PREPARED:
    case TASLU_STATE_READONLY:
        return 620;
    case TASLU_STATE_COMMITTED:
    case TASLU_STATE_ABORTED:
    case TASLU_STATE_FINISHED:
        return 622;
    default:
        SUPER_ABEND_TASK("state is a unit-of-work state", KOVA_COMP_TA, INQ_MSN + 1,
                         "Unknown LUW State = [%d]", int(state));
        return 1;
    }
}

// First pass, under the target's TCAMutex when there is a target. A target whose start has not filled its
// area yet, or whose end has begun to let go of it, runs, but only the scheduler's entry says what it is;
// its unit of work is read until the end's clearing, which takes the area's mutex to drop the task number
// the target was found by.
void gather(PincaOptions *opts, const TCA *target, const ConTS_TaskListEntry &item, Gathered &g) {
    // The scheduler's values go in first, as a base for a waiting task or one whose area is not
    // usable; a filled area overwrites the transaction and user ids below. TClass is taken from
    // the entry in either case.
    std::memcpy(g.TranId, item.TranId, 4);
    std::memcpy(g.UserId, item.UserId, 8);
    g.TClass = item.TaskClass;
    const TCA *tca = target;
    // The area counts as filled only when AreaTask equals the number asked for. If the entry says
    // 42 and AreaTask is still 0, status and process id are taken from the area, then tca is
    // nulled so that the rest comes from the entry. The acquire load keeps the later reads of the
    // area from moving ahead of this check.
    if (tca != nullptr &&
        uint32_t(std::atomic_ref<const int32_t>(tca->AreaTask).load(std::memory_order_acquire)) !=
            item.TaskNumber) {
        g.RunStatus = 229;
        g.ProcessId = uint32_t(tca->ProcessId);
        tca = nullptr;
    }
    if (tca == nullptr) {
        std::memcpy(g.Facility, item.DeviceId, 4);
    } else {
        g.RunStatus = 229;
        g.ProcessId = uint32_t(tca->ProcessId);
        std::snprintf(g.UserId, sizeof g.UserId, "%.8s", tca->Task.UserId);
        facilityOf(tca, g);
        TasPR_CurrentProgramOf(tca, g.CurrentProg);
        const char *tran =
            tca->Perm.TCA_PermTasLU.RecoveryServer != 0 ? tca->Task.TranId : useKey(tca->Task.TranUse);
        std::snprintf(g.TranId, sizeof g.TranId, "%.4s", tran != nullptr ? tran : "????");
    }
    // These two options have no member in Gathered, so they must be written here, while the caller
    // still holds the mutex. A task without a usable area reports priority 0.
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        PinCA_ArgEntry &e = opts->ArgList[i];
        if (e.Number == Q_PRIORITY) full(e.Area, tca != nullptr ? uint32_t(tca->Task.Priority) : 0);
        if (e.Number == Q_UOWSTATE) {
            full(e.Area, 1);
            // Uses target, not tca: the unit of work is still read when the area failed the
            // AreaTask check above. Without a target the 1 just written stands.
            if (target != nullptr) full(e.Area, uowState(target));
        }
    }
}

// Turns a class mask into a class number, counting from 1. Later bits overwrite earlier ones, so
// the highest set bit decides: 0x4 gives 3, 0x5 also gives 3, and 0 gives 0.
uint32_t classOfMask(uint32_t mask) {
    uint32_t n = 0;
    for (uint32_t bit = 0; bit < 32; ++bit)
        if ((mask & (1u << bit)) != 0) n = bit + 1;
    return n;
}

// Second pass: gathered values and fixed answers; the definition's options are left for the third pass.
void writeTaskValues(PincaOptions *opts, const Gathered &g, uint32_t taskNumber) {
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        void *area = opts->ArgList[i].Area;
        switch (opts->ArgList[i].Number) {
        // These numbers are listed so that they do not fall into the default and abend. TASK is
        // the command's input, priority and unit-of-work state were written by gather, and the
        // others belong to writeDefinitionValues. An option added to the third pass must be added
        // here too.
        case Q_TASK:
        case Q_PRIORITY:
        case Q_UOWSTATE:
        case Q_DTIMEOUT:
        case Q_DUMPING:
        case Q_PROGRAM:
        case Q_PURGEABILITY:
        case Q_REMOTENAME:
        case Q_REMOTESYSTEM:
        case Q_RESSEC:
        case Q_ROUTING:
        case Q_RUNAWAY:
        case Q_TRANCLASS:
        case Q_TRANPRIORITY:
        case Q_TRPROF:
        case Q_TWASIZE:
            break;
        case Q_TCLASS:
            full(area, g.TClass);
            break;
        case Q_TRANSACTION:
            text(opts, area, g.TranId, 4);
            break;
        case Q_FACILITY:
            text(opts, area, g.Facility, 4);
            break;
        case Q_FACILITYTYPE:
            full(area, g.FacilityType);
            break;
        case Q_RUNSTATUS:
            full(area, g.RunStatus);
            break;
        case Q_STARTCODE:
            text(opts, area, g.StartCode, 2);
            break;
        case Q_USERID:
            text(opts, area, g.UserId, 8);
            break;
        case Q_PROCESSID:
            full(area, g.ProcessId);
            break;
        case Q_CMDSEC:
            full(area, 205);
            break;
        case Q_DTB:
            full(area, 192);
            break;
        case Q_ISOLATEST:
            full(area, 658);
            break;
        case Q_PROFILE:
        case Q_SUSPENDTYPE:
        case Q_SUSPENDVALUE:
            text(opts, area, "", 8);
            break;
        case Q_RECUNITID: {
            char digits[16];
            // The recovery unit is named after the task number, zero-filled to eight digits: task
            // 42 gives "00000042".
            std::snprintf(digits, sizeof digits, "%08u", taskNumber);
            text(opts, area, digits, 8);
            break;
        }
        case Q_RTIMEOUT:
        case Q_SUSPENDTIME:
            full(area, 0);
            break;
        case Q_SCRNSIZE:
            full(area, 198);
            break;
        case Q_STORAGECLEAR:
            full(area, 641);
            break;
        case Q_TASKDATAKEY:
            full(area, 379);
            break;
        case Q_TASKDATALOC:
            full(area, 158);
            break;
        case Q_TRACING:
            full(area, 176);
            break;
        case Q_CURRENTPROG:
            text(opts, area, g.CurrentProg, 8);
            break;
        default:
            SUPER_ABEND_TASK("opts->ArgList[i].Number is an INQUIRE TASK option", KOVA_COMP_TA, INQ_MSN + 2,
                             "Illegal opcode = [%d]", int(opts->ArgList[i].Number));
        }
    }
}

// Third pass: the transaction definition's values.
void writeDefinitionValues(PincaOptions *opts, const RegTR_IEntry &def) {
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    // Decides whether the remote name and system are reported; for a system id that is not remote
    // both options return blank text, whatever the definition holds.
    const bool remote = RegRE_IsRemoteSysId(def.RemoteSysId) != 0;
    for (int16_t i = 0; i < opts->ListCount; ++i) {
        void *area = opts->ArgList[i].Area;
        switch (opts->ArgList[i].Number) {
        case Q_DTIMEOUT:
            full(area, def.Timeout);
            break;
        case Q_DUMPING:
            full(area, def.TransDump != 0 ? 186 : 187);
            break;
        case Q_PROGRAM:
            text(opts, area, Name<8>(def.ProgName).s, 8);
            break;
        case Q_PURGEABILITY:
            full(area, def.Purgeability);
            break;
        case Q_REMOTENAME:
            text(opts, area, remote ? Name<4>(def.RemoteName).s : "", 4);
            break;
        case Q_REMOTESYSTEM:
            text(opts, area, remote ? Name<4>(def.RemoteSysId).s : "", 4);
            break;
        case Q_RESSEC:
            full(area, def.RSLCheck == 2 ? 202 : 203);
            break;
        case Q_ROUTING:
            full(area, def.Dynamic != 0 ? 178 : 179);
            break;
        case Q_RUNAWAY:
            // A limit of 0 in the definition means that the region's own limit is reported
            // instead.
            full(area, def.MaxTaskCPU != 0 ? def.MaxTaskCPU : region->MaxTaskCPU);
            break;
        case Q_TRANCLASS: {
            char name[32];
            // A mask of 0x4 gives class 3 and so the name KJWTCL03; an empty mask gives KJWTCL00.
            std::snprintf(name, sizeof name, "KJWTCL%02u", classOfMask(def.TClass));
            text(opts, area, name, 8);
            break;
        }
        case Q_TRANPRIORITY:
            full(area, def.Priority);
            break;
        case Q_TRPROF:
            text(opts, area,
                 def.SNAModeName[0] != '\0' && def.SNAModeName[0] != ' ' ? Name<9>(def.SNAModeName).s : "",
                 9);
            break;
        case Q_TWASIZE:
            half(area, uint16_t(def.TWASize));
            break;
        // Options answered by the earlier passes arrive here as well and are skipped; unknown
        // numbers were already caught in the second pass.
        default:
            break;
        }
    }
}

} // namespace

// Entry point of the command. The scheduler's list must be freed on the normal way out and before
// the second look-up, and the target's mutex must be released before the later passes.
KOVA_EXPORT uint32_t TasTA_InquireTask(PincaOptions *opts) {
    INFTR_ENTRY(KOVA_COMP_TA, "()");
    int16_t at = 0;
    while (at < opts->ListCount && opts->ArgList[at].Number != Q_TASK)
        ++at;
    if (at == opts->ListCount)
        SUPER_ABEND_TASK(
            "((Loop < Args->AgCount) && (Args->Aggregate[Loop].AgCode.OpCode == PINCA_OPCODE_TASK))",
            KOVA_COMP_TA, INQ_MSN + 3, "Task opcode not found");
    const uint32_t n = uint32_t(opts->ArgList[at].Value);
    ConTS_TaskList *list = nullptr;
    // Zero has to be refused before the call, because ConTS_ListTasks takes 0 as a request for the
    // whole list, and Entries[0] would then describe some unrelated task.
    if (n == 0 || ConTS_ListTasks(n, &list) != 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TASKIDERR));
    // An area found with this key comes back with its TCAMutex held, which is why the unlock below
    // depends on tca not being null.
    TCA *tca = TasTA_FindTCA(n, TASTA_KEY_TASK_LOCKED);
    if (tca == nullptr) {
        // It may have ended, or moved from the wait queue to a server, since the first look-up.
        ConTS_FreeTaskList(list);
        if (ConTS_ListTasks(n, &list) != 0) INFTR_RETURN_RC(TasTA_RaiseCondition(KOVA_RESP_TASKIDERR));
    }
    Gathered g;
    gather(opts, tca, list->Entries[0], g);
    // Released before the program's areas are filled and the definition is read, so that neither
    // keeps the target's mutex busy.
    if (tca != nullptr) SupPR_MutexUnlockFP(&tca->TCAMutex);
    writeTaskValues(opts, g, n);
    RegTR_IEntry def;
    // Looks up the definition by the id that TRANSACTION reports, so both describe the same
    // transaction. If the look-up fails, the definition's options are left unwritten and the
    // command still ends with QMV_OK.
    if (RegTR_GetRun(g.TranId, &def) == QMV_OK) writeDefinitionValues(opts, def);
    ConTS_FreeTaskList(list);
    INFTR_RETURN_RC(QMV_OK);
}
