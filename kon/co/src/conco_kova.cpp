// The children of the main region process: the log daemon, listener manager, application manager, RPC
// listener and interval-control process, started in that order with the reaper that halts the region when
// one of them dies while it starts or runs; the six-party start-up barrier; the start-up transactions; the
// region state file "region.Dynamicinfo" and the start-up environment file.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "com/su/comsu.h"
#include "com/tr/comtr.h"
#include "dam/td/damtd.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

int32_t ConCO_AppManagerPid = 0;

namespace conco_kova {

enum : uint32_t {
    START_RESULT_PENDING = 0x05200013u,
    SERVICE_REGION_UP = 66,
};

struct Child {
    const char *program;
    uint32_t identity;
    bool listenerPool;
    const char *abend;
    const char *failure;
    uint32_t failureMessage;
    const char *inUse;
};
const Child kChildren[] = {
    {"kovald", CONCO_KOVALD_ID, false, "U1019", "Failed to create Log daemon", 0x02835105u,
     "Unique server identity CONCO_KOVALD_ID already in-use"},
    {"kovalm", CONCO_KOVALM_ID, true, "U1020", "Failed to create Listener Manager", 0x028902A5u,
     "Unique listener identity CONCO_KOVALM_ID already in-use"},
    {"kovaam", CONCO_KOVAAM_ID, false, "U1021", "Failed to create Application Manager", 0x0283710Du,
     "Unique server identity CONCO_KOVAAM_ID already in-use"},
    {"kovarl", CONCO_KOVARL_ID, false, "U1021", "Failed to create RPC Listener", 0x0283710Du,
     "Unique server identity CONCO_KOVARL_ID already in-use"},
    {"kovaic", CONCO_KOVAHB_ID, false, "U1014", "Failed to create heartbeat process", 0x0283B11Du,
     "Unique server identity CONCO_KOVAHB_ID already in-use"},
};
constexpr int kChildCount = 5;

// The children table of the main process: the toolkit's handle of each child, in start order.
struct ChildEntry {
    uint32_t handle;
    const char *program;
};
ChildEntry childTable[kChildCount];

const char *childName(uint32_t handle) {
    for (const ChildEntry &e : childTable)
        if (e.program != nullptr && e.handle == handle) return e.program;
    return "????";
}

void startChild(int index) {
    const Child &c = kChildren[index];
    const uint32_t reserved =
        c.listenerPool ? TasLU_ReserveUniqListenerId(c.identity) : TasLU_ReserveUniqControlId(c.identity);
    if (reserved != 0) SUPER_HALT_REGION_U5701("(rc == 0)", KOVA_COMP_CO, 200, "%s", c.inUse);
    childTable[index].program = c.program;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010136I, 201, c.program);
    uint32_t pid = 0;
    if (ConCO_StartRegionProgram(c.program, c.identity, &childTable[index].handle, &pid) != 0) {
        SupER_Log(SUPER_CONSOLE, c.failureMessage, 202);
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 203, c.abend, SUPER_HALT_REGION, "%s", c.failure);
    }
    if (c.identity == CONCO_KOVAAM_ID) ConCO_AppManagerPid = static_cast<int32_t>(pid);
}

// Runs a start-up transaction synchronously; it clears StartTranResult when it has done its work.
void runStartTransaction(const char *tran, const char *user, const char *abend) {
    ConCO_RCA *c = ConCO_Control();
    c->StartTranResult = START_RESULT_PENDING;
    const char reqId[8] = {};
    if (ConTS_ScheduleTran("", user, tran, tran, reqId, "", "", nullptr, 1, 300) != 0) {
        if (ConCO_HaltUnderWay()) ConCO_LeaveToHalt();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010073E, 204, tran);
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 205, abend, SUPER_HALT_REGION, "Failed to start %s",
                           tran);
    }
    if (c->StartTranResult != 0 && ConCO_HaltUnderWay()) ConCO_LeaveToHalt();
    if (c->StartTranResult != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010093E, 206, tran);
        SUPER_FAIL_CONSOLE("(StartTranResult == 0)", KOVA_COMP_CO, 207, abend, SUPER_HALT_REGION, "%s failed",
                           tran);
    }
}

