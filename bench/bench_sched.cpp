// Scheduling between processes beside a bare process-shared pthread mutex and condition pair in shared
// memory: the one-way time from a request until a server waiting in ConTS_GetASWork has its item, the
// synchronous round trip (schedule, take, finish, requester woken), and the throughput of four servers. Both
// sides wait by the same rule, a short look before sleeping, and each hand-over is measured twice: posted
// while the waiter still looks, and posted once it sleeps. And the condition lookup of a level without
// HANDLE settings beside a bare read of two arrays.
#include "bench/bench_parked.h"
#include "sup/pr/suppr_names.h"
#include "test/support/regionpool.h"
#include "test/support/regiontask.h"
#include "kon/co/conco.h"
#include "kon/ts/conts.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_event.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kChildFlag = "--sched-child";
void *const kRCA = reinterpret_cast<void *>(uintptr_t(0x70000004));
void *const kTaskShared = reinterpret_cast<void *>(uintptr_t(0x79c00000));
constexpr int kServers = 4;

struct Shared {
    pthread_mutex_t Mutex;
    pthread_cond_t Work, Done;
    uint32_t Posted, Taken, Finished; // the bare queue: items posted, taken, finished
    uint32_t Stop;
    uint64_t PostStamp, PickStamp, FinishStamp; // steady-clock nanoseconds
    std::atomic<uint32_t> Picked, Ready;
    std::atomic<uint32_t> BareWaiting;  // a bare server is back for work
    std::atomic<uint32_t> FinishAsleep; // a server finishes an item only once its requester sleeps
    pid_t RequesterPid, ServerTid;
    std::atomic<uint32_t> WorkNs; // the processor time an item's work takes its server (0: none)
};

Shared *shared() {
    return static_cast<Shared *>(ConCO_RCAptr->Perm.CWA.get());
}
uint64_t now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
TSRCA *ts() {
    return reinterpret_cast<TSRCA *>(ConCO_RCAptr->TSRCA);
}
// Servers change these in other processes: each spin reads them afresh.
uint32_t itemCount() {
    return __atomic_load_n(&ts()->ItemCount, __ATOMIC_ACQUIRE);
}
uint32_t load(const uint32_t &word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}
void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
// The region's waiters look this many times before they sleep; the bare ones follow the same rule.
constexpr int kSpinLooks = 256;

TCA *becomeTask(int32_t appSrvId) {
    TCA *t = kovatest::newTaskArea(appSrvId, SUPPR_PROCESSTYPE_APPSERV);
    if (t == nullptr) return nullptr;
    RegDC_TaskInit();
    if (TasTA_StartEventResponder(nullptr) != 0) return nullptr;
    t->TCAReady = 1;
    return t;
}

// The item's own work: WorkNs nanoseconds of processor time, spent in a loop.
void itemWork(Shared *s) {
    const uint32_t ns = s->WorkNs.load();
    if (ns == 0) return;
    const uint64_t until = now() + ns;
    while (now() < until)
        pause();
}

// After a pick-up: the stamp, and in a round trip with both sides asleep the wait until the requester sleeps;
// then the item's work.
void picked(Shared *s) {
    s->PickStamp = now();
    s->Picked.fetch_add(1);
    itemWork(s);
    if (s->FinishAsleep.load() != 0) {
        benchparked::awaitAsleep(s->RequesterPid, s->RequesterPid);
        s->FinishStamp = now();
    }
}

// A server: takes work until the scheduler tells it to end, stamping each pick-up.
int serverMain(int32_t id) {
    TasTA_MyTCA()->AppSrvId = id;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    int32_t error = 0;
    if (SupPR_InitNames(nullptr) != 0 || StoRE_OpenPools(kRCA, SUPOS_POOL_REGION, kTaskShared, &error) != 0)
        return 1;
    if (becomeTask(id) == nullptr) return 1;
    Shared *s = shared();
    s->ServerTid = pid_t(syscall(SYS_gettid));
    s->Ready.fetch_add(1);
    WI *item = nullptr;
    char tran[5], user[9], device[5];
    // Each item is returned and the next taken in one call, as the server host does.
    for (int32_t rc =
             ConTS_GetASWork(uint32_t(id), &item, nullptr, nullptr, tran, user, device, nullptr, nullptr);
         rc == 0; rc = ConTS_FinishAndGetASWork(uint32_t(id), item, &item, nullptr, nullptr, tran, user,
                                                device, nullptr, nullptr))
        picked(s);
    return 0;
}

