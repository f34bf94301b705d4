// Region processes for real: a host sets the region up as the main region process would (pools and region
// control area, control section, task control chain, id pools, its own task control area) and starts two
// helpers with ConCO_CreateProcess; each joins with ConCO_InitialiseProcess and gets both responders. The
// host then finds them, posts them events and signals, kills one and cleans up after it. The host runs in a
// child of the test, so its responder threads and signal mask end with it.
#include "kon/co/conco.h"
#include "kon/co/conco_listn.h"

#include "reg/li/regli.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/os/supos_signal.h"
#include "sup/os/supos_threadmsg.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"
#include "test/support/kovatest.h"
#include "test/support/regionpool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <functional>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/wait.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace conco_process_test {

using namespace std::chrono_literals;

// Words of the marks block (region storage, anchored in RCA_Perm.CWA for the test).
enum : int {
    MARK_DATA = 0,    // the pointer argument of the last event 10
    MARK_HOLD = 1,    // 1: the event-10 handler waits, so the responder's queue fills
    MARK_ENTERED = 2, // the event-10 handler runs
    MARK_PURGES = 3,  // events 3 the helper ran
    MARK_FINISH = 4,  // the helpers may end
    MARK_SERVER = 5,  // 1 + ConCO_ProcIsAppServer of the application-server helper once it joined
    MARK_WORDS = 16,
};

std::atomic_ref<uint32_t> mark(int i) {
    return std::atomic_ref<uint32_t>(static_cast<uint32_t *>(ConCO_RCAptr->Perm.CWA.get())[i]);
}

bool eventually(const std::function<bool()> &pred, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The region's current console file, which "console.nam" names by its full path.
std::string consoleOf(const std::string &regionDir) {
    std::string name = kovatest::readFile(regionDir + "/console.nam");
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0'))
        name.pop_back();
    return name.empty() ? "" : kovatest::readFile(name);
}

std::string consoleText() {
    return consoleOf(SupPR_GetNames(SUPPR_NAME_REGION_DIR));
}

// Whether a record of a region-mutex chain lies in the storage of area (freed, it must hold none).
bool chainedIn(const TCA *area) {
    const char *from = reinterpret_cast<const char *>(area), *to = from + sizeof *area;
    for (SupPR_Mutex &head : ConCO_RCAptr->MutexChainHeads)
        for (SupPR_Mutex *m = head.Next; m != nullptr; m = m->Next)
            if (reinterpret_cast<const char *>(m) >= from && reinterpret_cast<const char *>(m) < to)
                return true;
    return false;
}

void onOwnEvent(uint32_t data2, uint32_t) {
    mark(MARK_ENTERED).store(1);
    while (mark(MARK_HOLD).load() == 1)
        std::this_thread::sleep_for(1ms);
    if (data2 != 0) mark(MARK_DATA).store(data2);
}

void onSoftPurge(uint32_t, uint32_t) {
    mark(MARK_PURGES).fetch_add(1);
}

void hostSignal(int32_t) {}
void boundCallback(int32_t) {}

// A helper's host program: its argument vector is the region's {program, region, key, identity, RCA
// address, task-shared base, trace options}.
int helper(const std::vector<std::string> &args, int32_t type) {
    SupOS_BlockOperatorSignals();
    if (args.size() != 7) return 2;
    const uint32_t taskShared = static_cast<uint32_t>(std::stoul(args[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::stoul(args[4], nullptr, 16)));
    const uint32_t rc = ConCO_InitialiseProcess(args[2].c_str(), args[0].c_str(), type, args[1].c_str(),
                                                std::stoi(args[3]), nullptr, rca, &taskShared);
    if (rc != 0) return 3;
    if (type == SUPPR_PROCESSTYPE_APPSERV) mark(MARK_SERVER).store(1 + uint32_t(ConCO_ProcIsAppServer));
    TasTA_SetEventHandler(TASTA_EVENT_OWN, onOwnEvent);
    TasTA_SetEventHandler(SUPPR_EVENT_SOFT_PURGE, onSoftPurge);
    while (mark(MARK_FINISH).load() == 0)
        std::this_thread::sleep_for(1ms);
    return 0;
}

// Starts a helper with the region's argument vector; its body is named in its program name.
bool startHelper(const char *body, int32_t identity, uint32_t *handle, uint32_t *pid) {
    std::string program = std::string("kovatest-child=") + body, key = std::to_string(SUPOS_POOL_REGION),
                id = std::to_string(identity), trace;
    char *argv[] = {program.data(), const_cast<char *>(SupPR_GetNames(SUPPR_NAME_REGION)),
                    key.data(),     id.data(),
                    nullptr,        reinterpret_cast<char *>(uintptr_t(ConCO_TaskSharedPoolBase)),
                    trace.data(),   nullptr};
    return ConCO_CreateProcess("/proc/self/exe", argv, handle, pid) == 0;
}

class ConCOProcesses : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(SupPR_InitNames(region_.regionName().c_str()), 0u); }
    void TearDown() override {
        kovatest::removeRegionPools(region_.regionName().c_str());
        kovatest::removeSignalResponder(region_.regionName());
    }
    kovatest::TempRegion region_;
};

} // namespace conco_process_test

