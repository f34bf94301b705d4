// The application manager's pool of servers: starts in paced bursts (one short-lived thread per server),
// one reaper that cleans up after every server that ends and replaces it (a recovery server under the same
// id when work was in flight), and the end of the pool at shutdown. A process other than the application
// manager (the log daemon at a warm start) that starts recovery servers reaps them with a reaper of its own:
// only a parent can wait for its children.
#include "kon/co/conco.h"
#include "kon/co/src/conco_int.h"

#include "com/cb/comcb.h"
#include "com/ip/comip.h"
#include "com/ol/comol.h"
#include "com/rl/comrl.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "kon/ts/conts.h"
#include "pin/cb/pincb.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sup/er/super.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_switch.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <set>
#include <cstring>

namespace conco_cam {

RegRE_IEntry *definition() {
    return ConCO_RCAptr->Perm.RegionRecord.get();
}

void addServers(int32_t delta) {
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&c->ServerMutex);
    c->ServerCount = uint32_t(int32_t(c->ServerCount) + delta);
    SupPR_MutexUnlockFP(&c->ServerMutex);
}

void sleepSeconds(int32_t seconds, int32_t nanoseconds = 0) {
    const drav_Time pause = {seconds, nanoseconds / 1000};
    drav_ThreadSleep(&pause);
}

// Starts the server process for appSrvId. 0 or CONCO_RC_CREATE_FAILED.
uint32_t startServerProcess(uint32_t appSrvId, uint32_t *pid) {
    uint32_t handle = 0;
    return ConCO_StartRegionProgram("kovaas", appSrvId, &handle, pid);
}

void reapServers(void *);

// This process's reaper, and (outside the application manager) how many of its own servers still run;
// both guarded by ServerMutex. In the application manager AMReaperActive mirrors the flag for the dumps
// and for shutdown, and the pool's ServerCount says when the reaper ends.
uint32_t reaperActive = 0;
uint32_t ownServers = 0;

bool inAppManager() {
    const TCA *me = TasTA_MyTCA();
    return me != nullptr && me->ProcessType == SUPPR_PROCESSTYPE_APPMAN;
}

void setReaperActive(ConCO_RCA *c, uint32_t value) {
    reaperActive = value;
    if (inAppManager()) c->AMReaperActive = value;
}

// Starts this process's reaper unless one runs: the test and the setting of the flag are one step under
// ServerMutex, so two server starts never make two reapers.
void ensureReaper(const char *failure) {
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&c->ServerMutex);
    const bool start = reaperActive == 0;
    if (start) setReaperActive(c, 1);
    SupPR_MutexUnlockFP(&c->ServerMutex);
    if (!start) return;
    drav_Thread thread = 0;
    const drav_status_t st = drav_ThreadCreate(reapServers, nullptr, 0, 0, &thread);
    if (st != 0) {
        SupPR_MutexLockFP(&c->ServerMutex);
        setReaperActive(c, 0);
        SupPR_MutexUnlockFP(&c->ServerMutex);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010053E, 300);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 301, SupER_OmbrixStatusToString(st));
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 302, "U1012", SUPER_HALT_REGION, "%s", failure);
    }
}

// After one pass of the reaper: true while it has servers left to wait for. When it has none the flag is
// cleared in the same step, so a server started from now on starts a new reaper.
bool reaperGoesOn(ConCO_RCA *c, bool manager, uint32_t *count) {
    SupPR_MutexLockFP(&c->ServerMutex);
    *count = c->ServerCount;
    const bool more = manager ? *count != 0 : ownServers != 0;
    if (!more) setReaperActive(c, 0);
    SupPR_MutexUnlockFP(&c->ServerMutex);
    return more;
}

// clang-format off
void createServer(void *) {
    TRY
        uint32_t appSrvId = 0;
        if (TasLU_CreateUniqApplId(&appSrvId) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010018E, 303, "kovaas");
            SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 304, "U1027", SUPER_HALT_REGION,
                               "Failed obtain unique identity for an application server.");
        }
        uint32_t pid = 0;
        if (startServerProcess(appSrvId, &pid) != 0) {
            addServers(-1);
            TasLU_ReleaseUniqApplId(appSrvId);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010019W, 305);
        } else {
            ensureReaper("Failed to create thread to wait for AM children");
        }
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &suppr_e_region_error)) RERAISE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 306, SupPR_ExceptionToString(THIS_CATCH));
        ConCO_CauseRegionShutdown();
    ENDTRY
}
// clang-format on

