// Start-up of the main region process: names, the lock file that claims the region, the region definition,
// both pools with the region control area at the head of the region pool, the main task control area, and
// every component's region initialisation in its fixed order. Before the pools exist a failure ends the
// process with exit code 1; after that it halts the region.
#include "kon/co/conco.h"
#include "kon/co/src/conco_int.h"

#include "com/cb/comcb.h"
#include "com/cl/comcl.h"
#include "com/dl/comdl.h"
#include "com/ip/comip.h"
#include "com/ol/comol.h"
#include "com/su/comsu.h"
#include "dam/fi/damfi.h"
#include "dam/jo/damjo.h"
#include "dam/td/damtd.h"
#include "dam/ts/damts.h"
#include "inf/cs/infcs.h"
#include "inf/du/infdu.h"
#include "inf/ev/infev.h"
#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "inf/tr/inftr_master.h"
#include "kon/ti/conti.h"
#include "kon/ts/conts.h"
#include "pin/ca/pinca.h"
#include "pin/cb/pincb.h"
#include "pin/db/pindb.h"
#include "platform/toolkit/ombrix_tran.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_locale.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_process.h"
#include "sup/os/supos_security.h"
#include "sup/os/supos_service.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_mbstr.h"
#include "sup/pr/suppr_names.h"
#include "tas/co/tasco.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_switch.h"
#include "tas/pr/taspr.h"
#include "tas/ta/tasta.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace conco_is {

enum : uint32_t {
    SERVICE_PROCESS_STARTED = 0x40,
};

const char *const kVersion = "Kova region 0620";
const char *const kBuild = "kova build " __DATE__;

// The private copy of the region definition: RCA_Perm.RegionRecord points here until the store holds it.
RegRE_IEntry privateCopy;

[[noreturn]] void exitOne() {
    ConCO_ReportFailedStart(); // a refusal after the console took standard error
    InfTR_ProcessTerminate();
    SupOS_SetNoAbort();
    SupOS_Exit(1);
}

void refuseNames(uint32_t rc, const char *region) {
    switch (rc) {
    case 0:
        return;
    case 0x1C200009u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010103E, 100, region);
        exitOne();
    case 0x1C200001u:
    case 0x1C200013u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010085E, 101);
        exitOne();
    case 0x1C200002u:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010086E, 102, region);
        exitOne();
    default:
        SUPER_HALT_REGION_U5701("(rc == 0)", KOVA_COMP_CO, 103,
                                "Unexpected response initialising region names");
    }
}

// The command line: the region name (or null) and where the definition's overrides begin.
struct CommandLine {
    const char *region = nullptr;
    int first = 1;
};

CommandLine readCommandLine(int argc, char **argv) {
    CommandLine line;
    if (argc <= 1 || argv[1][0] != '-') return line;
    if (std::strncmp(argv[1], "-r", 2) != 0) {
        char shown[68];
        std::snprintf(shown, sizeof shown, "%.64s", argv[1]);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010950E, 106, shown, "kova");
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010077E, 104);
        exitOne();
    }
    if (argv[1][2] != '\0') {
        line.region = argv[1] + 2;
        line.first = 2;
    } else if (argc > 2) {
        line.region = argv[2];
        line.first = 3;
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010077E, 105);
        exitOne();
    }
    return line;
}

// The region directory and the regions' directory above it must be the region user's own, written by
// nobody else: another user who could write either could put a link or a file of theirs in the region's
// place. Before anything is made in them.
void refuseForeignDirectories(const char *dir, const char *region) {
    std::string parent = dir;
    const size_t slash = parent.find_last_of('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
    for (const char *path : {dir, parent.c_str()}) {
        uint32_t owner = 0;
        if (SupOS_CheckOwnDirectory(path, &owner) == 0) continue;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010930E, 116, path, static_cast<int>(owner), region);
        exitOne();
    }
}