using namespace conco_process_test;

KOVATEST_CHILD(conco_helper_as) {
    return helper(args, SUPPR_PROCESSTYPE_APPSERV);
}
KOVATEST_CHILD(conco_helper_ld) {
    return helper(args, SUPPR_PROCESSTYPE_LOGDMN);
}

// The main region process's start of its test region: names, console, the pools and the region control
// area, as process 1.
bool startRegion(RegRE_IEntry &def) {
    if (SupPR_InitNames(nullptr) != 0) return false;
    TasTA_MyTCA()->AppSrvId = 1;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    char console[256] = {}, symptoms[256] = {};
    SupER_ConsoleRegionPreInit(console, symptoms);
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 8u << 20; // the code-set tables too
    def.MaxTSHPool = 65536;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    SupER_ConsoleRegionRCAInit(console, symptoms);
    if (ConCO_RCAptr == nullptr) return false;
    SupOS_IcnvInit(); // the code-set tables a server's converters are opened from
    return true;
}

KOVATEST_CHILD(conco_host) {
    SupOS_BlockOperatorSignals();
    RegRE_IEntry def;
    KOVATEST_CHILD_CHECK(startRegion(def));
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof def, nullptr, KOVA_COMP_CO, &block) == 0);
    *static_cast<RegRE_IEntry *>(block) = def;
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(block);
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(4 * MARK_WORDS, nullptr, KOVA_COMP_CO, &block) == 0);
    ConCO_RCAptr->Perm.CWA = block;

    ConCO_InitData();
    TasTA_Init();
    KOVATEST_CHILD_CHECK(TasLU_InitIdPools(def.MaxServer) == 0);
    KOVATEST_CHILD_CHECK(TasLU_ReserveUniqControlId(1) == 0 && TasLU_ReserveUniqControlId(2) == 0);
    const TasTA_SignalRow hostRows[] = {{15, KovaFT_TokenOf(hostSignal)}, {0, 0}};
    KOVATEST_CHILD_CHECK(TasTA_InitTask(0, hostRows, SUPPR_PROCESSTYPE_MAINKOVA) == 0);
    ConCO_RCA *control = ConCO_Control();
    KOVATEST_CHILD_CHECK(control->PendingState == 1 && control->MainPid == uint32_t(getpid()));

    uint32_t serverId = 0;
    KOVATEST_CHILD_CHECK(TasLU_CreateUniqApplId(&serverId) == 0 && serverId == 101);
    uint32_t handleA = 0, pidA = 0, handleB = 0, pidB = 0;
    KOVATEST_CHILD_CHECK(startHelper("conco_helper_as", int32_t(serverId), &handleA, &pidA));
    KOVATEST_CHILD_CHECK(startHelper("conco_helper_ld", 2, &handleB, nullptr));
    pidB = handleB; // the toolkit's handle is the child's pid
    auto joined = [](uint32_t pid) {
        TCA *t = TasTA_FindTCA(pid, TASTA_KEY_PEXOHANDLE);
        return t != nullptr && t->TCAReady == 1 && t->SRTThreadId != 0;
    };
    KOVATEST_CHILD_CHECK(eventually([&] { return joined(pidA) && joined(pidB); }));
    TCA *a = TasTA_FindTCA(pidA, TASTA_KEY_PEXOHANDLE), *b = TasTA_FindTCA(pidB, TASTA_KEY_PEXOHANDLE);
    KOVATEST_CHILD_CHECK(a == TasTA_FindTCA(serverId, TASTA_KEY_APPSRVID));
    KOVATEST_CHILD_CHECK(b == TasTA_FindTCA(2, TASTA_KEY_APPSRVID));
    KOVATEST_CHILD_CHECK(a->DravHandle == handleA && b->DravHandle == handleB);
    KOVATEST_CHILD_CHECK(a->ProcessType == 1 && b->ProcessType == 3);
    KOVATEST_CHILD_CHECK(std::string(a->Perm.Control.ProcessName) == "kovatest-");
    KOVATEST_CHILD_CHECK(a->Perm.Control.NumAttaches == 1);
    // A server brackets its programs with the memory share lock, not with counted attaches.
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_SERVER).load() != 0; }) &&
                         mark(MARK_SERVER).load() == 2);
    KOVATEST_CHILD_CHECK(control->ProcessRecordCount == 0 && !control->ProcessRecordList);

    // A process its parent left no record for refuses to join (message QMV010068E).
    char rcaText[24], tsText[24];
    std::snprintf(rcaText, sizeof rcaText, "%lx", static_cast<unsigned long>(uintptr_t(ConCO_RCAptr)));
    std::snprintf(tsText, sizeof tsText, "%lx", static_cast<unsigned long>(ConCO_TaskSharedPoolBase));
    const pid_t orphan = kovatest::spawnChild(
        "conco_orphan", {"kovatest-child=conco_orphan", SupPR_GetNames(SUPPR_NAME_REGION),
                         std::to_string(SUPOS_POOL_REGION), "4", rcaText, tsText, ""});
    KOVATEST_CHILD_CHECK(kovatest::waitChild(orphan) == 0);
    KOVATEST_CHILD_CHECK(kovatest::occurrences(consoleText(), "QMV010068E") == 1);
    // It leaves no task control area behind: one on the chain would name a process that has gone.
    size_t orphans = 0, areas = 0;
    TCA *cursor = nullptr;
    while (TCA *t = TasTA_NextTCA(&cursor)) {
        orphans += t->ProcessId == int32_t(orphan);
        ++areas;
    }
    KOVATEST_CHILD_CHECK(orphans == 0 && areas == 3);

    // An event of the process's own runs its handler there.
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(a, 1, TASTA_EVENT_OWN, 0x5A5A) == 0);
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_DATA).load() == 0x5A5A; }));
    // While the responder is busy, a second event 3 finds the first still queued.
    mark(MARK_ENTERED).store(0);
    mark(MARK_HOLD).store(1);
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(a, 1, TASTA_EVENT_OWN, 0) == 0);
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_ENTERED).load() == 1; }));
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(a, 1, SUPPR_EVENT_SOFT_PURGE, 0) == 0);
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(a, 1, SUPPR_EVENT_SOFT_PURGE, 0) == SUPPR_EVENT_PENDING);
    mark(MARK_HOLD).store(0);
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_PURGES).load() == 1; }));

    // Signal 15 as a thread message, then as the operator's signals, runs ConCO_SigIgnore in the helper.
    const char *ignored = "QMV010045I";
    KOVATEST_CHILD_CHECK(SupOS_ThreadMsgPost(b->SRTThreadId, TASTA_SIGNAL_MESSAGE_BASE + 15, 0, 0, nullptr) ==
                         0);
    KOVATEST_CHILD_CHECK(eventually([&] { return kovatest::occurrences(consoleText(), ignored) == 1; }));
    KOVATEST_CHILD_CHECK(drav_ProcessKill(handleB, SIGTERM) == DRAV_OK);
    KOVATEST_CHILD_CHECK(eventually([&] { return kovatest::occurrences(consoleText(), ignored) == 2; }));
    KOVATEST_CHILD_CHECK(drav_ProcessKill(handleB, SIGUSR2) == DRAV_OK);
    KOVATEST_CHILD_CHECK(eventually([&] { return kovatest::occurrences(consoleText(), ignored) == 3; }));

    // The exit and error handlers name the ending process on the console.
    char ends[SUPER_MSG_NAME_SIZE + 1], fails[SUPER_MSG_NAME_SIZE + 1];
    SupER_MessageName(0x028230A0u, ends);
    SupER_MessageName(0x0288C294u, fails);
    // (The orphan above ended through the error handler as well.)
    const size_t endings = kovatest::occurrences(consoleText(), ends),
                 failures = kovatest::occurrences(consoleText(), fails);
    ConCO_NormalHandler(0);
    KOVATEST_CHILD_CHECK(
        eventually([&] { return kovatest::occurrences(consoleText(), ends) == endings + 1; }));
    ConCO_ErrorHandler(0);
    KOVATEST_CHILD_CHECK(
        eventually([&] { return kovatest::occurrences(consoleText(), fails) == failures + 1; }));

    // A helper that was killed takes no more events, and the clean-up takes its area off the chain.
    KOVATEST_CHILD_CHECK(drav_ProcessKill(handleA, SIGKILL) == DRAV_OK);
    const drav_Time limit = {20, 0};
    uint32_t ended = 0;
    int32_t code = 0;
    KOVATEST_CHILD_CHECK(drav_WaitForAnyChild(&limit, &ended, &code) == DRAV_OK);
    KOVATEST_CHILD_CHECK(ended == handleA && code == 128 + SIGKILL);
    KOVATEST_CHILD_CHECK(SupPR_PostEventByTCA(a, 1, TASTA_EVENT_OWN, 0) == SUPPR_EVENT_NO_TASK);
    void *element = nullptr;
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(SupPR_EventElement), SUPPR_EVENT_TAG, 56, &element) ==
                         0);
    auto *e = static_cast<SupPR_EventElement *>(element);
    e->EventNumber = TASTA_EVENT_OWN;
    e->TaskId = a->AppSrvId;
    KOVATEST_CHILD_CHECK(TasTA_NotifyEvent(a, e) == TASTA_NOTIFY_FAILED);
    TasTA_TerminateProcess(a, 0);
    // Nor does the area keep a record on a mutex chain (its private pool's handle among them).
    KOVATEST_CHILD_CHECK(!chainedIn(a));
    KOVATEST_CHILD_CHECK(TasTA_FindTCA(pidA, TASTA_KEY_PEXOHANDLE) == nullptr);
    KOVATEST_CHILD_CHECK(TasTA_FindTCA(serverId, TASTA_KEY_APPSRVID) == nullptr);

    mark(MARK_FINISH).store(1);
    KOVATEST_CHILD_CHECK(drav_WaitForAnyChild(&limit, &ended, &code) == DRAV_OK);
    KOVATEST_CHILD_CHECK(ended == handleB && code == 0);
    KOVATEST_CHILD_CHECK(drav_WaitForAnyChild(&limit, &ended, &code) == DRAV_STATUS_NO_CHILD);
    TasTA_TerminateProcess(b, 1);
    KOVATEST_CHILD_CHECK(!chainedIn(b));
    TasTA_TerminateProcess(TasTA_TheTCA, 1);
    KOVATEST_CHILD_CHECK(TasTA_TheTCA == nullptr && !ConCO_RCAptr->TCAChain);
    return 0;
}