void writeEnvironmentFile() {
    char path[CONCO_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/%s.env", SupPR_GetNames(SUPPR_NAME_REGION_DIR),
                  SupPR_GetNames(SUPPR_NAME_REGION));
    // It holds the whole environment: owner-only, never through a link or into another user's file.
    unlink(path);
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE *f = fdopen(fd, "w");
    if (f == nullptr) {
        close(fd);
        return;
    }
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32], host[257] = {};
    strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    gethostname(host, 256);
    std::fprintf(f, "\nTIMESTAMP : %s \nREGION    : %s \nHOSTNAME  : %s \n\n", stamp,
                 SupPR_GetNames(SUPPR_NAME_REGION), host);
    std::fprintf(f, "\nKOVA STARTUP ENVIRONMENT: \n");
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        // A password in the environment (PGPASSWORD) stays out of the region's files: its readers take a
        // password file (PGPASSFILE) instead.
        const char *equals = std::strchr(*e, '=');
        const std::string name(*e, equals != nullptr ? size_t(equals - *e) : std::strlen(*e));
        if (name.find("PASSWORD") != std::string::npos) continue;
        std::fprintf(f, "\n%s", *e);
    }
    std::fclose(f);
}

void wakeShutdownWaiters() {
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&c->ShutdownRequestMutex);
    SupPR_DoCondWakeup(&c->ShutdownRequestCond, 1, 1);
    SupPR_MutexUnlockFP(&c->ShutdownRequestMutex);
}

// clang-format off
void reapChildren(void *) {
    SupOS_InstallSignalConverter();
    drav_SetCancel(0, nullptr);
    TRY
        for (;;) {
            uint32_t handle = 0;
            int32_t exitCode = 0;
            if (ConCO_WaitForChild(&handle, &exitCode) != 0) break;
            drav_MutexLock(&ConCO_ReapMutex);
            drav_MutexUnlock(&ConCO_ReapMutex);
            const int32_t lastSignal = exitCode > 128 ? exitCode - 128 : -1;
            drav_MutexLock(&ConCO_AttachMutex);
            const bool attached = ConCO_MemAttached != 0;
            drav_MutexUnlock(&ConCO_AttachMutex);
            if (!attached) break;
            const char *name = childName(handle);
            if (std::strcmp(name, "kovald") == 0) ConCO_Control()->LogDaemonUp = 0;
            const uint32_t state = ConCO_RCAptr->Perm.RegionState;
            // A child that ends while the region halts ends with it.
            if ((state == CONCO_STATE_STARTING || state == CONCO_STATE_RUNNING) && !ConCO_HaltUnderWay()) {
                SupOS_CheckForCORE(name, static_cast<int32_t>(handle));
                // A child without region memory could not mark the halt itself: its cause goes first.
                if (exitCode == CONCO_EXIT_NO_MEMORY) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010097E, 202, name);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV010098E, 208, name);
                SUPER_FAIL_CONSOLE("(no child process ends while the region starts or runs)", KOVA_COMP_CO, 209,
                                   "U1015", SUPER_HALT_REGION,
                                   "A child of the kova process died, pid = %ld, ExitValue = %ld, Last Signal "
                                   "Received = %d",
                                   static_cast<long>(handle), static_cast<long>(exitCode),
                                   static_cast<int>(lastSignal));
            }
        }
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &suppr_e_region_error)) RERAISE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 210, SupPR_ExceptionToString(THIS_CATCH));
        ConCO_CauseRegionShutdown();
    ENDTRY
}
// clang-format on

} // namespace conco_kova

using namespace conco_kova;