// A bare server: the same hand-over with a pthread mutex and condition, and the region's waiting rule: a
// bounded look at the queue before it sleeps.
int bareMain() {
    ConCO_MemKey = SUPOS_POOL_REGION;
    int32_t error = 0;
    if (SupPR_InitNames(nullptr) != 0 || StoRE_OpenPools(kRCA, SUPOS_POOL_REGION, kTaskShared, &error) != 0)
        return 1;
    Shared *s = shared();
    s->ServerTid = pid_t(syscall(SYS_gettid));
    s->Ready.fetch_add(1);
    for (;;) {
        s->BareWaiting.store(1);
        for (int i = 0; i < kSpinLooks && load(s->Taken) == load(s->Posted) && !load(s->Stop); ++i)
            pause();
        pthread_mutex_lock(&s->Mutex);
        while (s->Taken == s->Posted && !s->Stop)
            pthread_cond_wait(&s->Work, &s->Mutex);
        s->BareWaiting.store(0);
        if (s->Stop) break;
        ++s->Taken;
        // The item runs without the queue's lock, as a scheduled one does, and is then finished under it.
        pthread_mutex_unlock(&s->Mutex);
        picked(s);
        pthread_mutex_lock(&s->Mutex);
        // The requester is woken once the queue has drained, as the scheduler wakes its drain waiter.
        if (++s->Finished == s->Posted) pthread_cond_broadcast(&s->Done);
        pthread_mutex_unlock(&s->Mutex);
    }
    pthread_mutex_unlock(&s->Mutex);
    return 0;
}