// A server that ends uncleanly while the region starts is not replaced: one that fails in its own start
// would fail again for ever. The main process is asked once to end the region. A server that someone's
// force purge ended did not fail: it is replaced as while the region runs.
void haltWhileStarting() {
    static std::atomic<bool> asked{false};
    if (!asked.exchange(true)) ConCO_AskMainToEndRegion();
}

// Whether a halt asked for while the region starts is under way: no server is started then.
bool haltingWhileStarting(const ConCO_RCA *c) {
    return __atomic_load_n(&c->RegionHalt, __ATOMIC_SEQ_CST) != 0 &&
           ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING;
}

bool regionStartingOrRunning() {
    const uint32_t state = ConCO_RCAptr->Perm.RegionState;
    return state == CONCO_STATE_STARTING || state == CONCO_STATE_RUNNING;
}

uint32_t startRecoveryServer(uint32_t appSrvId, int32_t alreadyReserved, bool takesCountedPlace);

// The ids whose recovery server already died once in this process (only the reaper's thread uses it).
std::set<uint32_t> retriedRecoveries;

// A recovery that no server of this run completes: its block, its reserved id and its log keep the work.
void recoveryKept(uint32_t appSrvId) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010207W, 320, static_cast<int>(appSrvId));
}

// Hands the work of appSrvId to a recovery server (when start) and waits for the recoveries' reports,
// which end also when no recovery server that owes one runs. The checkpoint that follows is asked for only
// once this recovery is complete: before, it would drop the log records the recovery still needs. True
// when a recovery server took the dead server's place.
bool recover(uint32_t appSrvId, bool start) {
    bool replaced = false;
    if (start) {
        sleepSeconds(1);
        replaced = startRecoveryServer(appSrvId, 1, true) == 0;
    }
    TasLU_WaitLogRecords();
    TasLU_WaitActiveTransactions();
    if (TasLU_RecoveryStranded(appSrvId) == 0) {
        retriedRecoveries.erase(appSrvId);
        DamJO_NotifyLog(0, 0);
    } else if (!start) // a failed start has said so; a server that died is reaped and decided on next
        recoveryKept(appSrvId);
    return replaced;
}