KOVATEST_CHILD(conco_orphan) {
    // A child started by hand: its parent left no process record for it.
    SupOS_BlockOperatorSignals();
    if (args.size() != 7) return 2;
    const uint32_t taskShared = static_cast<uint32_t>(std::stoul(args[5], nullptr, 16));
    void *rca = reinterpret_cast<void *>(static_cast<uintptr_t>(std::stoul(args[4], nullptr, 16)));
    return ConCO_InitialiseProcess(args[2].c_str(), args[0].c_str(), 6, args[1].c_str(), 4, "7", rca,
                                   &taskShared) == CONCO_RC_JOIN_FAILED
               ? 0
               : 1;
}

// From here on every process start of this process fails as when the system has no process slots left: the
// kernel refuses the vfork-style clone of posix_spawn with EAGAIN (clone3 is refused outright, so the C
// library falls back to clone). Other threads still start.
bool refuseProcessStarts() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VFORK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A main region process whose process starts fail for a short time: KOVA_RETRY_ON_TRANSIENTERROR (set
// before any thread starts) is the limit of retries; the start after the last retry halts the region.
KOVATEST_CHILD(conco_transient) {
    setenv("KOVA_RETRY_ON_TRANSIENTERROR", args.size() > 1 ? args[1].c_str() : "2", 1);
    RegRE_IEntry def;
    KOVATEST_CHILD_CHECK(startRegion(def));
    ConCO_InitData();
    KOVATEST_CHILD_CHECK(refuseProcessStarts());
    uint32_t handle = 0;
    startHelper("conco_helper_as", 101, &handle, nullptr);
    return 1; // not reached: the region halts
}

TEST_F(ConCOProcesses, TransientStartFailuresAreRetriedUpToTheLimitThenTheRegionHalts) {
    EXPECT_EQ(kovatest::runChild("conco_transient", {"kovatest-child=conco_transient", "2"}), 666 & 0xFF);
    const std::string text = kovatest::readSymptoms(region_.regionDir());
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string diag =
            "drav_StartOSProcess returned transient error. Retrying " + std::to_string(attempt) + " of 2";
        EXPECT_EQ(kovatest::countSymptoms(text, 50, diag), 1u) << diag << "\n" << text;
    }
    EXPECT_EQ(kovatest::countSymptoms(text, 51, "3 Transient errors from drav_StartOSProcess"), 1u) << text;
}