uint32_t ConCO_StartRegionProgram(const char *program, uint32_t identity, uint32_t *handle, uint32_t *pid) {
    char path[CONCO_PATH_SIZE], key[16], id[16];
    std::snprintf(path, sizeof path, "%s/%s", SupPR_GetNames(SUPPR_NAME_INSTALL_BIN), program);
    std::snprintf(key, sizeof key, "%d", static_cast<int>(ConCO_MemKey));
    std::snprintf(id, sizeof id, "%u", static_cast<unsigned>(identity));
    char trace[] = ""; // the master trace area is region-wide: children read their options there
    char *argv[] = {const_cast<char *>(program),
                    const_cast<char *>(SupPR_GetNames(SUPPR_NAME_REGION)),
                    key,
                    id,
                    nullptr, // the region control area's address, written by ConCO_CreateProcess
                    reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)),
                    trace,
                    nullptr};
    return ConCO_CreateProcess(path, argv, handle, pid);
}

drav_status_t ConCO_WaitForChild(uint32_t *handle, int32_t *exitCode, void (*eachSlice)()) {
    for (;;) {
        // In slices: a wait covers only the children that exist when it begins.
        const drav_Time slice = {1, 0};
        const drav_status_t st = drav_WaitForAnyChild(&slice, handle, exitCode);
        if (st == DRAV_STATUS_TIMED_OUT) {
            if (eachSlice != nullptr) eachSlice();
            continue;
        }
        if (st != DRAV_STATUS_NO_CHILD) return st;
        // No child of the toolkit's left (yet): look again shortly, not in a busy loop.
        const drav_Time pause = {0, 100000};
        drav_ThreadSleep(&pause);
    }
}

KOVA_EXPORT void ConCO_Synchronize(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&c->SyncMutex);
    if (++c->SyncCount >= 6) {
        SupPR_DoCondWakeup(&c->SyncCond, 1, 1);
    } else {
        // The count only grows: a wake-up that comes before the wait is seen by the test.
        while (c->SyncCount < 6)
            SupPR_CondTimedWait(&c->SyncCond, &c->SyncMutex, SUPPR_COND_NO_LIMIT);
    }
    SupPR_MutexUnlockFP(&c->SyncMutex);
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConCO_StoreRegionDynamicInfo(uint32_t state, int32_t removeFirst) {
    char path[CONCO_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/region.Dynamicinfo", SupPR_GetNames(SUPPR_NAME_REGION_DIR));
    if (removeFirst == 1) unlink(path);
    int fd;
    do
        fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010146E, 211, path, SupPR_GetNames(SUPPR_NAME_REGION));
        return;
    }
    const uint8_t bytes[4] = {uint8_t(state), uint8_t(state >> 8), uint8_t(state >> 16),
                              uint8_t(state >> 24)};
    if (pwrite(fd, bytes, 4, 0) != 4) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010181E, 212, path, errno);
    close(fd);
}

KOVA_EXPORT void ConCO_RemoveRegionDynamicInfo(void) {
    char path[CONCO_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/region.Dynamicinfo", SupPR_GetNames(SUPPR_NAME_REGION_DIR));
    unlink(path);
}

KOVA_EXPORT uint32_t ConCO_GetRegionState(void) {
    switch (ConCO_RCAptr->Perm.RegionState) {
    case CONCO_STATE_RUNNING:
        return 1;
    case CONCO_STATE_IMMEDIATE_SHUTDOWN:
    case CONCO_STATE_NORMAL_SHUTDOWN:
    case CONCO_STATE_SECOND_SHUTDOWN:
        return 3;
    default:
        return 0;
    }
}

KOVA_EXPORT void ConCO_WaitForShutdownRequest(void) {
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&c->ShutdownRequestMutex);
    while (ConCO_RCAptr->Perm.RegionState == CONCO_STATE_RUNNING)
        SupPR_CondTimedWait(&c->ShutdownRequestCond, &c->ShutdownRequestMutex, 1);
    SupPR_MutexUnlockFP(&c->ShutdownRequestMutex);
}

