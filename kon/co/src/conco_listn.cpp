// Listeners: the listener manager's block with the table of process information blocks (100 buckets by
// process id), the start of listener processes from the listener definitions by start phase, the wait for
// their readiness, their stop, and the stop of the listener manager itself at shutdown; the reaper of the
// listener processes, which acts on the end of one while the region runs as its ActionOnExit says.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"
#include "kon/co/src/conco_int.h"

#include "com/cb/comcb.h"
#include "com/ip/comip.h"
#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "reg/li/regli.h"
#include "sup/er/super.h"
#include "sup/os/supos_signal.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_exc.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <unistd.h>

namespace conco_listn {

enum : uint32_t {
    EVENT_STOP_OPEN_LISTENER = 11,
};

// What the end of a listener's process brings about while the region runs (its ActionOnExit).
enum : uint32_t { EXIT_END_REGION = 0, EXIT_IGNORE = 1, EXIT_RESTART = 2 };

ConCO_LMBlock *block() {
    ConCO_RCA *c = ConCO_Control();
    return c != nullptr ? static_cast<ConCO_LMBlock *>(c->PIBTable.get()) : nullptr;
}

ConCO_PIBTable *table() {
    ConCO_LMBlock *lm = block();
    return lm != nullptr ? lm->Table.get() : nullptr;
}

void *allocate(uint32_t size, const char *tag) {
    void *p = nullptr;
    if (StoRE_RegionAllocate(size, tag, KOVA_COMP_CO, &p) != QMV_OK || p == nullptr) return nullptr;
    std::memset(p, 0, size);
    return p;
}

const char *programOf(const RegLI_IEntry &def) {
    switch (def.Protocol) {
    case REGLI_PROTOCOL_TCP:
        return "kovaip";
    case REGLI_PROTOCOL_SNA:
        return "kovasl";
    case REGLI_PROTOCOL_PIPE:
        return "kovanp";
    case REGLI_PROTOCOL_LU0:
        return "kovalu";
    case REGLI_PROTOCOL_IIOP:
        return "kovacb";
    case REGLI_PROTOCOL_OPEN:
        return ConCO_BaseName(def.OpenPathname);
    default:
        return nullptr;
    }
}

// An open listener's program and argument vector: its OpenPathname (a path with a '/' as it stands, else a
// name in the install bin directory) and the blank-separated words of its OpenInitParmString. No shell
// reads the parameters: each word is one argument.
struct OpenVector {
    char path[CONCO_PATH_SIZE];
    char words[sizeof(RegLI_IEntry::OpenInitParmString)];
    char *argv[sizeof(RegLI_IEntry::OpenInitParmString) / 2 + 2];
};
void buildOpenVector(const RegLI_IEntry &def, const char *program, OpenVector &v) {
    if (std::strchr(def.OpenPathname, '/') != nullptr)
        std::snprintf(v.path, sizeof v.path, "%s", def.OpenPathname);
    else
        std::snprintf(v.path, sizeof v.path, "%s/%s", SupPR_GetNames(SUPPR_NAME_INSTALL_BIN), program);
    std::snprintf(v.words, sizeof v.words, "%s", def.OpenInitParmString);
    size_t n = 0;
    v.argv[n++] = const_cast<char *>(program);
    char *save = nullptr;
    for (char *w = strtok_r(v.words, " \t", &save); w != nullptr; w = strtok_r(nullptr, " \t", &save))
        v.argv[n++] = w;
    v.argv[n] = nullptr;
}

// The group a listener process belongs to: the definition of its first process (null: this is the first)
// and the number of processes started for that definition.
struct Group {
    RegLI_IEntry *first;
    uint32_t processes;
};

// Clears and sets up def's TCP/IP listener area before its process starts: the first process's area gets
// the group's process count, each later one the first process's id and block and a place in the chain
// behind the first.
void setUpShare(RegLI_IEntry &def, const Group &group) {
    ComIP_ListenerShare &share = def.Share;
    std::memset(static_cast<void *>(&share), 0, sizeof share);
    SupPR_MutexInit(&share.Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ComIP_ListenerShare::MutexSignature);
    SupPR_CondInit(&share.Cond);
    if (group.first == nullptr) {
        share.ConnectionCount = group.processes;
        return;
    }
    ComIP_ListenerShare &head = group.first->Share;
    share.MasterPid = head.MasterPid;
    share.Master = group.first->ProcessBlock.get();
    // The first process already runs and may walk its chain.
    SupPR_MutexLockFP(&head.Mutex);
    share.Next = head.Next.get();
    head.Next = &share;
    SupPR_MutexUnlockFP(&head.Mutex);
}

// Starts one listener process for def, a run-time entry the caller has pinned. locked 1: the caller holds
// the table mutex; otherwise it is taken here around the start and the insertion, so the new process finds
// its block once it looks.
void startListener(RegLI_IEntry &def, RegDC_UseControl_t *use, int32_t locked, const Group &group) {
    const char *program = programOf(def);
    if (program == nullptr)
        SUPER_HALT_REGION_U5701("(Protocol valid)", KOVA_COMP_CO, 500, "Invalid Protocol specified");
    auto *pib = static_cast<ConCO_PIB *>(allocate(sizeof(ConCO_PIB), "QMV10PIB"));
    if (pib == nullptr)
        SUPER_FAIL_CONSOLE("(pib != NULL)", KOVA_COMP_CO, 501, "U1016", SUPER_HALT_REGION,
                           "Failed to allocate storage for Listener PIB");
    uint32_t id = 0;
    if (TasLU_CreateUniqListenerId(&id) != 0)
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 502, "U1032", SUPER_HALT_REGION,
                           "Unable to create unique identifier for listener");
    pib->ListenerId = id;
    SupPR_MutexInit(&pib->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ConCO_PIB::MutexSignature);
    SupPR_CondInit(&pib->Ready);
    std::strncpy(pib->ProgramName, program, sizeof pib->ProgramName - 1);
    pib->UseHandle = use;
    pib->Definition = &def;
    setUpShare(def, group);
    def.ProcessBlock = pib;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010160I, 503, program, def.Key);
    const bool open = def.Protocol == REGLI_PROTOCOL_OPEN;
    static thread_local OpenVector vector;
    if (open) {
        // Open listeners find the region through the bind string in their environment.
        if (getenv("KOVA_OL_BINDSTRING") == nullptr && ConCO_PutProcessBindHandle() != 0)
            SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 509, "U1032", SUPER_HALT_REGION,
                               "Failed to create kova listener process");
        buildOpenVector(def, program, vector);
    } else {
        std::snprintf(def.OpenPathname, sizeof def.OpenPathname, "%s", program);
    }
    ConCO_PIBTable *t = table();
    if (locked == 0) SupPR_MutexLockFP(&t->Mutex);
    const uint32_t rc =
        open ? ConCO_CreateProcessAsGiven(vector.path, vector.argv, &pib->ProcessHandle, &pib->ProcessId)
             : ConCO_StartRegionProgram(program, id, &pib->ProcessHandle, &pib->ProcessId);
    if (rc != 0)
        SUPER_FAIL_CONSOLE("(rc == 0)", KOVA_COMP_CO, 504, "U1032", SUPER_HALT_REGION,
                           "Failed to create kova listener process");
    if (group.first == nullptr) def.Share.MasterPid = pib->ProcessId;
    ConCO_AddPIBToTable(pib, nullptr, 1);
    if (locked == 0) SupPR_MutexUnlockFP(&t->Mutex);
}