TEST_F(ConCOProcesses, HelpersJoinTakeEventsAndSignalsAndAreCleanedUpAfterTheyDie) {
    const int code = kovatest::runChild("conco_host");
    const std::string console = consoleOf(region_.regionDir());
    EXPECT_EQ(code, 0) << console;
    EXPECT_EQ(kovatest::occurrences(console, "QMV010045I"), 3u) << console;
}

// A process a listener started with a bind string and no process record: it joins through its parent's
// block, gets a block and a listener id of its own, and records a callback there.
KOVATEST_CHILD(conco_bound) {
    SupOS_BlockOperatorSignals();
    const char *bind = getenv("KOVA_OL_BINDSTRING");
    if (const uint32_t rc = ConCO_BindNewProcess(bind, args[0].c_str())) {
        std::fprintf(stderr, "bind: %#x\n", rc);
        return 3;
    }
    if (ConCO_RegisterCallBack(boundCallback) != 0) return 4;
    mark(MARK_ENTERED).store(1);
    while (mark(MARK_FINISH).load() == 0)
        std::this_thread::sleep_for(1ms);
    return 0;
}

// A host of listeners: its test region with the marks block, the control section, the task control chain,
// the id pools, its own task control area as processType and the listener manager's block.
bool listenerHost(int32_t processType) {
    SupOS_BlockOperatorSignals();
    RegRE_IEntry def;
    if (!startRegion(def)) return false;
    void *block = nullptr;
    if (StoRE_RegionAllocate(4 * MARK_WORDS, nullptr, KOVA_COMP_CO, &block) != 0) return false;
    std::memset(block, 0, 4 * MARK_WORDS);
    ConCO_RCAptr->Perm.CWA = block;
    ConCO_InitData();
    TasTA_Init();
    if (TasLU_InitIdPools(def.MaxServer) != 0) return false;
    static const TasTA_SignalRow hostRows[] = {{15, KovaFT_TokenOf(hostSignal)}, {0, 0}};
    return TasTA_InitTask(0, hostRows, processType) == 0 && ConCO_InitListenerManager() == 0;
}

