// Bringing the region down: the shutdown requests of the main process's signals, the normal and the
// immediate shutdown, the region abend (one system dump for the whole region) and the final exit of a
// process, which in the main process removes the region's lock and state files and shared objects.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "com/dl/comdl.h"
#include "com/lu/comlu.h"
#include "com/rl/comrl.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "inf/du/infdu.h"
#include "inf/ev/infev.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "reg/re/regre.h"
#include "sto/ma/stoma.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_security.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_names.h"
#include "sup/pr/suppr_sharelock.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace conco_shutdown {

enum : uint32_t {
    SERVICE_END_UNKNOWN = 9,
};

drav_Mutex abendEntryMutex;
drav_Mutex abendGuard;

const char *region() {
    const char *name = SupPR_GetNames(SUPPR_NAME_REGION);
    return name != nullptr ? name : "";
}

void lockPathOf(char *path, size_t size) {
    std::snprintf(path, size, "%s/region_lock", SupPR_GetNames(SUPPR_NAME_REGION_DIR));
}

void setState(uint32_t state) {
    ConCO_RCAptr->Perm.RegionState = state;
    ConCO_StoreRegionDynamicInfo(state, 0);
}

// Every shutdown transaction: synchronous, 900 seconds while queued (queued seconds), else as long as it
// runs; a failed schedule is only logged, and one that no server took in time is said.
void schedule(const char *tran, const char *user, uint32_t queued = 900) {
    const char reqId[8] = {};
    const uint32_t rc = ConTS_ScheduleTran("", user, tran, tran, reqId, "", "", nullptr, 1, queued);
    if (rc == CONTS_RC_TIMED_OUT)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010975W, 410, tran, int32_t(queued));
    else if (rc != 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010073E, 400, tran);
}

// After a purge the servers that were killed may not come back: CROW waits for one only this long.
constexpr uint32_t kCrowAfterPurgeSeconds = 30;

bool appManagerRuns() {
    return ConCO_AppManagerPid > 0 && SupOS_CheckProcess(ConCO_AppManagerPid) == 0;
}

// The purge is made again each second of the wait: a server that had taken a task but not begun it when the
// purge came lets that purge pass (it names a task the server does not run yet), and the task then runs.
void purgeAndWait(int32_t seconds) {
    for (int32_t waited = 0; waited < seconds; ++waited) {
        ConTS_KillTasks(2, 2, 0);
        if (ConTS_CompleteTasks(1) == CONTS_RC_OK) return;
    }
}

// Whether process pid still runs a program of this region: its argument vector names the region, as
// every region process's does.
// Process pid's argument vector, NUL-separated and terminated, into text: its length, or 0 when it cannot
// be read (or, with ownOnly, belongs to another user).
ssize_t commandLine(pid_t pid, char *text, size_t size, bool ownOnly) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st;
    const bool readable = !ownOnly || (fstat(fd, &st) == 0 && st.st_uid == geteuid());
    const ssize_t n = readable ? read(fd, text, size - 1) : -1;
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    return n;
}

bool runsRegionProgram(int32_t pid) {
    char text[4096];
    const ssize_t n = commandLine(pid, text, sizeof text, false);
    const char *name = region();
    for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(text + at)) + 1) {
        const char *arg = text + at;
        if (std::strcmp(arg, name) == 0) return true;
        if (std::strncmp(arg, "-r", 2) == 0 && std::strcmp(arg + 2, name) == 0) return true;
    }
    return false;
}

// The control section when this process has a real one: a process whose region memory holds no region
// control area (a test's pool, a broken start) takes the abend without it.
ConCO_RCA *controlSection() {
    if (ConCO_RCAptr == nullptr || ConCO_ControlReady != 1 || !ConCO_RegionMemoryAttached()) return nullptr;
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA)) return nullptr;
    ConCO_RCA *c = ConCO_Control();
    return c != nullptr && std::memcmp(c->Signature, "QMV10RCA", 8) == 0 ? c : nullptr;
}