// The key of the next copy of a multi-process definition: "SYS$KOVA" and the four hexadecimal digits of
// this process's copy counter as the letters 'A' to 'P', most significant first.
void nextCopyKey(char (&key)[13]) {
    static uint16_t counter = 0;
    const uint16_t n = counter++;
    std::memcpy(key, "SYS$KOVA", 8);
    for (int i = 0; i < 4; ++i)
        key[8 + i] = char('A' + ((n >> (12 - 4 * i)) & 0xF));
    key[12] = '\0';
}

// Pins the run-time entry of key for a listener start: a failure halts the region.
RegLI_IEntry *pin(const char *key, RegDC_UseControl_t **use) {
    if (RegLI_UseRun(key, use) != QMV_OK)
        SUPER_FAIL_CONSOLE("(rc == QMV_OK)", KOVA_COMP_CO, 507, "U1032", SUPER_HALT_REGION,
                           "Failed to access RegLI entry");
    return reinterpret_cast<RegLI_IEntry *>((*use)->IEntry.get());
}

// Starts the processes of one definition: a TCP definition with TCPProcessCount above 1 gets one process
// per count, the later ones each on a copy of the definition installed under a key of its own. image is
// the definition as the browse read it. The number of processes started.
uint32_t startDefinition(const char *key, const RegLI_IEntry &image) {
    const uint32_t processes =
        image.Protocol == REGLI_PROTOCOL_TCP && image.TCPProcessCount > 1 ? image.TCPProcessCount : 1;
    RegDC_UseControl_t *use = nullptr;
    RegLI_IEntry *first = pin(key, &use);
    for (uint32_t i = 0; i < processes; ++i) {
        RegLI_IEntry *def = first;
        if (i > 0) {
            RegLI_IEntry copy = image;
            copy.TCPProcessCount = 0; // a copy starts no processes of its own
            copy.ProcessBlock = nullptr;
            std::memset(static_cast<void *>(&copy.Share), 0, sizeof copy.Share);
            char copyKey[13];
            nextCopyKey(copyKey);
            if (RegLI_InsertRun(copyKey, &copy) != QMV_OK)
                SUPER_FAIL_CONSOLE("(rc == QMV_OK)", KOVA_COMP_CO, 511, "U1032", SUPER_HALT_REGION,
                                   "Failed multi-process install");
            def = pin(copyKey, &use);
        }
        SupPR_MutexLockFP(&table()->Mutex);
        startListener(*def, use, 1, Group{i == 0 ? nullptr : first, processes});
        SupPR_MutexUnlockFP(&table()->Mutex);
    }
    return processes;
}