// The clean-up after one server that ended; true when a recovery server took its place.
bool serverEnded(uint32_t handle, int32_t exitCode) {
    TCA *tca = TasTA_FindTCA(handle, TASTA_KEY_DRAVHANDLE);
    ConCO_DeadServerTCA = tca;
    // A recovery server that ended before its recovery was complete gets one successor while the region
    // runs: one that fails in its start-up again would fail for ever.
    const uint32_t unfinished = TasLU_RecoveryServerEnded(handle);
    const bool recoverAgain = unfinished == 0 || (ConCO_Control()->ShuttingDown != 1 &&
                                                  retriedRecoveries.insert(unfinished).second);
    if (tca != nullptr) {
        SupER_ConsoleMutexRelease(tca->AppSrvId);
        tca->TCAReady = 0;
        ConTS_ASTerminated(tca);
        ComOL_ASTerminated(tca);
        ComCB_TaskTerminated(tca);
        PinCB_ProcessCleanUp(tca);
    }
    const bool clean = exitCode == 0;
    const int32_t appSrvId = tca != nullptr ? tca->AppSrvId : unfinished != 0 ? int32_t(unfinished) : -1;
    const bool live = regionStartingOrRunning();
    const bool starting = ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING;
    if (live && !clean) {
        if (exitCode > 128)
            SupER_FormatDiag("Last signal received by child = %d", exitCode - 128);
        else
            SupER_FormatDiag("Child returned with exit value %d", exitCode);
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV010089E, 319, KOVA_COMP_CO,
                           0, 0, SUPER_DIAG_FORMATTED);
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010089E, 307, static_cast<int>(appSrvId));
        SupOS_CheckForCORE("kovaas", static_cast<int32_t>(handle));
        if (tca != nullptr) {
            SupPR_MutexCleanUp(tca->AppSrvId);
            DamJO_ASTerminated(tca);
        }
    } else if (live) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010048I, 308, static_cast<int>(appSrvId));
    }
    const bool halting = starting && !clean && (tca == nullptr || tca->PurgedByRequest == 0);
    if (halting) haltWhileStarting();
    bool replaced = false;
    if (tca != nullptr && std::strcmp(tca->Perm.Control.ProcessName, "kovaas") == 0) {
        DamTD_CleanUpLocks(tca);
        SupPR_MutexCleanUp(tca->AppSrvId);
        StoRE_QCCacheCleanUp(uint32_t(tca->ProcessId));    // its threads' cached cells go back to their pools
        StoRE_BlockCacheCleanUp(uint32_t(tca->ProcessId)); // and their cached region blocks to the pool
        ComIP_CleanUp(tca);
        ComSU_XPCleanUpProcess(uint32_t(tca->ProcessId)); // its sessions, waits and transport buffers
        ComRL_ProcessCleanup(tca);
        DamTS_CleanUpDeadTask(tca); // before the hand-over, which would give its unprepared queues away
        const bool inFlight = TasLU_WorkDoneBeforeExit(tca) != 0;
        if (inFlight || !clean) DamJO_ProcessExit(tca, 0);
        DamFI_CleanUpServer(uint32_t(tca->AppSrvId)); // before the switch frees the handles its FRTEs name
        if (FSSwitchTable == nullptr) TasLU_LoadFSSwitch();
        if (FSSwitchTable != nullptr && FSSwitchTable->CleanUpProcess != nullptr)
            FSSwitchTable->CleanUpProcess(tca);
        TasTA_TerminateProcess(tca, live && !clean ? 0 : 1);
        if ((inFlight || !clean || unfinished != 0) && !halting)
            replaced = recover(uint32_t(appSrvId), recoverAgain);
        else if (unfinished == 0)
            TasLU_ReleaseUniqApplId(uint32_t(appSrvId));
        else
            recoveryKept(unfinished);
    } else if (unfinished != 0) {
        // It died before it joined the region: its recovery is still to be made.
        if (halting)
            recoveryKept(unfinished);
        else
            replaced = recover(unfinished, recoverAgain);
    }
    if (!replaced) addServers(-1);
    ConCO_DeadServerTCA = nullptr;
    return replaced;
}

// The last server has ended during shutdown: so does the application manager.
[[noreturn]] void endAppManager() {
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(0);
}

// clang-format off
void reapServers(void *) {
    TRY
        SupOS_InstallSignalConverter(); // program checks in this thread become exceptions
        ConCO_RCA *c = ConCO_Control();
        const bool manager = inAppManager();
        for (bool more = true; more;) {
            uint32_t handle = 0;
            int32_t exitCode = 0;
            // In slices: a wait covers only the servers that exist when it begins.
            const drav_Time slice = {1, 0};
            const drav_status_t st = drav_WaitForAnyChild(&slice, &handle, &exitCode);
            if (st == DRAV_STATUS_TIMED_OUT) continue;
            bool clean = true;
            if (st == DRAV_STATUS_NO_CHILD) {
                // A start thread may not have made its process yet: look again shortly.
                sleepSeconds(0, 100000000);
            } else if (st == 0) {
                clean = exitCode == 0;
                serverEnded(handle, exitCode);
                if (!manager) {
                    SupPR_MutexLockFP(&c->ServerMutex);
                    --ownServers;
                    SupPR_MutexUnlockFP(&c->ServerMutex);
                }
            }
            uint32_t count = 0;
            more = reaperGoesOn(c, manager, &count);
            // The application manager ends with the last server of the pool, which it may not reap itself.
            if (st == 0 && !manager && c->ShuttingDown == 1) ConTS_AskAMToStartServers(1);
            if (st != 0 || c->ShuttingDown == 1) continue;
            if (!manager) {
                // Only the application manager starts servers: it is asked for one when the pool is short.
                ConTS_AskAMToStartServers(1);
            } else if (count < definition()->MinServer) {
                if (!clean) sleepSeconds(5);
                SupPR_MutexLockFP(&c->SyncMutex);
                const uint16_t synced = c->SyncCount;
                SupPR_MutexUnlockFP(&c->SyncMutex);
                if (synced >= 6) ConCO_StartServers(1);
            } else {
                ConTS_StartServer();
            }
        }
        if (manager && c->ShuttingDown == 1) endAppManager();
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &suppr_e_region_error)) RERAISE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 309, SupPR_ExceptionToString(THIS_CATCH));
        ConCO_CauseRegionShutdown();
    ENDTRY
}
// clang-format on

} // namespace conco_cam