// Whether process pid works in this region's directory, as every process region control starts does: a
// region of the same name under another data path is not this one.
bool inRegionDirectory(pid_t pid) {
    char cwd[64];
    std::snprintf(cwd, sizeof cwd, "/proc/%d/cwd", static_cast<int>(pid));
    struct stat theirs, ours;
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    return dir != nullptr && stat(cwd, &theirs) == 0 && stat(dir, &ours) == 0 &&
           theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev;
}

// Whether process pid, of this user, runs a program that region control started for this region: its
// argument vector is {program, region, ...} with a "kova" program, and it works in the region directory.
bool isRegionChild(pid_t pid) {
    char text[512];
    const ssize_t n = commandLine(pid, text, sizeof text, true);
    if (n == 0 || !inRegionDirectory(pid)) return false;
    const char *base = std::strrchr(text, '/');
    base = base != nullptr ? base + 1 : text;
    const size_t first = std::strlen(text) + 1;
    return std::strncmp(base, "kova", 4) == 0 && first < size_t(n) &&
           std::strcmp(text + first, region()) == 0;
}

// Kills every live process that region control started for this region; how many there were.
int killRegionChildren() {
    int found = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent *e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid() || !isRegionChild(pid)) continue;
        // A zombie has ended already: only its parent's wait is left.
        if (SupOS_ProcessEnded(pid) == 1) continue;
        ++found;
        kill(pid, SIGKILL);
    }
    closedir(proc);
    return found;
}

// The main process ends the region without a completed shutdown (a halt while it starts, a second
// request): every other process of the region goes with it. The task control areas name those that have
// joined; the process scan also finds a server that a dying parent started meanwhile, so it is repeated
// until none is left (for two seconds at most).
void endRegionProcesses() {
    TCA *cursor = nullptr;
    while (TCA *tca = TasTA_NextTCA(&cursor))
        if (tca->ProcessId != getpid()) ConCO_EndProcessById(tca->ProcessId);
    ConCO_KillRegionLeftovers();
}

// Set once ConCO_ShutdownSystem has ended the region's processes in order.
std::atomic<bool> shutdownDone{false};
// Set as the first thread of this process enters the region abend.
std::atomic<bool> abendEntered{false};
// The exit code this process ends with (8 bits of it): a halt of the main process is not a clean end.
std::atomic<int> endCode{666};

// clang-format off
// Ends region storage; false when that failed. The region's objects go after it whatever happened: a fault
// in the storage's end must not leave them behind.
bool endRegionStorage() {
    bool ended = false;
    TRY
        StoRE_Terminate();
        ended = true;
    CATCH_ALL
    ENDTRY
    return ended;
}
// clang-format on

[[noreturn]] void endThisProcess() {
    if (getpid() == ConCO_KovaPid && endCode.load() == 999) ConCO_ReportFailedStart();
    _exit(endCode.load() & 0xFF); // exit codes are 8 bits: 666 is seen as 154, 999 as 231
}

// Set when this process's first attach of region memory failed (ConCO_AttachFailed).
bool attachFailed = false;

} // namespace conco_shutdown

using namespace conco_shutdown;

void ConCO_AbendGuardInit(void) {
    drav_MutexInitOnce(&abendEntryMutex);
    drav_MutexInitOnce(&abendGuard);
}

bool ConCO_HaltUnderWay(void) {
    if (abendEntered.load()) return true;
    const ConCO_RCA *c = controlSection();
    return c != nullptr && __atomic_load_n(&c->RegionHalt, __ATOMIC_SEQ_CST) != 0;
}

void ConCO_LeaveToHalt(void) {
    for (int i = 0; i < 600 && ConCO_HaltUnderWay(); ++i)
        usleep(100000);
}

void ConCO_KillRegionLeftovers(void) {
    for (int round = 0; round < 100 && killRegionChildren() > 0; ++round)
        usleep(20000);
}