// The main process's descriptor of "region_lock": open, and its write lock held, for the process's life
// (never inherited, so a child that outlives the main process does not keep the region claimed).
int lockFd = -1;
char lockFilePath[256]; // the path lockFd was opened by
char staleHolder[16];   // what a lock file taken over held, said once the console is there

[[noreturn]] void lockFailed(const char *lockPath, const char *region, int error) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010011E, 107, lockPath, region, error);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 108, std::strerror(error));
    exitOne();
}

// Claims the region: "region_lock" (never through a link) with an open-file lock on it, holding the process
// id. A lock file nobody holds was left by a main process that died: it is taken over when it is this
// user's own and others (outside the region's group) may not write it. True when it was taken over.
bool claimRegion(const char *lockPath, const char *region) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        bool made = true;
        int fd;
        do
            fd = open(lockPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = open(lockPath, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue; // removed by a main process that just ended
        }
        if (fd < 0) lockFailed(lockPath, region, errno);
        struct stat st;
        if (fstat(fd, &st) != 0) lockFailed(lockPath, region, errno);
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & S_IWOTH) != 0) {
            close(fd);
            lockFailed(lockPath, region, EACCES);
        }
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            close(fd);
            if (error != EAGAIN && error != EACCES) lockFailed(lockPath, region, error);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010001E, 106, region);
            exitOne();
        }
        // The file may have gone between the open and the lock (its holder ended): the lock must be on
        // the file the path names.
        struct stat named;
        if (lstat(lockPath, &named) != 0 || named.st_ino != st.st_ino || named.st_dev != st.st_dev) {
            close(fd);
            continue;
        }
        if (!made) {
            const ssize_t n = pread(fd, staleHolder, sizeof staleHolder - 1, 0);
            staleHolder[n > 0 ? n : 0] = '\0';
        }
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(getpid()));
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text, size_t(n), 0) != n) {
            const int error = errno;
            if (made) unlink(lockPath);
            close(fd);
            lockFailed(lockPath, region, error);
        }
        SupOS_SetFileAccessFd(fd);
        std::snprintf(lockFilePath, sizeof lockFilePath, "%s", lockPath);
        lockFd = fd;
        ConCO_LockFileFlag = 1;
        return !made;
    }
    lockFailed(lockPath, region, EAGAIN);
}

// A crashed region leaves its processes for a moment, its pools, mutex arena and mailboxes for good (POSIX
// objects outlive their last user): the holder of region_lock removes them before it makes its own.
void removeStaleObjects(const char *region, bool tookOver) {
    if (tookOver) ConCO_KillRegionLeftovers();
    for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED})
        SupOS_SharedMemUnlink(pool, nullptr);
    SupOS_MutexArenaRemove(region);
    if (tookOver) SupOS_ThreadMsgRemoveAll();
}

[[noreturn]] void undoLockAndExit() {
    ConCO_RemoveRegionDynamicInfo();
    ConCO_ReleaseRegionClaim();
    ConCO_LockFileFlag = 0;
    exitOne();
}

void checkConsoleFile(const char *dir) {
    char path[CONCO_PATH_SIZE];
    std::snprintf(path, sizeof path, "%s/console.msg", dir);
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // An absent console.msg is the usual case; only other failures are worth a line.
        if (errno != ENOENT) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010104E, 109, path, errno);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010092E, 110, std::strerror(errno));
        }
        return;
    }
    close(fd);
}

void decideStartType(RegRE_IEntry &def) {
    uint8_t state = 0;
    uint16_t length = 1;
    const uint32_t rc = ConCO_RestRead(CONCO_REST_MODULE, &state, &length);
    if (rc == CONCO_RC_REST_NONE ||
        (rc == 0 && state == CONCO_REST_COLD_BEGUN && def.StartType == REGRE_START_AUTO)) {
        // Only a start that was to be an auto start is worth the warning: a cold one stays what it was.
        if (def.StartType != REGRE_START_COLD) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010151W, 111);
        def.StartType = REGRE_START_COLD;
    }
    const uint8_t begun = def.StartType == REGRE_START_AUTO ? CONCO_REST_AUTO_BEGUN : CONCO_REST_COLD_BEGUN;
    ConCO_RestWrite(CONCO_REST_MODULE, &begun, 1);
    SupER_Log(SUPER_CONSOLE,
              def.StartType == REGRE_START_AUTO ? kova::msg::QMV010118I : kova::msg::QMV010117I, 112);
}

