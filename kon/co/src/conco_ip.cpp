// Start-up of every region process but the main one: it maps both pools at the addresses the main region
// process chose, checks that the region control area has this build's layout, builds its task control area
// with both responders and takes over the process record its parent left on the control section's list.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "inf/du/infdu.h"
#include "inf/tr/inftr.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_traceback.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

enum : uint32_t {
    SERVICE_PROCESS_STARTED = 0x40,
};

// The service class each process type reports to the main process's service thread; 0 for none.
uint32_t serviceClass(int32_t type) {
    static const uint32_t classes[] = {0, 10, 5, 2, 3, 12, 4, 6, 11, 13, 10001, 15, 14, 16, 0};
    return type >= 0 && type < 15 ? classes[type] : 0;
}

// The signals every process but the main one answers: 15 is ignored, and 25 (the operator's snapshot
// request, SIGUSR2) shows the mutex and task chains when KOVA_SNAP_MUTEX_TCA is set.
const TasTA_SignalRow *signalTable() {
    static TasTA_SignalRow rows[4];
    const uint32_t ignore = KovaFT_TokenOf(ConCO_SigIgnore);
    rows[0] = {15, ignore};
    rows[1] = {15, ignore};
    rows[2] = {25, ignore};
    rows[3] = {0, 0};
    return rows;
}

uint32_t refuseNames(uint32_t rc, const char *region) {
    switch (rc) {
    case 0x1C200009u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010103E, 60, region);
        return CONCO_RC_JOIN_FAILED;
    case 0x1C200001u:
    case 0x1C200013u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010085E, 61);
        return CONCO_RC_JOIN_FAILED;
    case 0x1C200002u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010086E, 62, region);
        return CONCO_RC_JOIN_FAILED;
    default:
        SUPER_HALT_REGION_U5701("(rc == 0)", KOVA_COMP_CO, 63,
                                "Unexpected response initialising region names");
        return CONCO_RC_JOIN_FAILED;
    }
}

// The link that names process pid's record on the list, or null when it has none; the caller holds
// ProcessRecordMutex.
RegionPtr<ConCO_ProcessRecord> *recordLink(ConCO_RCA *control, uint32_t pid) {
    for (RegionPtr<ConCO_ProcessRecord> *link = &control->ProcessRecordList; link->get() != nullptr;
         link = &link->get()->Next)
        if (link->get()->ProcessId == pid) return link;
    return nullptr;
}

// Whether this process may go on to build its task control area: a process its parent left no record for
// is refused (message 0x02838111) before it has put anything in region memory, since nothing would take a
// refused process's task control area off the chain again. A bound process whose listener started it by
// other means (withoutRecord 1) needs none.
bool mayJoin(int32_t withoutRecord = 0) {
    if (withoutRecord != 0) return true;
    ConCO_RCA *control = ConCO_Control();
    const uint32_t pid = static_cast<uint32_t>(getpid());
    SupPR_MutexLockFP(&control->ProcessRecordMutex);
    const bool found = recordLink(control, pid) != nullptr;
    SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
    if (!found) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010068E, 64, static_cast<int>(pid));
    return found;
}

// Takes this process's record off the list (found by its process id) and keeps its handle. 0, or
// CONCO_RC_JOIN_FAILED after message 0x02838111 when there is none; a process that a listener started by
// other means has none, and then keeps its process id as its handle (withoutRecord 1).
uint32_t takeOverRecord(TCA *tca, int32_t withoutRecord = 0) {
    ConCO_RCA *control = ConCO_Control();
    SupPR_MutexLockFP(&control->ProcessRecordMutex);
    if (RegionPtr<ConCO_ProcessRecord> *link = recordLink(control, static_cast<uint32_t>(tca->ProcessId))) {
        ConCO_ProcessRecord *r = link->get();
        tca->DravHandle = r->ProcessHandle;
        *link = r->Next.get();
        --control->ProcessRecordCount;
        SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
        StoRE_RegionDeallocate(r, 1);
        return 0;
    }
    SupPR_MutexUnlockFP(&control->ProcessRecordMutex);
    if (withoutRecord != 0) {
        tca->DravHandle = static_cast<uint32_t>(tca->ProcessId);
        return 0;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010068E, 64, static_cast<int>(tca->ProcessId));
    return CONCO_RC_JOIN_FAILED;
}

void copyName(char (&field)[10], const char *name) {
    std::memset(field, 0, sizeof field);
    std::strncpy(field, name, sizeof field - 1); // a longer base name is cut to the field
}