bool ConCO_MakeEndpointMapDirectory(void) {
    const char *tmp = SupPR_GetNames(SUPPR_NAME_TMP_DIR);
    uint32_t owner = 0;
    if (const char *named = std::getenv("KOVA_EPMAP_DIR"); named != nullptr && named[0] != '\0') {
        // The listener could not serve without it: a directory that cannot be made refuses the start here,
        // where it can still be told.
        if (mkdir(named, 0700) != 0 && errno != EEXIST) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010947E, 417, named, std::strerror(errno), region());
            return false;
        }
        if (SupOS_CheckOwnDirectory(named, &owner) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010930E, 418, named, static_cast<int>(owner), region());
            return false;
        }
        return true;
    }
    if (std::getenv("KOVA_EPMAP_DIR") != nullptr || tmp == nullptr || tmp[0] == '\0') return true;
    static char entry[CONCO_PATH_SIZE + 16];
    if (mkdir(tmp, 0700) != 0 && errno != EEXIST) return true;
    // One that existed already is used only when it is the region user's own, written by nobody else.
    if (SupOS_CheckOwnDirectory(tmp, &owner) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010930E, 416, tmp, static_cast<int>(owner), region());
        return true;
    }
    std::snprintf(entry, sizeof entry, "KOVA_EPMAP_DIR=%s/epmap", tmp);
    // The RPC runtime makes the leaf itself (0700) and uses it only when this user owns it.
    putenv(entry); // no thread runs yet; the text stays for the life of the process
    return true;
}

void ConCO_EndProcessById(int32_t pid) {
    if (pid <= 0) {
        SupOS_PostThreadMessage(SERVICE_END_UNKNOWN, 0, 0);
        return;
    }
    if (pid == getpid()) endThisProcess();
    // A pid read from region memory may have been reused: only a process of this region is ended.
    if (runsRegionProgram(pid)) kill(pid, SIGKILL);
}

int32_t ConCO_AskMainToEndRegion(void) {
    if (ConCO_RCA *c = controlSection()) __atomic_store_n(&c->RegionHalt, 1, __ATOMIC_SEQ_CST);
    const int32_t pid = ConCO_KovaPid;
    if (pid <= 0 || pid == getpid()) return -1;
    // The operator's immediate-shutdown signal needs no region lock, which a halting thread may hold; a
    // main process whose command line does not name the region is asked through its responder's mailbox.
    if (runsRegionProgram(pid)) return kill(pid, SIGTERM) == 0 ? 0 : -1;
    return SupOS_ForceShutdown(pid);
}

void ConCO_HaltSystem(int32_t signal) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d)", signal);
    InfDU_WaitForSysDump();
    RCA_Perm &perm = ConCO_RCAptr->Perm;
    ConCO_RCA *c = ConCO_Control();
    SupPR_MutexLockFP(&perm.RegionStateMutex);
    switch (perm.RegionState) {
    case CONCO_STATE_STARTING:
        if (signal == 15 && __atomic_load_n(&c->RegionHalt, __ATOMIC_SEQ_CST) != 0) {
            // Another process has halted the region while it starts: no start-up is left to end, and
            // no process may be left to run without it.
            SupPR_MutexUnlockFP(&perm.RegionStateMutex);
            ConCO_SystemAbend(); // does not come back
            INFTR_EXIT_VOID();
            return;
        }
        SupPR_MutexLockFP(&c->StateMutex);
        if (signal == 1 || signal == 15) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010100I, 401);
            c->PendingState = signal == 1 ? CONCO_STATE_NORMAL_SHUTDOWN : CONCO_STATE_IMMEDIATE_SHUTDOWN;
            ConCO_StoreRegionDynamicInfo(c->PendingState, 0);
        }
        SupPR_MutexUnlockFP(&c->StateMutex);
        break;
    case CONCO_STATE_RUNNING:
        setState(signal == 15 ? CONCO_STATE_IMMEDIATE_SHUTDOWN : CONCO_STATE_NORMAL_SHUTDOWN);
        SupPR_MutexLockFP(&c->ShutdownRequestMutex);
        SupPR_DoCondWakeup(&c->ShutdownRequestCond, 1, 1);
        SupPR_MutexUnlockFP(&c->ShutdownRequestMutex);
        break;
    default: {
        // A second request while the region goes down ends it at once.
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010041I, 402);
        SupPR_MutexUnlockFP(&perm.RegionStateMutex);
        char path[CONCO_PATH_SIZE];
        lockPathOf(path, sizeof path);
        ConCO_TerminateCleanly(path);
    }
    }
    SupPR_MutexUnlockFP(&perm.RegionStateMutex);
    INFTR_EXIT_VOID();
}