// As many as the line holds.
void ConCO_SayRunningTasks(void) {
    char list[480] = {};
    size_t used = 0;
    int count = 0;
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor)) {
        if (tca->ProcessType != SUPPR_PROCESSTYPE_APPSERV || tca->Task.TaskRunning != 1) continue;
        ++count;
        const int n =
            std::snprintf(list + used, sizeof list - used, "%s%.4s (task %d)", used != 0 ? ", " : "",
                          tca->Task.TranId, static_cast<int>(tca->TaskNumber));
        if (n > 0 && used + size_t(n) < sizeof list)
            used += size_t(n);
        else
            list[used] = '\0';
    }
    if (count > 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010951I, 317, count, list);
}

namespace conco_cam {

// Polls once a second for up to limit seconds whether the application manager still runs; true when it
// has ended. Every 5 seconds the tasks it waits for are named.
bool waitForAppManager(int32_t limit, uint32_t message) {
    for (int32_t second = 1; second <= limit; ++second) {
        if (ConCO_AppManagerPid <= 0 || SupOS_CheckProcess(ConCO_AppManagerPid) != 0) return true;
        sleepSeconds(1);
        if (second == 1 || second % 30 == 0) SupER_Log(SUPER_CONSOLE, message, 310);
        if (second % 5 == 0) ConCO_SayRunningTasks();
    }
    return ConCO_AppManagerPid <= 0 || SupOS_CheckProcess(ConCO_AppManagerPid) != 0;
}

} // namespace conco_cam

using namespace conco_cam;

KOVA_EXPORT void ConCO_StartServers(uint32_t count) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%" PRIu32 ")", count);
    ConCO_RCA *c = ConCO_Control();
    if (c->ShuttingDown == 1 && inAppManager()) {
        // Without a reaper of its own (every server of the pool another process's) nothing else ends it.
        SupPR_MutexLockFP(&c->ServerMutex);
        const bool idle = reaperActive == 0 && c->ServerCount == 0;
        SupPR_MutexUnlockFP(&c->ServerMutex);
        if (idle) endAppManager();
    }
    if (c->ShuttingDown == 1 || haltingWhileStarting(c)) INFTR_RETURN_VOID();
    int32_t pause = 1, longest = 3;
    uint32_t nextPause = 1, burst = 4, sinceLast = 0;
    if (count >= 128) {
        burst = 8;
        longest = 4;
        for (uint32_t threshold = 256; count >= threshold && longest <= 5; threshold *= 2) {
            burst *= 2;
            if (longest < 5)
                ++longest;
            else
                break;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (i == nextPause) {
            sleepSeconds(pause);
            if (pause < longest && nextPause > 7) ++pause;
            nextPause += sinceLast < burst ? 2 * sinceLast : 2 * burst;
            sinceLast = 0;
        }
        // The count goes up before the start thread exists, so a reaper that sees the thread's process end
        // never takes back a count that was not added; a failed thread start gives it back.
        SupPR_MutexLockFP(&c->ServerMutex);
        const bool room = c->ServerCount < definition()->MaxServer;
        if (room) ++c->ServerCount;
        SupPR_MutexUnlockFP(&c->ServerMutex);
        if (!room) break;
        drav_Thread thread = 0;
        const drav_status_t st = drav_ThreadCreate(createServer, nullptr, 0, 0, &thread);
        if (st != 0) {
            addServers(-1);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010053E, 311);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 312, SupER_OmbrixStatusToString(st));
            SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 313, "U1012", SUPER_HALT_REGION,
                               "Failed to create thread to wait for AM children");
        }
        ++sinceLast;
    }
    INFTR_EXIT_VOID();
}