// Whether the end of a listener process is news: the region starts or runs, no halt is under way and the
// listener manager has not been asked to stop its listeners.
bool listenersShouldRun() {
    const uint32_t state = ConCO_RCAptr->Perm.RegionState;
    const ConCO_LMBlock *lm = block();
    return (state == CONCO_STATE_STARTING || state == CONCO_STATE_RUNNING) && !ConCO_HaltUnderWay() &&
           lm != nullptr && __atomic_load_n(&lm->StopRequested, __ATOMIC_SEQ_CST) == 0;
}

// What the dead listener process of pib held goes back: the region mutexes and console lock it held, a
// TCP/IP listener's connections and sessions (their waiters told), its task control area and its id.
void cleanUpListener(const ConCO_PIB &pib, const RegLI_IEntry &def) {
    SupER_ConsoleMutexRelease(int32_t(pib.ListenerId));
    SupPR_MutexCleanUp(pib.ListenerId);
    if (def.Protocol == REGLI_PROTOCOL_TCP) ComIP_ListenerEnded(pib.ProcessId, def.Key);
    if (TCA *tca = TasTA_FindTCA(pib.ProcessId, TASTA_KEY_PEXOHANDLE)) TasTA_TerminateProcess(tca, 0);
    TasLU_ReleaseUniqListenerId(pib.ListenerId);
}