KOVATEST_CHILD(conco_bind_host) {
    KOVATEST_CHILD_CHECK(listenerHost(SUPPR_PROCESSTYPE_MAINKOVA));
    void *block = nullptr;
    KOVATEST_CHILD_CHECK(ConCO_RegisterCallBack(boundCallback) == CONCO_RC_NO_PIB);

    // The host plays the listener: its block is the parent of the bound process's.
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(ConCO_PIB), "QMV10PIB", KOVA_COMP_CO, &block) == 0);
    auto *listener = static_cast<ConCO_PIB *>(std::memset(block, 0, sizeof(ConCO_PIB)));
    listener->ProcessId = uint32_t(getpid());
    KOVATEST_CHILD_CHECK(TasLU_CreateUniqListenerId(&listener->ListenerId) == 0);
    ConCO_AddPIBToTable(listener, nullptr, 0);

    KOVATEST_CHILD_CHECK(ConCO_PutProcessBindHandle() == 0);
    char program[] = "kovatest-child=conco_bound";
    char *argv[] = {program, nullptr};
    pid_t pid = 0;
    KOVATEST_CHILD_CHECK(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0);
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_ENTERED).load() == 1; }));

    TCA *t = TasTA_FindTCA(uint32_t(pid), TASTA_KEY_PEXOHANDLE); // no record: its handle is its pid
    KOVATEST_CHILD_CHECK(t != nullptr && t->ProcessType == SUPPR_PROCESSTYPE_OL);
    ConCO_PIB *own = ConCO_FindPIB(uint32_t(pid), CONCO_PIB_BY_PID, nullptr);
    KOVATEST_CHILD_CHECK(own != nullptr && own != listener && listener->FirstChild.get() == own);
    KOVATEST_CHILD_CHECK(own->ListenerId != listener->ListenerId && uint32_t(t->AppSrvId) == own->ListenerId);
    KOVATEST_CHILD_CHECK(own->Callback == KovaFT_TokenOf(boundCallback));
    KOVATEST_CHILD_CHECK(std::string(own->ProgramName) == "kovatest");

    mark(MARK_FINISH).store(1);
    int status = 0;
    KOVATEST_CHILD_CHECK(waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    TasTA_TerminateProcess(t, 1);
    TasTA_TerminateProcess(TasTA_TheTCA, 1);
    return 0;
}