void saveLocales() {
    const char *ctype = SupOS_SetLocale(2, nullptr);
    char ctypeName[33] = {};
    if (ctype != nullptr) SupPR_MBCSstrncpy(ctypeName, ctype, 32);
    const char *all = SupOS_SetLocale(0, nullptr);
    if (ctype == nullptr || all == nullptr)
        SUPER_FAIL_CONSOLE("(locale != NULL)", KOVA_COMP_CO, 113, "U1006", SUPER_HALT_REGION,
                           "Failed to obtain locale(s) during KOVA initialisation");
    if (SupER_SaveLocale(1, all) != QMV_OK || SupER_SaveLocale(2, ctypeName) != QMV_OK)
        SUPER_FAIL_CONSOLE("(rc == QMV_OK)", KOVA_COMP_CO, 114, "U1005", SUPER_HALT_REGION,
                           "Failed to save locale(s) during KOVA initialisation");
}

// Exports the relational backend's instance: the definition's RDBMSInstance wins over the environment.
void exportInstance(const RegRE_IEntry &def, const char *variable, uint32_t fromDef, uint32_t fromEnv,
                    const char *abend, const char *text, uint32_t noInstance, uint32_t msn) {
    const char *current = std::getenv(variable);
    if (def.RDBMSInstance[0] != '\0' &&
        (current == nullptr || std::strcmp(current, def.RDBMSInstance) != 0)) {
        // Kept for the life of the process: putenv keeps the text, not a copy.
        static char entry[64];
        std::snprintf(entry, sizeof entry, "%s=%s", variable, def.RDBMSInstance);
        putenv(entry);
        SupER_Log(SUPER_CONSOLE, fromDef, msn, def.RDBMSInstance);
        return;
    }
    if (current == nullptr) {
        SupER_Log(SUPER_CONSOLE, noInstance, msn + 1);
        SUPER_FAIL_CONSOLE("(instance != NULL)", KOVA_COMP_CO, msn + 2, abend, SUPER_HALT_REGION, "%s", text);
    }
    if (fromEnv == kova::msg::QMV010189I)
        SupER_Log(SUPER_CONSOLE, fromEnv, msn + 3, variable, current);
    else
        SupER_Log(SUPER_CONSOLE, fromEnv, msn + 3, current);
}

void exportDatabaseEnvironment(const RegRE_IEntry &def, const char *region) {
    switch (def.FileSystemType) {
    case 0:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010167I, 120, region);
        break;
    case 1:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010168I, 121, region);
        exportInstance(def, "QOLMINSTANCE", kova::msg::QMV010166I, kova::msg::QMV010186I, "U1034",
                       "Unable to determine Qolm instance", kova::msg::QMV010185E, 122);
        break;
    case 2:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010184I, 130, region);
        exportInstance(def, "ORACLE_SID", kova::msg::QMV010187I, kova::msg::QMV010189I, "U1035",
                       "Unable to determine Oracle instance", kova::msg::QMV010188E, 131);
        if (const char *home = std::getenv("ORACLE_HOME")) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010189I, 136, "ORACLE_HOME", home);
        } else {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010191E, 137);
            SUPER_FAIL_CONSOLE("(ORACLE_HOME != NULL)", KOVA_COMP_CO, 138, "U1036", SUPER_HALT_REGION,
                               "Unable to determine ORACLE_HOME");
        }
        break;
    default:
        break;
    }
}