// The common end of both start-ups once the pools are mapped: the memory key, a fresh dump state, the exit
// handlers and the task control area. 0, or CONCO_RC_JOIN_FAILED after
// message 0x02838111 (no record, mayJoin) or 0x0283A119; abends on a task control area of another size
// (A57A).
uint32_t buildTask(const char *name, int32_t memKey, uint32_t tag, int32_t processType,
                   int32_t withoutRecord = 0) {
    ConCO_MemKey = memKey;
    const uint32_t dumpSlot = InfDU_DumpWaitSlot();
    if (dumpSlot != 0xFFFFFFFFu) drav_ThreadSetData(dumpSlot, nullptr, 0);

    copyName(TasTA_MyTCA()->Perm.Control.ProcessName, name);
    // The region abend tells the processes apart by this name, and names the process that halts.
    std::snprintf(ConCO_ProcessName, sizeof ConCO_ProcessName, "%s", name);
    SupOS_SetHandler(0, ConCO_NormalHandler);
    SupOS_SetHandler(1, ConCO_ErrorHandler);
    if (!mayJoin(withoutRecord)) return CONCO_RC_JOIN_FAILED;
    if (TasTA_InitTask(tag, signalTable(), processType) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010070E, 68);
        return CONCO_RC_JOIN_FAILED;
    }
    TCA *tca = TasTA_TheTCA;
    if (tca->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA)))", KOVA_COMP_CO, 69,
                         "Mismatched TCA sizes");
    copyName(tca->Perm.Control.ProcessName, name);
    drav_MutexLock(&ConCO_AttachMutex);
    tca->Perm.Control.NumAttaches = 1;
    drav_MutexUnlock(&ConCO_AttachMutex);
    return 0;
}

void checkRCASize() {
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr))", KOVA_COMP_CO,
                                67, "Mismatched RCA sizes");
}

// The main process's id, from the region memory just mapped, and the watch on it, before this process takes
// any region mutex. An application server's crucial-lock accounting is set up first, while the process has
// one thread: after the watch's start it would hold up the server's start by tens of milliseconds.
void watchMainProcess(int32_t processType) {
    checkRCASize();
    ConCO_KovaPid = static_cast<int32_t>(ConCO_Control()->MainPid);
    if (processType == SUPPR_PROCESSTYPE_APPSERV) SupPR_CrucialSetUp();
    ConCO_WatchMainProcess();
}

// The bound process's own information block, made under its parent's when the listener left none. Null
// when neither exists or a block or listener id cannot be had; *hasParent says whether the parent's block
// is there. The caller holds the table mutex.
ConCO_PIB *ownBlock(uint32_t parentPid, int32_t *hasParent) {
    ConCO_PIB *parent = ConCO_FindPIB(parentPid, CONCO_PIB_BY_PID, nullptr);
    *hasParent = parent != nullptr ? 1 : 0;
    const uint32_t pid = static_cast<uint32_t>(getpid());
    if (ConCO_PIB *own = ConCO_FindPIB(pid, CONCO_PIB_BY_PID, nullptr)) return own;
    if (parent == nullptr) return nullptr;
    void *p = nullptr;
    if (StoRE_RegionAllocate(sizeof(ConCO_PIB), "QMV10PIB", KOVA_COMP_CO, &p) != QMV_OK || p == nullptr)
        return nullptr;
    auto *pib = static_cast<ConCO_PIB *>(std::memset(p, 0, sizeof(ConCO_PIB)));
    if (TasLU_CreateUniqListenerId(&pib->ListenerId) != 0) {
        StoRE_RegionDeallocate(pib, 1);
        return nullptr;
    }
    pib->ProcessId = pid;
    SupPR_CondInit(&pib->Ready);
    SupPR_MutexInit(&pib->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ConCO_PIB::MutexSignature);
    std::strncpy(pib->ProgramName, ConCO_ProcessName, sizeof pib->ProgramName - 1);
    ConCO_AddPIBToTable(pib, parent, 1);
    return pib;
}

} // namespace