// A listener process of this listener manager has ended (reaped by handle). Its block leaves the table
// under the table mutex, so that a stop of the listeners sees either the old block or the new one; the
// clean-up runs without it.
void listenerEnded(uint32_t handle, int32_t exitCode) {
    ConCO_PIBTable *t = table();
    SupPR_MutexLockFP(&t->Mutex);
    int32_t bucket = -1;
    ConCO_PIB *pib = ConCO_FindPIB(handle, CONCO_PIB_BY_HANDLE, &bucket);
    auto *def = pib != nullptr ? static_cast<RegLI_IEntry *>(pib->Definition.get()) : nullptr;
    if (def == nullptr || pib->Excluded != 0 || !listenersShouldRun()) {
        SupPR_MutexUnlockFP(&t->Mutex);
        return;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV010952E, 520, pib->ProgramName, def->Key, int(pib->ProcessId),
              int(exitCode));
    // The processes of one TCP/IP definition share its port through a chain of their areas: one of them
    // cannot start alone again; nor one whose area's condition still chains a wait of the dead process
    // (the area is set up afresh for the new one).
    const bool alone =
        def->TCPProcessCount <= 1 && !def->Share.Next && !def->Share.Master && !def->Share.Cond.Chain.First;
    const uint32_t action = def->ActionOnExit;
    if (action != EXIT_IGNORE && (action != EXIT_RESTART || !alone)) {
        SupPR_MutexUnlockFP(&t->Mutex);
        SUPER_FAIL_CONSOLE("(no listener process ends while the region starts or runs)", KOVA_COMP_CO, 521,
                           "U1015", SUPER_HALT_REGION,
                           "A listener process died, definition %s, pid = %ld, ExitValue = %ld", def->Key,
                           static_cast<long>(pib->ProcessId), static_cast<long>(exitCode));
        return;
    }
    ConCO_RemovePIBFromTable(pib, bucket, 1);
    def->ProcessBlock = nullptr;
    SupPR_MutexUnlockFP(&t->Mutex);
    cleanUpListener(*pib, *def);
    // The block stays allocated: the dead process's wait is still chained on its condition.
    if (action != EXIT_RESTART) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010954W, 523, def->Key);
        return;
    }
    SupPR_MutexLockFP(&t->Mutex);
    if (listenersShouldRun()) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010953I, 522, def->Key);
        // Its area's mutex and condition leave the region's chains before the start sets them up again.
        SupPR_MutexTerminate(&def->Share.Mutex);
        SupPR_CondTerminate(&def->Share.Cond);
        startListener(*def, pib->UseHandle.get(), 1, Group{nullptr, 1});
    }
    SupPR_MutexUnlockFP(&t->Mutex);
}

// Each running TCP/IP listener process is looked at for a stop (com/ip says one, and its end).
void watchListeners() {
    ConCO_PIBTable *t = table();
    if (t == nullptr || !listenersShouldRun()) return;
    struct Watched {
        uint32_t Pid;
        char Key[sizeof RegLI_IEntry::Key];
    };
    Watched watched[16];
    uint32_t n = 0;
    {
        SupPR_MutexHold hold(&t->Mutex);
        for (uint32_t b = 0; b < CONCO_PIB_BUCKETS; ++b)
            for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr && n < 16; p = p->Next.get()) {
                const auto *def = static_cast<const RegLI_IEntry *>(p->Definition.get());
                if (def == nullptr || def->Protocol != REGLI_PROTOCOL_TCP || p->ProcessId == 0) continue;
                watched[n].Pid = p->ProcessId;
                std::memcpy(watched[n].Key, def->Key, sizeof watched[n].Key);
                ++n;
            }
    }
    for (uint32_t i = 0; i < n; ++i)
        ComIP_WatchListener(watched[i].Pid, watched[i].Key);
}

// clang-format off
void reapListeners(void *) {
    SupOS_InstallSignalConverter();
    drav_SetCancel(0, nullptr);
    TRY
        uint32_t handle = 0;
        int32_t exitCode = 0;
        while (ConCO_WaitForChild(&handle, &exitCode, watchListeners) == 0) {
            ComIP_UnwatchListener(handle);
            listenerEnded(handle, exitCode);
        }
    CATCH_ALL
        if (exc_matches(THIS_CATCH, &suppr_e_region_error)) RERAISE;
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV010075E, 524, SupPR_ExceptionToString(THIS_CATCH));
        ConCO_CauseRegionShutdown();
    ENDTRY
}
// clang-format on

} // namespace conco_listn

using namespace conco_listn;

ConCO_PIBTable *ConCO_ListenerTable(void) {
    return table();
}