// Step 33: every component's region initialisation, in this order; what each does is its owner's.
void initialiseComponents() {
    InfEV_SetUpForRegion();
    DamJO_InitRegion();
    TasLU_Init(); // the file-control switch is in place from here
    RegSE_Init();
    if (FSSwitchTable != nullptr && FSSwitchTable->Initialise != nullptr) FSSwitchTable->Initialise();
    ComSU_InitRegion();
    ComDL_RegionInit();
    ConTI_Startup();
    DamFI_Initialise();
    DamTD_Initialise();
    DamTS_Initialise();
    InfST_Init();
    InfCS_Init();
    TerSH_Init();
    TasPR_Startup();
    TasCO_Init();
    ConTS_Initialise(ConCO_RCAptr->Perm.RegionRecord->MaxServer);
    ComCL_Init();
    PinCA_LangInitialise();
    PinDB_Startup();
    ComOL_Initialise();
    ComIP_Initialise();
    SupOS_IcnvInit();
    ConCO_RCAptr->TasFE_RCA.Section.Installed = 0;
    PinCB_InitRegion();
}

const TasTA_SignalRow *mainSignalTable() {
    static TasTA_SignalRow rows[5];
    rows[0] = {15, KovaFT_TokenOf(ConCO_HaltSystem)};
    rows[1] = {1, KovaFT_TokenOf(ConCO_HaltSystem)};
    rows[2] = {32, KovaFT_TokenOf(ConCO_DirtyDump)};
    rows[3] = {15, KovaFT_TokenOf(ConCO_SigIgnore)};
    rows[4] = {0, 0};
    return rows;
}

} // namespace conco_is

using namespace conco_is;

bool ConCO_HoldsRegionClaim(void) {
    return lockFd >= 0;
}