std::vector<pid_t> startServers(int n, bool bare) {
    Shared *s = shared();
    s->Ready = 0;
    s->Stop = 0;
    s->FinishAsleep = 0;
    s->RequesterPid = getpid();
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    self[len > 0 ? len : 0] = 0;
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(bare ? 0 : 101 + i);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(self, self, kChildFlag, bare ? "bare" : id.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    while (s->Ready.load() < uint32_t(n))
        usleep(1000);
    if (!bare) {
        // Every server waits on its own entry before the measurement starts.
        for (;;) {
            SupPR_MutexLockFP(&ts()->QueueMutex);
            uint32_t waiting = 0;
            for (ConTS_Link *l = ts()->ServerList.Next; l != &ts()->ServerList; l = l->Next)
                ++waiting;
            SupPR_MutexUnlockFP(&ts()->QueueMutex);
            if (waiting == uint32_t(n)) break;
            usleep(1000);
        }
    }
    return pids;
}

void stopServers(const std::vector<pid_t> &pids, bool bare) {
    Shared *s = shared();
    s->FinishAsleep = 0;
    if (bare) {
        pthread_mutex_lock(&s->Mutex);
        s->Stop = 1;
        pthread_cond_broadcast(&s->Work);
        pthread_mutex_unlock(&s->Mutex);
    } else {
        ConCO_Control()->ServerCount = 1000; // above MinServer: a woken idle server ends
        ConTS_TerminateAS(9999);
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    ConCO_Control()->ServerCount = kServers;
}

// Waiting rules of a row: the item is posted while the server still looks at its queue, or once it sleeps.
enum class Rule { Spinning, Asleep };

// Until the one server is back for the next item (and, for Asleep, sleeps); false when it did not sleep.
bool serverBack(const std::vector<pid_t> &pids, bool bare, Rule rule) {
    Shared *s = shared();
    if (bare) {
        while (s->BareWaiting.load() == 0) {
        }
    } else {
        while (itemCount() != 0 || ConTS_ListEmpty(&ts()->ServerList)) {
        }
    }
    return rule == Rule::Spinning || benchparked::awaitAsleep(pids[0], s->ServerTid);
}

void barePost(Shared *s) {
    pthread_mutex_lock(&s->Mutex);
    ++s->Posted;
    pthread_cond_signal(&s->Work);
    pthread_mutex_unlock(&s->Mutex);
}

// The requester's wait until the queue has drained, by the same rule as the server's.
void bareAwaitDrained(Shared *s) {
    for (int i = 0; i < kSpinLooks && load(s->Finished) != load(s->Posted); ++i)
        pause();
    pthread_mutex_lock(&s->Mutex);
    while (s->Finished != s->Posted)
        pthread_cond_wait(&s->Done, &s->Mutex);
    pthread_mutex_unlock(&s->Mutex);
}

void schedule(uint32_t sync) {
    ConTS_ScheduleWork("BNCH", "", "", sync, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr);
}

// The one-way time from a request until the server has the item.
void pickup(benchmark::State &state, bool bare, Rule rule) {
    Shared *s = shared();
    const auto pids = startServers(1, bare);
    for (auto _ : state) {
        if (!serverBack(pids, bare, rule)) {
            state.SkipWithError("the server did not sleep");
            break;
        }
        const uint32_t before = s->Picked.load();
        const uint64_t start = now();
        if (bare)
            barePost(s);
        else
            schedule(0);
        while (s->Picked.load() == before) {
        }
        state.SetIterationTime(double(s->PickStamp - start) / 1e9);
    }
    stopServers(pids, bare);
}

// Schedule, take, finish, requester woken. Asleep: the server takes the item once it sleeps and finishes it
// once its requester sleeps; the time of both hand-overs counts, not the waits for sleep.
void roundTrip(benchmark::State &state, bool bare, Rule rule) {
    Shared *s = shared();
    const auto pids = startServers(1, bare);
    s->FinishAsleep = rule == Rule::Asleep ? 1 : 0;
    for (auto _ : state) {
        if (!serverBack(pids, bare, rule)) {
            state.SkipWithError("the server did not sleep");
            break;
        }
        const uint64_t start = now();
        if (bare) {
            barePost(s);
            bareAwaitDrained(s);
        } else if (ConTS_ScheduleWork("BNCH", "", "", 1, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr) !=
                   0) {
            state.SkipWithError("schedule failed");
            break;
        }
        const uint64_t end = now();
        state.SetIterationTime(
            double(rule == Rule::Asleep ? (s->PickStamp - start) + (end - s->FinishStamp) : end - start) /
            1e9);
    }
    stopServers(pids, bare);
}

BENCHMARK_CAPTURE(pickup, spinning_ours, false, Rule::Spinning)
    ->Name("Pickup/spinning/ours")
    ->UseManualTime();
BENCHMARK_CAPTURE(pickup, spinning_bare, true, Rule::Spinning)->Name("Pickup/spinning/bare")->UseManualTime();
BENCHMARK_CAPTURE(pickup, asleep_ours, false, Rule::Asleep)->Name("Pickup/asleep/ours")->UseManualTime();
BENCHMARK_CAPTURE(pickup, asleep_bare, true, Rule::Asleep)->Name("Pickup/asleep/bare")->UseManualTime();
BENCHMARK_CAPTURE(roundTrip, spinning_ours, false, Rule::Spinning)
    ->Name("RoundTrip/spinning/ours")
    ->UseManualTime();
BENCHMARK_CAPTURE(roundTrip, spinning_bare, true, Rule::Spinning)
    ->Name("RoundTrip/spinning/bare")
    ->UseManualTime();
BENCHMARK_CAPTURE(roundTrip, asleep_ours, false, Rule::Asleep)
    ->Name("RoundTrip/asleep/ours")
    ->UseManualTime();
BENCHMARK_CAPTURE(roundTrip, asleep_bare, true, Rule::Asleep)->Name("RoundTrip/asleep/bare")->UseManualTime();

constexpr uint32_t kBatch = 64;

// Four servers drain batches; both kinds of server look before they sleep, both requesters sleep. With an
// argument, each item carries that many microseconds of work on both sides, so that the scheduling around
// work of a transaction's size is what is measured.
void BM_BareThroughput4(benchmark::State &state) {
    Shared *s = shared();
    s->WorkNs = uint32_t(state.range(0)) * 1000;
    const auto pids = startServers(kServers, true);
    for (auto _ : state) {
        // One request at a time, each under the lock, as ConTS_ScheduleWork takes them.
        for (uint32_t i = 0; i < kBatch; ++i)
            barePost(s);
        pthread_mutex_lock(&s->Mutex);
        while (s->Finished != s->Posted)
            pthread_cond_wait(&s->Done, &s->Mutex);
        pthread_mutex_unlock(&s->Mutex);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    stopServers(pids, true);
    s->WorkNs = 0;
}
BENCHMARK(BM_BareThroughput4)->Name("Throughput4/bare")->Arg(0)->Arg(20)->ArgName("work_us")->UseRealTime();

void BM_ScheduleThroughput4(benchmark::State &state) {
    Shared *s = shared();
    s->WorkNs = uint32_t(state.range(0)) * 1000;
    const auto pids = startServers(kServers, false);
    for (auto _ : state) {
        for (uint32_t i = 0; i < kBatch; ++i)
            schedule(0);
        // Asleep while the servers drain the batch, as the bare requester is: a spinning requester takes a
        // processor from them. The drain wait does not count items handed but not yet taken.
        ConTS_CompleteTasks(0);
        while (itemCount() != 0)
            sched_yield();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    stopServers(pids, false);
    s->WorkNs = 0;
}
BENCHMARK(BM_ScheduleThroughput4)
    ->Name("Throughput4/ours")
    ->Arg(0)
    ->Arg(20)
    ->ArgName("work_us")
    ->UseRealTime();

// The bare counterpart of the lookup's fast road: a call that reads a level's labels and the region's
// defaults through the records that hold them, as the lookup reaches them. Out of line and opaque to the
// optimiser, so that the loop around it cannot hoist or fold the reads and code placement does not move it.
struct BareArrays {
    RegionPtr<int16_t> Labels;
    const TasCO_Tables *Defaults;
};

[[gnu::noipa]] int16_t bareTwoArrayRead(const BareArrays *a, uint32_t condition) {
    const int16_t label = a->Labels.get()[condition];
    return label == TASCO_NOT_SET ? int16_t(a->Defaults->DefaultAction[condition]) : label;
}

void BM_BareTwoArrayRead(benchmark::State &state) {
    // A level's labels with nothing set, in region storage as the level's own are.
    void *block = nullptr;
    if (StoRE_RegionAllocate(TASCO_CONDITIONS * sizeof(int16_t), nullptr, KOVA_COMP_CO, &block) != 0) {
        state.SkipWithError("no region storage");
        return;
    }
    auto *labels = static_cast<int16_t *>(block);
    for (uint32_t i = 0; i < TASCO_CONDITIONS; ++i)
        labels[i] = TASCO_NOT_SET;
    const BareArrays arrays{labels, static_cast<const TasCO_Tables *>(ConCO_RCAptr->TasCO_RCA.get())};
    for (auto _ : state) {
        const int16_t label = bareTwoArrayRead(&arrays, 55);
        benchmark::DoNotOptimize(label);
    }
    StoRE_RegionDeallocate(block, 0);
}
BENCHMARK(BM_BareTwoArrayRead)->Name("ConditionLookup/bare");

void BM_TasCOLookupCondition(benchmark::State &state) {
    TasCO_Action handler{};
    for (auto _ : state) {
        const uint32_t rc = TasCO_Lookup(TASCO_LOOKUP_CONDITION, 55, &handler); // ENQBUSY: no action
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(handler);
    }
}
BENCHMARK(BM_TasCOLookupCondition)->Name("ConditionLookup/ours");

bool setUp(const kovatest::TempRegion &region) {
    TasTA_MyTCA()->AppSrvId = 1;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    def.MaxRegionPool = 4u << 20;
    def.MaxTSHPool = 1u << 20;
    def.MaxServer = 8;
    def.MinServer = 8; // idle servers stay until they are told to end
    def.ServerIdleLimit = 0;
    for (uint16_t &buckets : def.ClassTableSize)
        buckets = 16;
    int32_t memKey = -1;
    StoRE_Initialise(&def, &memKey);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof def, nullptr, KOVA_COMP_CO, &block) != 0) return false;
    std::memcpy(block, &def, sizeof def);
    ConCO_RCAptr->Perm.RegionRecord = static_cast<RegRE_IEntry *>(block);
    if (StoRE_RegionAllocate(sizeof(Shared), nullptr, KOVA_COMP_CO, &block) != 0) return false;
    std::memset(block, 0, sizeof(Shared));
    ConCO_RCAptr->Perm.CWA = block;
    Shared *s = shared();
    pthread_mutexattr_t ma;
    pthread_mutexattr_init(&ma);
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    pthread_mutex_init(&s->Mutex, &ma);
    pthread_condattr_t ca;
    pthread_condattr_init(&ca);
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    pthread_cond_init(&s->Work, &ca);
    pthread_cond_init(&s->Done, &ca);
    ConCO_InitData();
    TasTA_Init();
    if (becomeTask(1) == nullptr) return false;
    RegDC_CallInitialise();
    if (!region.copyTemplateDatabase()) return false; // the store's start prepares the recovery images
    RegDC_Initialise(ConCO_RCAptr->Perm.RegionRecord.get());
    ConTS_Initialise(def.MaxServer);
    ConCO_Control()->ServerCount = kServers;
    RegTR_IEntry tran;
    std::memset(static_cast<void *>(&tran), 0, sizeof tran);
    if (RegDC_InsertRun(REGDC_CLASS_TR, "BNCH", &tran) != 0) return false;
    TasCO_Init();
    TasCO_Initialise();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], kChildFlag) == 0) {
        const int rc = std::strcmp(argv[2], "bare") == 0 ? bareMain() : serverMain(std::atoi(argv[2]));
        std::fflush(nullptr);
        _exit(rc); // the event responder still runs: no static destructors under it
    }
    int rc = 0;
    {
        kovatest::TempRegion region;
        if (kovatest::initNames() && setUp(region)) {
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
        } else {
            std::fprintf(stderr, "bench_sched: cannot set up the region\n");
            rc = 1;
        }
        for (int32_t pool : {SUPOS_POOL_REGION, SUPOS_POOL_TASK_SHARED})
            SupOS_SharedMemUnlink(pool, nullptr);
        SupOS_MutexArenaRemove(SupPR_GetNames(SUPPR_NAME_REGION));
    }
    std::fflush(nullptr);
    _exit(rc); // the event responder still runs: no static destructors under it
}