KOVA_EXPORT uint32_t ConCO_InitialiseProcess(const char *memKeyText, const char *programPath,
                                             int32_t processType, const char *regionName, int32_t identity,
                                             const char *tagText, void *rcaAddress,
                                             const uint32_t *taskSharedBase) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%s, %d, %d)", programPath != nullptr ? programPath : "", processType,
                identity);
    const char *name = ConCO_BaseName(programPath);
    // An attach that fails halts before the task is built: its lines name the process all the same.
    std::snprintf(ConCO_ProcessName, sizeof ConCO_ProcessName, "%s", name);
    SupOS_LoadSymbolEngine();
    SupOS_SetUnhandledExceptionFilter(SupOS_UnhandledExceptionFilter);

    // The region control area is the region pool's user area: the pool itself begins 4 bytes before it.
    ConCO_RCAptr = static_cast<RCA *>(rcaAddress);
    ConCO_RegionPoolBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rcaAddress)) - 4;
    ConCO_TaskSharedPoolBase = taskSharedBase != nullptr ? *taskSharedBase : ConCO_TaskSharedPoolBase;
    ConCO_ControlReady = ConCO_LockFileFlag = ConCO_RegionValidFlag = 1;
    TasTA_MyTCA()->AppSrvId = identity;
    SupOS_IcnvInitProcess();

    const uint32_t names = SupPR_InitNames(regionName);
    if (names != 0) INFTR_RETURN_RC(refuseNames(names, regionName != nullptr ? regionName : ""));
    if (const uint32_t cls = serviceClass(processType))
        SupOS_PostThreadMessage(SERVICE_PROCESS_STARTED, static_cast<uint64_t>(getpid()),
                                (uint64_t(cls) << 16) + (uint32_t(identity) & 0xFFFF));
    const uint32_t tag = tagText != nullptr ? static_cast<uint32_t>(std::atoi(tagText)) : 0;
    const int32_t memKey = memKeyText != nullptr ? std::atoi(memKeyText) : -1;

    drav_MutexInit(&ConCO_AttachMutex);
    ConCO_MemAttached = 1;
    int32_t error = 0;
    const uint32_t opened = StoRE_OpenPools(
        rcaAddress, memKey, reinterpret_cast<void *>(uintptr_t(ConCO_TaskSharedPoolBase)), &error);
    if (opened == STORE_EATTACH) {
        ConCO_AttachFailed();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010064E, 65, static_cast<int>(error));
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 66, "U1002", SUPER_HALT_REGION,
                           "Failed to attach region/task shared memory");
    }
    watchMainProcess(processType);

    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def != nullptr && def->SafetyLevel == REGRE_SAFETY_NONE) ConCO_PermAttached = 1;
    if (processType == SUPPR_PROCESSTYPE_APPSERV) {
        // Region code then brackets application code with the share lock; the counted attach of other
        // processes would gain one attach per program run and halt the region once its count wraps.
        ConCO_ProcIsAppServer = 1;
        SupPR_MemUpcallParameter.Attached = 1;
        if (ConCO_PermAttached != 1) {
            SupPR_ShareLockInit(&SupPR_MemoryShareLock);
            SupPR_ShareLockLock(&SupPR_MemoryShareLock, SUPPR_SHARELOCK_ATTACH);
        }
    }
    if (buildTask(name, memKey, tag, processType) != 0) INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    INFTR_RETURN_RC(takeOverRecord(TasTA_TheTCA));
}

KOVA_EXPORT uint32_t ConCO_BindNewProcess(const char *bindString, const char *programPath) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%s)", programPath != nullptr ? programPath : "");
    const char *name = ConCO_BaseName(programPath);
    ConCO_BindHandle bind;
    const char *region = nullptr;
    if (ConCO_DecodeBindString(bindString, &bind, &region) != 0) INFTR_RETURN_RC(CONCO_RC_BAD_BIND);

    SupOS_InstallSignalConverter();
    std::memset(ConCO_ProcessName, 0, sizeof ConCO_ProcessName);
    std::strncpy(ConCO_ProcessName, name, 8);
    void *rcaAddress = reinterpret_cast<void *>(uintptr_t(bind.RCAAddress));
    ConCO_RCAptr = static_cast<RCA *>(rcaAddress);
    ConCO_RegionPoolBase = bind.RCAAddress - 4;
    ConCO_TaskSharedPoolBase = bind.TaskSharedBase;
    if (SupER_SetLocale(SUPER_LOCALE_DEFAULT, nullptr) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010123E, 70, ConCO_ProcessName);
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 71, "U1004", SUPER_HALT_REGION,
                           "Failed to setlocale/open catalogue");
    }
    // The pools' shared-memory objects are named for the region: the names come first.
    const uint32_t names = SupPR_InitNames(region);
    if (names != 0) INFTR_RETURN_RC(refuseNames(names, region));
    ConCO_ControlReady = ConCO_LockFileFlag = ConCO_RegionValidFlag = 1;
    drav_MutexInit(&ConCO_AttachMutex);
    ConCO_MemAttached = 1;
    int32_t error = 0;
    if (StoRE_OpenPools(rcaAddress, bind.MemKey, reinterpret_cast<void *>(uintptr_t(bind.TaskSharedBase)),
                        &error) == STORE_EATTACH)
        INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    watchMainProcess(bind.ProcessType);

    ConCO_PIBTable *table = ConCO_ListenerTable();
    if (table == nullptr) INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    SupPR_MutexLockFP(&table->Mutex);
    int32_t hasParent = 0;
    ConCO_PIB *pib = ownBlock(bind.ParentPid, &hasParent);
    SupPR_MutexUnlockFP(&table->Mutex);
    if (pib == nullptr) INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    const int32_t identity = static_cast<int32_t>(pib->ListenerId);
    TasTA_MyTCA()->AppSrvId = identity;

    SupOS_PostThreadMessage(SERVICE_PROCESS_STARTED, static_cast<uint64_t>(getpid()),
                            0xF0000u + (uint32_t(identity) & 0xFFFF));
    ConCO_PermAttached = 1; // a bound process never detaches region memory
    if (buildTask(name, bind.MemKey, 0, bind.ProcessType, hasParent) != 0)
        INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    INFTR_RETURN_RC(takeOverRecord(TasTA_TheTCA, hasParent));
}