void ConCO_DirtyDump(int32_t) {
    InfDU_CreateDirtyDump(7, 5183);
}

KOVA_EXPORT void ConCO_ShutdownSystem(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    InfEV_CMBTShutdown();
    RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (ConCO_RCAptr->Perm.RegionState == CONCO_STATE_IMMEDIATE_SHUTDOWN) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010012I, 403, region());
        ConTI_Shutdown();
        if (appManagerRuns()) {
            purgeAndWait(15);
            if (TasLU_TMXAGetXAAbend() == 1 && ConTS_CompleteTasks(1) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV010035I, 404);
                def->MinServer = 1;
                ConCO_TerminateServers();
                if (ConTS_CompleteTasks(120) != 0) {
                    TCA *cursor = nullptr;
                    while (TCA *tca = TasTA_NextTCA(&cursor))
                        if (tca->ProcessType == SUPPR_PROCESSTYPE_APPSERV)
                            ConCO_EndProcessById(tca->ProcessId);
                }
            }
        }
        if (appManagerRuns()) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010156I, 405);
            schedule("CROW", "", kCrowAfterPurgeSeconds);
            purgeAndWait(10);
        }
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010017I, 406, region());
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010007I, 407, 1);
        ComLU_FEPIShutdown(TasTA_MyTCA()); // the tasks waiting for a FEPI conversation end their wait
        schedule("CRAB", def->DefaultUserId);
        schedule("CICE", "");
        if (appManagerRuns()) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010035I, 408);
            for (int i = 0; i < 30 && appManagerRuns(); ++i) {
                if (ConTS_CompleteTasks(1) == 0) break;
                if (i % 5 == 4) ConCO_SayRunningTasks();
            }
        }
        ConTI_Shutdown();
        if (appManagerRuns()) {
            setState(CONCO_STATE_SECOND_SHUTDOWN);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010007I, 409, 2);
            schedule("CRAB", def->DefaultUserId);
            schedule("CROW", "");
        }
    }
    ConCO_Control()->ShuttingDown = 1;
    ConCO_TerminateServers();
    ConCO_StopListenerManager();
    InfDU_Shutdown();
    InfDU_Terminate();
    DamTD_Disable();
    if (ConCO_Control()->LogDaemonUp != 0) DamJO_Shutdown();
    ComRL_TerminateListener();
    ComDL_RegionCleanUp();
    ConTS_Terminate();
    InfEV_RegionTermination();
    shutdownDone = true;
    INFTR_EXIT_VOID();
}

void ConCO_MainProcessEnded(void) {
    // The clean-up may wait for what the dead process held: the alarm's default action ends the process.
    alarm(5);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010929W, 415, static_cast<int>(ConCO_KovaPid), ConCO_ProcessName);
    ConCO_TerminateCleanly(nullptr);
}

void ConCO_AttachFailed(void) {
    attachFailed = true;
}