TEST_F(ConCOProcesses, ABoundProcessJoinsUnderItsListenersBlockAndRecordsItsCallback) {
    const int code = kovatest::runChild("conco_bind_host");
    EXPECT_EQ(code, 0) << consoleOf(region_.regionDir());
}

// An open listener the region starts: its own program with the definition's parameters as its vector, and
// the bind string in its environment; it joins under the block its start made.
KOVATEST_CHILD(conco_ol) {
    SupOS_BlockOperatorSignals();
    if (args != std::vector<std::string>{"kovatest-child=conco_ol", "alpha", "beta"}) return 2;
    if (ConCO_BindNewProcess(getenv("KOVA_OL_BINDSTRING"), args[0].c_str()) != 0) return 3;
    mark(MARK_ENTERED).store(1);
    for (;;)
        std::this_thread::sleep_for(1s); // until the listener stop ends it
}

KOVATEST_CHILD(conco_ol_host) {
    KOVATEST_CHILD_CHECK(listenerHost(SUPPR_PROCESSTYPE_LM));
    void *block = nullptr;

    // The listener's program: this test program under the name its child body is known by.
    const std::string program =
        std::string(SupPR_GetNames(SUPPR_NAME_REGION_DIR)) + "/kovatest-child=conco_ol";
    char self[4096] = {};
    KOVATEST_CHILD_CHECK(readlink("/proc/self/exe", self, sizeof self - 1) > 0);
    KOVATEST_CHILD_CHECK(symlink(self, program.c_str()) == 0);
    KOVATEST_CHILD_CHECK(StoRE_RegionAllocate(sizeof(RegLI_IEntry), nullptr, KOVA_COMP_CO, &block) == 0);
    auto *ol = static_cast<RegLI_IEntry *>(std::memset(block, 0, sizeof(RegLI_IEntry)));
    std::strcpy(ol->Key, "OPENLIS");
    ol->Protocol = 4;
    std::snprintf(ol->OpenPathname, sizeof ol->OpenPathname, "%s", program.c_str());
    std::strcpy(ol->OpenInitParmString, " alpha  beta ");
    ConCO_StartSpecificListener(ol, nullptr);
    KOVATEST_CHILD_CHECK(eventually([] { return mark(MARK_ENTERED).load() == 1; }));

    ConCO_PIBTable *table = static_cast<ConCO_LMBlock *>(ConCO_Control()->PIBTable.get())->Table.get();
    KOVATEST_CHILD_CHECK(table->Count == 1);
    ConCO_PIB *pib = nullptr;
    for (uint32_t b = 0; pib == nullptr && b < CONCO_PIB_BUCKETS; ++b)
        pib = table->Buckets[b].get();
    KOVATEST_CHILD_CHECK(pib != nullptr && pib->Definition.get() == ol);
    TCA *t = TasTA_FindTCA(pib->ListenerId, TASTA_KEY_APPSRVID);
    KOVATEST_CHILD_CHECK(t != nullptr && t->ProcessType == SUPPR_PROCESSTYPE_OL &&
                         uint32_t(t->ProcessId) == pib->ProcessId);

    // Not ready and without a callback: the stop ends it.
    uint32_t stopped = 0;
    KOVATEST_CHILD_CHECK(ConCO_StopListeners(0, &stopped) == 0 && stopped == 1);
    int status = 0;
    KOVATEST_CHILD_CHECK(waitpid(pid_t(pib->ProcessId), &status, 0) == pid_t(pib->ProcessId));
    KOVATEST_CHILD_CHECK(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    unlink(program.c_str());
    TasTA_TerminateProcess(t, 1);
    TasTA_TerminateProcess(TasTA_TheTCA, 1);
    return 0;
}

TEST_F(ConCOProcesses, AnOpenListenerRunsItsProgramWithItsParametersAndTheStopEndsIt) {
    const int code = kovatest::runChild("conco_ol_host");
    EXPECT_EQ(code, 0) << consoleOf(region_.regionDir());
}