KOVA_EXPORT void ConCO_StartSpecificListener(RegLI_IEntry *definition, RegDC_UseControl_t *useHandle) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%s)", definition != nullptr ? definition->Key : "");
    if (definition == nullptr || definition->Protocol == REGLI_PROTOCOL_SNA ||
        definition->Protocol == REGLI_PROTOCOL_IIOP)
        SUPER_HALT_REGION_U5701("(Protocol valid)", KOVA_COMP_CO, 510, "Invalid Protocol specified");
    startListener(*definition, useHandle, 0, Group{nullptr, 1});
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t ConCO_InitListenerManager(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_RCA *c = ConCO_Control();
    auto *lm = static_cast<ConCO_LMBlock *>(allocate(sizeof(ConCO_LMBlock), "QMV10LMB"));
    auto *t = static_cast<ConCO_PIBTable *>(allocate(sizeof(ConCO_PIBTable), "QMV10PIT"));
    if (lm == nullptr || t == nullptr) INFTR_RETURN_RC(CONCO_RC_JOIN_FAILED);
    SupPR_MutexInit(&lm->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ConCO_LMBlock::MutexSignature);
    SupPR_CondInit(&lm->Cond);
    SupPR_MutexInit(&t->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, ConCO_PIBTable::MutexSignature);
    SupPR_CondInit(&t->Cond);
    lm->Table = t;
    c->PIBTable = lm;
    INFTR_RETURN_RC(0);
}

KOVA_EXPORT uint32_t ConCO_WatchListeners(void) {
    drav_Thread reaper = 0;
    return drav_ThreadCreate(reapListeners, nullptr, 0, 0, &reaper) == 0 ? 0u
                                                                         : uint32_t(CONCO_RC_JOIN_FAILED);
}

KOVA_EXPORT void ConCO_StartListeners(int32_t phase, uint32_t *started) {
    INFTR_ENTRY(KOVA_COMP_CO, "(%d)", phase);
    if (phase != 3 && phase != 4)
        SUPER_HALT_REGION_U5701("(Phase == 3 || Phase == 4)", KOVA_COMP_CO, 505,
                                "Invalid StartPhase specified");
    const uint32_t wanted = phase == 3 ? 1u : 0u;
    uint32_t count = 0;
    if (RegLI_StartBrowseRun() != QMV_OK)
        SUPER_HALT_REGION_U5701("(rc == QMV_OK)", KOVA_COMP_CO, 506,
                                "Failure on starting to browse RegLI entries");
    char key[68];
    RegLI_IEntry def;
    bool sna = false, lu0 = false;
    while (RegLI_NextBrowseRun(key, &def) == QMV_OK) {
        if (def.StartPhase != wanted) continue;
        if (def.Protocol == REGLI_PROTOCOL_TCP && def.TCPProcessCount == 0) continue;
        if (def.Protocol == REGLI_PROTOCOL_OPEN && def.OpenPathname[0] == '\0') continue;
        // One SNA and one LU0 listener per region: a further definition is only reported.
        if (def.Protocol == REGLI_PROTOCOL_SNA && std::exchange(sna, true)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010164W, 512, key);
            continue;
        }
        if (def.Protocol == REGLI_PROTOCOL_LU0 && std::exchange(lu0, true)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV010192W, 513, key);
            continue;
        }
        // An IIOP listener starts once object request support has prepared its configuration.
        if (def.Protocol == REGLI_PROTOCOL_IIOP) ComCB_SetupListener(&def);
        count += startDefinition(key, def);
    }
    RegLI_EndBrowseRun();
    if (started != nullptr) *started = count;
    INFTR_EXIT_VOID();
}

KOVA_EXPORT void ConCO_AddPIBToTable(ConCO_PIB *pib, ConCO_PIB *parent, int32_t locked) {
    ConCO_PIBTable *t = table();
    if (locked == 0) SupPR_MutexLockFP(&t->Mutex);
    RegionPtr<ConCO_PIB> &head = t->Buckets[pib->ProcessId % CONCO_PIB_BUCKETS];
    pib->Next = head.get();
    pib->Prev = nullptr;
    if (head) head->Prev = pib;
    head = pib;
    if (parent != nullptr) {
        pib->NextSibling = parent->FirstChild.get();
        parent->FirstChild = pib;
    }
    if (++t->Count == 1) SupPR_DoCondWakeup(&t->Cond, 0, 1);
    if (locked == 0) SupPR_MutexUnlockFP(&t->Mutex);
}