// clang-format off
KOVA_EXPORT void ConCO_SystemAbend(void) {
    char path[CONCO_PATH_SIZE] = {};
    if (SupPR_GetNames(SUPPR_NAME_REGION_DIR) != nullptr) lockPathOf(path, sizeof path);
    abendEntered = true;
    if (getpid() == ConCO_KovaPid) endCode = 999;
    // A halt raised by the abend itself (an attach that fails, say) must not start it again.
    static thread_local int32_t inAbend = 0;
    if (inAbend++ != 0) ConCO_TerminateCleanly(path);
    if (std::strcmp(ConCO_ProcessName, "kovald") == 0 && controlSection() != nullptr)
        controlSection()->LogDaemonUp = 0;
    ConCO_AbendGuardInit();
    bool dumpExcluded = false;
    if (drav_MutexTryLock(&abendEntryMutex) != 0) {
        // Another thread of this process is in the region abend already.
        dumpExcluded = true;
        if (drav_MutexTryLock(&abendGuard) == 0) SupER_Log(SUPER_CSMT, kova::msg::QMV010087E, 410);
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010003I, 411, ConCO_ProcessName);
    const bool main = getpid() == ConCO_KovaPid;
    if (!ConCO_RegionMemoryAttached()) {
        if (std::strcmp(ConCO_ProcessName, "kovaas") == 0 && ConCO_ProcIsAppServer == 1 &&
            ConCO_PermAttached != 1) {
            SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
            SupPR_ShareLockLock(&SupPR_MemoryShareLock, SUPPR_SHARELOCK_ATTACH);
        } else if (ConCO_MemKey != -1) {
            ConCO_Attach();
        }
        if (!ConCO_RegionMemoryAttached()) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010088E, 412, ConCO_ProcessName);
            // A region process that had attached, or one whose first attach failed: its parent is told.
            if (!main && (ConCO_MemKey != -1 || attachFailed)) endCode = CONCO_EXIT_NO_MEMORY;
            ConCO_TerminateCleanly(path);
        }
    }
    ConCO_RCA *c = controlSection();
    bool writeDump = false;
    if (!dumpExcluded && c != nullptr) {
        for (int attempt = 0; attempt < 98; ++attempt) {
            if (SupPR_MutexTryLockFP(&c->AbendMutex) == 1) {
                writeDump = c->AbendDumpTaken == 0;
                c->AbendDumpTaken = 1;
                SupPR_MutexUnlockFP(&c->AbendMutex);
                if (!writeDump && !main) {
                    if (ConCO_RCAptr->Perm.RegionState == CONCO_STATE_IMMEDIATE_SHUTDOWN)
                        ConCO_EndProcessById(getpid());
                    // Another process writes the region's dump and ends the region: wait for that.
                    if (std::strcmp(ConCO_ProcessName, "kovaas") == 0 && ConCO_PermAttached != 1)
                        SupPR_ShareLockUnlock(&SupPR_MemoryShareLock);
                    for (;;)
                        drav_ThreadSleep(&drav_alarmMaxTime);
                }
                break;
            }
            sleep(1);
        }
    }
    if (writeDump) {
        InfDU_Create(6, 0);
        RCA_Perm &perm = ConCO_RCAptr->Perm;
        SupPR_MutexLockFP(&perm.RegionStateMutex);
        if (main) {
            const bool firstThread = gettid() == getpid();
            if (firstThread && perm.RegionState == CONCO_STATE_RUNNING) {
                setState(CONCO_STATE_IMMEDIATE_SHUTDOWN);
                SupPR_MutexUnlockFP(&perm.RegionStateMutex);
                TRY
                    ConCO_ShutdownSystem();
                CATCH_ALL
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 413, SupPR_ExceptionToString(THIS_CATCH));
                ENDTRY
            } else if (!firstThread && perm.RegionState == CONCO_STATE_RUNNING) {
                // Ending here would leave every other region process running: the host's thread, which
                // waits for a shutdown request, runs the immediate shutdown and ends the region.
                setState(CONCO_STATE_IMMEDIATE_SHUTDOWN);
                SupPR_MutexUnlockFP(&perm.RegionStateMutex);
                ConCO_RCA *control = ConCO_Control();
                SupPR_MutexLockFP(&control->ShutdownRequestMutex);
                SupPR_DoCondWakeup(&control->ShutdownRequestCond, 1, 1);
                SupPR_MutexUnlockFP(&control->ShutdownRequestMutex);
                for (;;)
                    drav_ThreadSleep(&drav_alarmMaxTime);
            } else {
                if (firstThread && perm.RegionState != CONCO_STATE_STARTING)
                    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010056E, 414);
                SupPR_MutexUnlockFP(&perm.RegionStateMutex);
            }
        } else if (perm.RegionState == CONCO_STATE_RUNNING) {
            SupPR_MutexUnlockFP(&perm.RegionStateMutex);
            // Marked before this process ends: the main process's reaper may see that end before its
            // responder takes the request, and must not take it for a fault of its own (a second abend,
            // the main process's exit code).
            if (c != nullptr) __atomic_store_n(&c->RegionHalt, 1, __ATOMIC_SEQ_CST);
            if (SupOS_ForceShutdown(ConCO_KovaPid) == 0) {
                if (std::strcmp(ConCO_ProcessName, "kovaam") == 0) sleep(10);
                ConCO_EndProcessById(getpid());
            }
        } else {
            SupPR_MutexUnlockFP(&perm.RegionStateMutex);
        }
    }
    if (dumpExcluded) {
        // The thread in the abend ends the process once its dump is written; ending first would take the
        // region's memory from under that dump.
        const drav_Time pause = {0, 100000};
        for (int waited = 0; waited < 300; ++waited)
            drav_ThreadSleep(&pause);
    }
    ConCO_TerminateCleanly(path);
}
// clang-format on