// clang-format off
KOVA_EXPORT uint32_t ConCO_CreateKovaChildren(uint32_t taskSharedBase) {
    INFTR_ENTRY(KOVA_COMP_CO, "(0x%08" PRIX32 ")", taskSharedBase);
    TRY
        SupOS_InstallSignalConverter(); // program checks in this thread become exceptions
        ConCO_TaskSharedPoolBase = taskSharedBase;
        drav_SetCancel(0, nullptr);
        ConCO_RCA *c = ConCO_Control();
        SupPR_MutexLockFP(&c->ShutdownRequestMutex);
        SupPR_MutexUnlockFP(&c->ShutdownRequestMutex);
        std::memset(childTable, 0, sizeof childTable);
        for (int i = 0; i < kChildCount; ++i) {
            startChild(i);
            if (i == 0) {
                drav_Thread reaper = 0;
                const drav_status_t st = drav_ThreadCreate(reapChildren, nullptr, 0, 0, &reaper);
                if (st != 0) {
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010053E, 213);
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 214, SupER_OmbrixStatusToString(st));
                    SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 215, "U1012", SUPER_HALT_REGION,
                                       "Failed to create ConCO_WaitForKovaChildren thread");
                }
            }
        }
        ConCO_Synchronize();
        INFTR_EVENT(KOVA_COMP_CO, 10, 0, nullptr);

        runStartTransaction("CAIN", "", "U1029");
        DamTD_Enable();
        runStartTransaction("CRAB", ConCO_RCAptr->Perm.RegionRecord->DefaultUserId, "U1031");
        const uint16_t interval = ConCO_RCAptr->Perm.RegionRecord->IntrospectInterval;
        if (interval > 0 && ConTI_RequestRun("CLAM", nullptr, nullptr, 0, interval, 0, 2, nullptr) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010049E, 216);
            SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 217, "U1009", SUPER_HALT_REGION,
                               "Unable to schedule first CLAM.");
        }

        // The collector link pings for up to seconds: an operator's request meanwhile must not wait on the
        // state's lock.
        InfEV_InitCMBT();
        SupPR_MutexLockFP(&c->StateMutex);
        drav_GetTime(&c->StartTime);
        ComTR_InitCFTS();
        ConTI_InitCICE();
        ConCO_SyncWithListeners();
        ComSU_InitCGWY();
        const uint8_t completed = CONCO_REST_COMPLETED;
        ConCO_RestWrite(CONCO_REST_MODULE, &completed, 1);

        const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
        // The operator's request takes the region state's lock before this one: the state changes under
        // both, so a request that comes now is either pending here or finds the region running.
        SupPR_MutexUnlockFP(&c->StateMutex);
        SupPR_MutexLockFP(&ConCO_RCAptr->Perm.RegionStateMutex);
        SupPR_MutexLockFP(&c->StateMutex);
        const uint32_t pending = c->PendingState;
        ConCO_RCAptr->Perm.RegionState = pending; // running, or the shutdown asked for
        if (pending == CONCO_STATE_RUNNING) ConCO_StoreRegionDynamicInfo(CONCO_STATE_RUNNING, 0);
        SupPR_MutexUnlockFP(&c->StateMutex);
        SupPR_MutexUnlockFP(&ConCO_RCAptr->Perm.RegionStateMutex);
        if (pending != CONCO_STATE_RUNNING) {
            // A shutdown was asked for while the region started: it never passes through running.
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010020I, 218);
            INFTR_EVENT(KOVA_COMP_CO, 11, 0, nullptr);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010129I, 219, region);
            wakeShutdownWaiters();
            INFTR_RETURN_RC(0);
        }
        ConCO_RCAptr->Perm.StartupComplete = 1;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010020I, 220);
        writeEnvironmentFile();
        INFTR_EVENT(KOVA_COMP_CO, 11, 0, nullptr);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010129I, 221, region);
        ConCO_StarterRegionRuns();
        SupOS_PostThreadMessage(SERVICE_REGION_UP, 0, 0);
        ConTI_HBWakeup(1);
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &suppr_e_region_error)) RERAISE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 222, SupPR_ExceptionToString(THIS_CATCH));
        ConCO_CauseRegionShutdown();
    ENDTRY
    INFTR_RETURN_RC(0);
}
// clang-format on