KOVA_EXPORT void ConCO_RemovePIBFromTable(ConCO_PIB *pib, int32_t bucket, int32_t locked) {
    ConCO_PIBTable *t = table();
    if (locked == 0) SupPR_MutexLockFP(&t->Mutex);
    const uint32_t b = bucket >= 0 ? uint32_t(bucket) : pib->ProcessId % CONCO_PIB_BUCKETS;
    if (pib->Prev)
        pib->Prev->Next = pib->Next.get();
    else
        t->Buckets[b] = pib->Next.get();
    if (pib->Next) pib->Next->Prev = pib->Prev.get();
    pib->Next = pib->Prev = nullptr;
    --t->Count;
    if (locked == 0) SupPR_MutexUnlockFP(&t->Mutex);
}

KOVA_EXPORT ConCO_PIB *ConCO_FindPIB(uint32_t key, int32_t keyType, int32_t *bucket) {
    ConCO_PIBTable *t = table();
    if (t == nullptr) return nullptr;
    if (keyType == CONCO_PIB_BY_HANDLE) {
        uint32_t visited = 0;
        for (uint32_t b = 0; b < CONCO_PIB_BUCKETS && visited < t->Count; ++b)
            for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr; p = p->Next.get(), ++visited)
                if (p->ProcessHandle == key) {
                    if (bucket != nullptr) *bucket = int32_t(b);
                    return p;
                }
        return nullptr;
    }
    const uint32_t b = key % CONCO_PIB_BUCKETS;
    for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr; p = p->Next.get()) {
        const uint32_t field = keyType == CONCO_PIB_BY_PID ? p->ProcessId : p->ProcessHandle;
        if (field == key) {
            if (bucket != nullptr) *bucket = int32_t(b);
            return p;
        }
    }
    return nullptr;
}

KOVA_EXPORT void ConCO_SyncWithListeners(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_PIBTable *t = table();
    if (t == nullptr) INFTR_RETURN_VOID();
    for (uint32_t b = 0; b < CONCO_PIB_BUCKETS; ++b)
        for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr; p = p->Next.get()) {
            const auto *def = static_cast<const RegLI_IEntry *>(p->Definition.get());
            if (def == nullptr || def->Protocol == REGLI_PROTOCOL_OPEN) continue;
            for (uint32_t pauses = 0; p->ProcessId != 0 && p->ReadyFlag == 0; ++pauses) {
                if (pauses % 600 == 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV010163I, 508, def->Key);
                usleep(100);
            }
        }
    INFTR_EXIT_VOID();
}

KOVA_EXPORT uint32_t ConCO_StopListeners(int32_t, uint32_t *stopped) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_PIBTable *t = table();
    uint32_t count = 0, result = 0;
    if (t != nullptr) {
        SupPR_MutexLockFP(&t->Mutex);
        uint32_t visited = 0;
        for (uint32_t b = 0; b < CONCO_PIB_BUCKETS && visited < t->Count; ++b)
            for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr; p = p->Next.get(), ++visited) {
                // A listener whose process is gone (killed outright, its area not yet cleaned) is not asked.
                if (p->Excluded != 0 || TasTA_FindLiveProcess(p->ListenerId) == nullptr) continue;
                const auto *def = static_cast<const RegLI_IEntry *>(p->Definition.get());
                SupPR_MutexLockFP(&p->Mutex);
                if (p->ReadyFlag != 0) {
                    SupPR_DoCondWakeup(&p->Ready, 0, 1);
                    p->ReadyFlag = 0;
                } else if (def != nullptr && def->Protocol == REGLI_PROTOCOL_OPEN) {
                    if (p->Callback != 0)
                        // The responder hands the second word (the block) first.
                        result = SupPR_PostEvent(int32_t(p->ListenerId), EVENT_STOP_OPEN_LISTENER,
                                                 EVENT_STOP_OPEN_LISTENER, RegionWord(p));
                    else if (drav_ProcessKill(p->ProcessHandle, SIGKILL) != DRAV_OK)
                        ConCO_EndProcessById(int32_t(p->ProcessId)); // not this process's child
                }
                SupPR_MutexUnlockFP(&p->Mutex);
                ++count;
            }
        SupPR_MutexUnlockFP(&t->Mutex);
    }
    if (stopped != nullptr) *stopped = count;
    INFTR_RETURN_RC(result);
}