void ConCO_ReleaseRegionClaim(void) {
    if (lockFd < 0) return;
    // A lock file that is no longer the one locked here is another start's: it stays.
    struct stat held, named;
    if (fstat(lockFd, &held) == 0 && lstat(lockFilePath, &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
        unlink(lockFilePath);
    close(lockFd);
    lockFd = -1;
}

KOVA_EXPORT void ConCO_InitialiseSystem(int32_t argc, char **argv, char *lockPath, uint32_t *taskSharedBase,
                                        RCA **rcaResult) {
    TCA *fallback = TasTA_MyTCA();
    fallback->AppSrvId = 1;
    fallback->MainThread = drav_ThreadSelf();
    std::strcpy(ConCO_ProcessName, "kova");
    std::strcpy(fallback->Perm.Control.ProcessName, "kova");
    ConCO_KovaPid = static_cast<int32_t>(getpid()); // the main process's own id, so its ends take its branch

    ConCO_KeepStarterOutput();
    const CommandLine line = readCommandLine(argc, argv);
    // The name result is looked at, and the region claimed, before the console is touched: a refused start
    // or a second start of a running region changes none of the region's files.
    refuseNames(SupPR_InitNames(line.region), line.region != nullptr ? line.region : "");
    SupOS_PostThreadMessage(SERVICE_PROCESS_STARTED, static_cast<uint64_t>(getpid()), 0x10000u + 1u);
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    const char *dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
    if (chdir(dir) != 0) refuseNames(0x1C200002u, region);
    refuseForeignDirectories(dir, region);
    std::snprintf(lockPath, 256, "%s/%s", dir, "region_lock");
    const bool tookOver = claimRegion(lockPath, region);
    removeStaleObjects(region, tookOver);

    static char console[SUPER_FILE_NAME_SIZE], symptoms[SUPER_FILE_NAME_SIZE];
    SupER_ConsoleRegionPreInit(console, symptoms);
    ConCO_StarterConsole(console);
    SupOS_SetHandler(0, ConCO_NormalHandler);
    SupOS_SetHandler(1, ConCO_ErrorHandler);
    ConCO_Environment();
    if (!ConCO_MakeEndpointMapDirectory()) undoLockAndExit(); // before any thread: it may set the environment

    const uint32_t locale = SupER_SetLocale(1, nullptr);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010190I, 140, kVersion, kBuild);
    if (tookOver) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010928W, 115, region, staleHolder);
    if (locale == 0) {
        SupOS_SetLocale(0, nullptr);
        const char *name = SupOS_SetLocale(0, nullptr);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010135I, 141, region, name != nullptr ? name : "");
    } else if (locale == SUPER_RC_CATALOG_REOPEN) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010123E, 142, ConCO_ProcessName);
    } else if (locale == SUPER_RC_LOCALE) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010123E, 143, ConCO_ProcessName);
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 144, "U1004", SUPER_HALT_REGION, "Failed to setlocale");
    }
    checkConsoleFile(dir);

    std::memset(static_cast<void *>(&privateCopy), 0, sizeof privateCopy);
    if (RegRE_InitRecord(&privateCopy, 0, argc - line.first, argv + line.first) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010081E, 145, region);
        undoLockAndExit();
    }
    ConCO_BaseRegistersSpecified(&privateCopy);
    decideStartType(privateCopy);
    std::strncpy(privateCopy.RegionName, region, 8);
    std::memcpy(privateCopy.ReleaseNum, "0620", 5);
    if (ConCO_ValidateRegionRecord(&privateCopy) == 0) {
        ConCO_RegionValidFlag = 0;
        undoLockAndExit();
    }

    *taskSharedBase = privateCopy.TaskSharedPoolBase;
    ConCO_RegionPoolBase = privateCopy.RegionPoolBase;
    ConCO_TaskSharedPoolBase = privateCopy.TaskSharedPoolBase;
    drav_MutexInit(&ConCO_AttachMutex);
    ConCO_AbendGuardInit();
    ConCO_MemAttached = 1;
    if (privateCopy.SafetyLevel == REGRE_SAFETY_NONE) ConCO_PermAttached = 1;
    StoRE_Initialise(&privateCopy, &ConCO_MemKey);
    *rcaResult = ConCO_RCAptr;
    if (ConCO_RegionPoolBase == 0)
        ConCO_RegionPoolBase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ConCO_RCAptr)) - 4;
    if (*taskSharedBase == 0) *taskSharedBase = ConCO_TaskSharedPoolBase;
    SupER_ConsoleRegionRCAInit(console, symptoms);
    if (ConCO_RCAptr->Perm.SizeofRCA != sizeof(RCA))
        SUPER_HALT_REGION_U5701("(ConCO_RCAptr->RCA_Perm.SizeofRCA == sizeof(*ConCO_RCAptr))", KOVA_COMP_CO,
                                146, "Mismatched RCA sizes");

    RCA_Perm &perm = ConCO_RCAptr->Perm;
    perm.RegionState = CONCO_STATE_STARTING;
    perm.StartupComplete = 0;
    ConCO_StoreRegionDynamicInfo(CONCO_STATE_STARTING, 1);
    std::memset(static_cast<void *>(&ConCO_RCAptr->RegDC_RCARunControl), 0,
                sizeof ConCO_RCAptr->RegDC_RCARunControl);
    saveLocales();
    std::memset(perm.RegionInstanceName, 0, sizeof perm.RegionInstanceName);
    std::memcpy(perm.RegionInstanceName, privateCopy.RegionName, 8);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(perm.RegionInstanceName + 8, sizeof perm.RegionInstanceName - 8, "%y%m%d%H%M%S", &local);

    ConCO_InitData();
    TasTA_Init();
    // Region records hold 32-bit region pointers: the copy that the region control area names lives in
    // region storage, and the early steps' copy is refreshed into it.
    void *shared = nullptr;
    if (StoRE_RegionAllocate(sizeof privateCopy, nullptr, KOVA_COMP_CO, &shared) != QMV_OK ||
        shared == nullptr)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", KOVA_COMP_CO, 158,
                                "failed to get region definition storage");
    auto *regionCopy = static_cast<RegRE_IEntry *>(shared);
    std::memcpy(static_cast<void *>(regionCopy), &privateCopy, sizeof privateCopy);
    perm.RegionRecord = regionCopy;

    SupOS_SetHandler(0, ConCO_NormalHandler);
    SupOS_SetHandler(1, ConCO_ErrorHandler);
    const uint32_t task = TasTA_InitTask(0, mainSignalTable(), SUPPR_PROCESSTYPE_MAINKOVA);
    if (TasTA_TheTCA != nullptr && TasTA_TheTCA->SizeOfTCA != sizeof(TCA))
        SUPER_ABEND_TASK("(TASTA_MYTCA->SizeOfTCA == sizeof(*(TASTA_MYTCA)))", KOVA_COMP_CO, 147,
                         "Mismatched TCA sizes");
    if (task != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010070E, 148);
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 149, "U1022", SUPER_HALT_REGION,
                           "Failed to initialise TCA");
    }
    SupER_ConsoleRegionPostInit();
    std::strcpy(TasTA_TheTCA->Perm.Control.ProcessName, "kova");
    TasTA_TheTCA->Perm.Control.NumAttaches = 1;

    InfDU_Initialise();
    perm.RegionRecord = regionCopy;
    InfTR_Init(argv[0], region, 1, SUPPR_PROCESSTYPE_MAINKOVA);
    struct {
        uint32_t startType;
        char region[8];
    } event;
    event.startType = privateCopy.StartType;
    std::memcpy(event.region, privateCopy.RegionName, 8);
    InfTR_TraceEvent(KOVA_COMP_CO, 1, sizeof event, &event);

    TasPR_DebugInitialiseAS();
    if (privateCopy.ServerMemCheckInterval > 0 && privateCopy.ServerMemCheckLimit > 0)
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010201I, 150, privateCopy.ServerMemCheckInterval,
                  privateCopy.ServerMemCheckLimit);
    TerSH_InitCacheMutexes();
    ComCB_Startup();

    RegDC_Initialise(&privateCopy);
    void *run = nullptr;
    if (RegRE_GetPtrRun(&run, 1) != 0 || RegRE_DeltaRun(nullptr, 2) != 0)
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 151, "U1007", SUPER_HALT_REGION,
                           "Failed to obtain region record pointer");
    perm.RegionRecord = static_cast<RegRE_IEntry *>(run);

    char text[132] = {};
    uint32_t size = 131;
    SupER_GetMessageLog(text, &size, 0, 0x2280A000u);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010004I, 152, text);
    if (privateCopy.EAMLoad == 1) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010203I, 153);
    if (const char *java = std::getenv("JAVA_HOME")) {
        if (ConCO_CheckJavaVersion(java) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010206W, 154, kVersion, kBuild);
        } else {
            static char supported[] = "KOVA_SUPPORTED_JAVAVERSION_INSTALLED=1";
            putenv(supported);
        }
    }

    tran_StandardEnvironment();
    tran_Init(1);
    trpc_Init();
    tran_Ready();
    initialiseComponents();
    tran_Terminate();
    trpc_Terminate();

    if (TasLU_ReserveUniqControlId(CONCO_KOVA_ID) != 0)
        SUPER_HALT_REGION_U5701("(rc == 0)", KOVA_COMP_CO, 155,
                                "Unique server identity CONCO_KOVA_ID already in-use");
    RegDC_CallInitialise();
    if (privateCopy.CWASize != 0) {
        void *cwa = nullptr;
        if (StoRE_TaskSharedAllocate(privateCopy.CWASize, nullptr, &cwa, 0, KOVA_COMP_CO) != 0 ||
            cwa == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010055E, 156);
            SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 157, "U1011", SUPER_HALT_REGION,
                               "Failed to allocate task shared mem");
        }
        perm.CWA = cwa;
    }
    RegRE_GetRun(&privateCopy);
    exportDatabaseEnvironment(privateCopy, region);
    InfTR_TraceEvent(KOVA_COMP_CO, 2, 0, nullptr);
}