KOVA_EXPORT void ConCO_CauseRegionShutdown(void) {
    ConCO_SystemAbend();
}

// clang-format off
KOVA_EXPORT void ConCO_TerminateCleanly(const char *lockPath) {
    // A failure inside the clean-up halts the region again and comes back here: then only the exit is left.
    // Another thread that gets here meanwhile leaves the clean-up to the first, which exits for both; it
    // exits itself only when that takes too long (the first may wait for something this one holds).
    static std::atomic<pid_t> enteredBy{0};
    pid_t first = 0;
    if (!enteredBy.compare_exchange_strong(first, gettid())) {
        if (first == gettid()) endThisProcess();
        const drav_Time pause = {30, 0};
        drav_ThreadSleep(&pause);
        endThisProcess();
    }
    char text[512], regionText[512];
    uint32_t size = sizeof text, regionSize = sizeof regionText;
    text[0] = regionText[0] = '\0';
    // With an MSN the line gets the console's header: it is the last line of the region's log.
    SupER_FormatMessage(text, &size, 0, SUPER_SYSTEM_LOG, kova::msg::QMV010122E, 420);
    SupER_FormatMessage(regionText, &regionSize, 0, SUPER_SYSTEM_LOG, kova::msg::QMV010043I, 421, region());
    const bool main = getpid() == ConCO_KovaPid;
    bool done = false, storageEnded = true;
    TRY
        if (ConCO_ControlReady == 1 && main && ConCO_RegionMemoryAttached()) {
            // Keeps the reapers from reporting the children that end with the region.
            drav_MutexLock(&ConCO_ReapMutex);
            InfTR_Terminate();
            if (!shutdownDone) endRegionProcesses();
        } else if (!main && ConCO_RegionMemoryAttached()) {
            // The main process ends the region itself, its children and shared objects with it: killed,
            // it could do none of that.
            ConCO_AskMainToEndRegion();
        }
        const bool wasRegion = ConCO_MemKey != -1;
        if (wasRegion && ConCO_RegionMemoryAttached()) StoMA_CleanUp(); // the debug heap's areas
        if (ConCO_RegionMemoryAttached()) {
            const bool locked = drav_MutexTryLock(&ConCO_AttachMutex) == 0;
            ConCO_MemAttached = 0;
            if (locked) drav_MutexUnlock(&ConCO_AttachMutex);
        }
        // Only the main process ends region storage: another process that ends must leave it to the region.
        // Only its first thread does: called on another (a second shutdown request on the signal
        // responder), the first thread may still be reading region memory, which the exit unmaps anyway.
        if (wasRegion && main && gettid() == getpid()) storageEnded = endRegionStorage();
        if (ConCO_LockFileFlag == 1) {
            ConCO_LockFileFlag = 0;
            // POSIX objects outlive their processes: the claim's holder removes the region's, and the lock
            // file last, so that no next start makes its own under these names before they are gone.
            if (ConCO_HoldsRegionClaim()) {
                ConCO_RemoveRegionDynamicInfo();
                for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED})
                    SupOS_SharedMemUnlink(pool, nullptr);
                SupOS_MutexArenaRemove(region());
                SupOS_UnexportThreadID();
                if (lockPath != nullptr && lockPath[0] != '\0') ConCO_ReleaseRegionClaim();
            }
        }
        done = storageEnded;
    CATCH_ALL
    ENDTRY
    const char *last = done ? regionText : text;
    if (last[0] != '\0') SupER_WriteLine(last);
    if (!main) ConCO_EndProcessById(-1);
    endThisProcess();
}
// clang-format on