void ConCO_TerminateServers(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_RCA *c = ConCO_Control();
    if (c->ShuttingDown == 1) definition()->MinServer = 0;
    ConTS_TerminateAS(9999);
    if (c->ShuttingDown == 1) ConTS_AskAMToStartServers(1); // an application manager left idle ends now
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor)) {
        if (tca->ProcessType != SUPPR_PROCESSTYPE_APPSERV || tca->Task.TaskRunning != 1) continue;
        SupER_Log(SUPER_CSMT, kova::msg::QMV010057I, 314, static_cast<int>(tca->AppSrvId),
                  static_cast<int>(tca->ProcessId));
        SupPR_PostEventByTCA(tca, uint32_t(tca->ProcessType), SUPPR_EVENT_TERMINATE_SERVER, 0);
    }
    if (c->ShuttingDown != 1) INFTR_RETURN_VOID();
    const int32_t limit = ConCO_RCAptr->Perm.RegionState == CONCO_STATE_IMMEDIATE_SHUTDOWN ? 120 : 300;
    if (waitForAppManager(limit, kova::msg::QMV010147I)) INFTR_RETURN_VOID();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010153I, 315);
    int32_t manager = ConCO_AppManagerPid;
    cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor)) {
        if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV) {
            ConCO_EndProcessById(tca->ProcessId);
            SupPR_MutexCleanUp(tca->AppSrvId);
        } else if (tca->ProcessType == SUPPR_PROCESSTYPE_APPMAN) {
            manager = tca->ProcessId;
        }
    }
    if (waitForAppManager(60, kova::msg::QMV010154I)) INFTR_RETURN_VOID();
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010155I, 316);
    ConCO_EndProcessById(manager);
    INFTR_EXIT_VOID();
}

namespace conco_cam {

// A recovery server for appSrvId. One that takes the place of a dead server of this run keeps that
// server's count; any other (the log daemon's at a restart, whose ids were reserved with the old logs) is
// one more in the pool, or its end would take back a count that was never added.
uint32_t startRecoveryServer(uint32_t appSrvId, int32_t alreadyReserved, bool takesCountedPlace) {
    if (appSrvId < CONCO_FIRST_NON_RESERVED_ID)
        SUPER_HALT_REGION_U5701("(AppSrvId >= CONCO_FIRST_NON_RESERVED_ID)", KOVA_COMP_CO, 317,
                                "Unique AppSrvId clashes with resrvd");
    TasLU_RSInfo *info = TasLU_CreateRS_Info(appSrvId);
    if (alreadyReserved == 0 && TasLU_ReserveUniqApplId(appSrvId) != 0)
        SUPER_HALT_REGION_U5701("(rc == 0)", KOVA_COMP_CO, 318, "Unique AppSrvId is not unique.");
    ConCO_RCA *c = ConCO_Control();
    while (c->RecoveryReady == 0) {
        SupPR_MutexLockFP(&c->RecoveryMutex);
        if (c->RecoveryReady == 0) SupPR_CondTimedWait(&c->RecoveryCond, &c->RecoveryMutex, 1);
        SupPR_MutexUnlockFP(&c->RecoveryMutex);
    }
    uint32_t pid = 0;
    if (startServerProcess(appSrvId, &pid) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010019W, 321);
        recoveryKept(appSrvId);
        return CONCO_RC_NO_RECOVERY_SERVER;
    }
    if (info != nullptr) info->ServerPid = pid;
    SupPR_MutexLockFP(&c->ServerMutex);
    if (!takesCountedPlace) ++c->ServerCount;
    if (!inAppManager()) ++ownServers;
    SupPR_MutexUnlockFP(&c->ServerMutex);
    ensureReaper("Failed to create thread to wait for Application Servers.");
    return 0;
}

} // namespace conco_cam

KOVA_EXPORT uint32_t ConCO_CreateRecoveryServer(uint32_t appSrvId, int32_t alreadyReserved) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%" PRIu32 ", %d)", appSrvId, alreadyReserved);
    INFTR_RETURN_RC(startRecoveryServer(appSrvId, alreadyReserved, false));
}