KOVA_EXPORT ConCO_PIB *ConCO_OwnListenerBlock(RegLI_IEntry *definition) {
    const uint32_t id = uint32_t(TasTA_MyTCA()->AppSrvId);
    if (RegLI_StartBrowseRun() != QMV_OK) return nullptr;
    ConCO_PIB *found = nullptr;
    char key[68];
    while (found == nullptr && RegLI_NextBrowseRun(key, definition) == QMV_OK) {
        ConCO_PIB *p = definition->ProcessBlock.get();
        if (p != nullptr && p->ListenerId == id) found = p;
    }
    RegLI_EndBrowseRun();
    return found;
}

KOVA_EXPORT void ConCO_ListenerReadyWait(ConCO_PIB *pib) {
    SupPR_MutexLockFP(&pib->Mutex);
    pib->ReadyFlag = 1;
    // In 1-second slices: a region whose main process is gone stops no listener.
    while (pib->ReadyFlag != 0 && (kill(ConCO_KovaPid, 0) == 0 || errno != ESRCH))
        SupPR_CondTimedWait(&pib->Ready, &pib->Mutex, 1);
    SupPR_MutexUnlockFP(&pib->Mutex);
}

KOVA_EXPORT uint32_t ConCO_AwaitListenersEnd(int32_t seconds) {
    ConCO_PIBTable *t = table();
    if (t == nullptr) return 0;
    uint32_t left = 0;
    for (int32_t waited = 0;; ++waited) {
        left = 0;
        SupPR_MutexLockFP(&t->Mutex);
        for (uint32_t b = 0; b < CONCO_PIB_BUCKETS; ++b)
            for (ConCO_PIB *p = t->Buckets[b].get(); p != nullptr; p = p->Next.get())
                if (p->Excluded == 0 && TasTA_FindLiveProcess(p->ListenerId) != nullptr) ++left;
        SupPR_MutexUnlockFP(&t->Mutex);
        if (left == 0 || waited >= seconds) return left;
        sleep(1);
    }
}

KOVA_EXPORT void ConCO_ListenerManagerWait(void) {
    ConCO_LMBlock *lm = block();
    SupPR_MutexLockFP(&lm->Mutex);
    while (lm->StopRequested == 0)
        SupPR_CondTimedWait(&lm->Cond, &lm->Mutex, 1);
    SupPR_MutexUnlockFP(&lm->Mutex);
}

KOVA_EXPORT void ConCO_ListenerManagerAnswer(void) {
    ConCO_LMBlock *lm = block();
    SupPR_MutexLockFP(&lm->Mutex);
    lm->Stopped = 1;
    SupPR_DoCondWakeup(&lm->Cond, 1, 1);
    SupPR_MutexUnlockFP(&lm->Mutex);
}

void ConCO_StopListenerManager(void) {
    INFTR_ENTRY(KOVA_COMP_CO, "()");
    ConCO_LMBlock *lm = block();
    if (lm == nullptr) INFTR_RETURN_VOID();
    SupPR_MutexLockFP(&lm->Mutex);
    if (lm->Stopped == 0) {
        lm->StopRequested = 1;
        SupPR_DoCondWakeup(&lm->Cond, 1, 1);
        // In 1-second slices, at most 30, and only while the listener manager still runs to answer.
        for (int second = 0;
             second < 30 && lm->Stopped == 0 && TasTA_FindLiveProcess(CONCO_KOVALM_ID) != nullptr; ++second)
            SupPR_CondTimedWait(&lm->Cond, &lm->Mutex, 1);
    }
    SupPR_MutexUnlockFP(&lm->Mutex);
    INFTR_EXIT_VOID();
}
