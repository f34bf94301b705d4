// Region mutex lock and unlock through libregion.so, as programs call them, beside a bare robust
// process-shared pthread mutex in the same run: one process cycling through 1, 4, 16 and 64 mutexes; a
// crucial mutex in an application server; 2, 4 and 8 threads, and 2, 4 and 8 processes, contending for one
// mutex. The region pool is a real shared mapping at its base address, so records and chain heads lie where
// they would; contending processes are this program started again, each with its own process id.
// Compare the medians of interleaved repetitions: --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include "base/procwords.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kMutexes = 64;
constexpr const char *kChildFlag = "--mutex-child";

// What every process of the run shares, at a fixed place in the region pool.
struct alignas(64) BareSlot {
    pthread_mutex_t Mutex;
};
struct Shared {
    SupPR_Mutex Records[kMutexes]; // noncrucial
    SupPR_Mutex Crucial;
    BareSlot Bare[kMutexes];
    std::atomic<uint32_t> Ready;
    std::atomic<uint32_t> Stop;
};

Shared *shared() {
    return reinterpret_cast<Shared *>(reinterpret_cast<char *>(ConCO_RCAptr) + 32768);
}

TCA benchTCA;

inline void bareCycle(uint32_t i) {
    pthread_mutex_t *m = &shared()->Bare[i].Mutex;
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
}

inline void regionCycle(SupPR_Mutex *m) {
    SupPR_MutexLockFP(m);
    SupPR_MutexUnlockFP(m);
}

// ---- one process, many mutexes ----

void BM_Bare(benchmark::State &state) {
    const uint32_t mask = uint32_t(state.range(0)) - 1;
    uint32_t i = 0;
    for (auto _ : state)
        bareCycle(i++ & mask);
}
BENCHMARK(BM_Bare)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

void BM_Region(benchmark::State &state) {
    const uint32_t mask = uint32_t(state.range(0)) - 1;
    SupPR_Mutex *records = shared()->Records;
    uint32_t i = 0;
    for (auto _ : state)
        regionCycle(&records[i++ & mask]);
}
BENCHMARK(BM_Region)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

// The accounting of a crucial mutex in an application server: compare with BM_Bare/1.
void BM_RegionCrucialInAppServer(benchmark::State &state) {
    ConCO_ProcIsAppServer = 1;
    TasTA_TheTCA = &benchTCA;
    for (auto _ : state)
        regionCycle(&shared()->Crucial);
    TasTA_TheTCA = nullptr;
    ConCO_ProcIsAppServer = 0;
}
BENCHMARK(BM_RegionCrucialInAppServer);

// ---- threads of one process contending for one mutex ----

void BM_BareThreads(benchmark::State &state) {
    for (auto _ : state)
        bareCycle(0);
}
BENCHMARK(BM_BareThreads)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_RegionThreads(benchmark::State &state) {
    for (auto _ : state)
        regionCycle(&shared()->Records[0]);
}
BENCHMARK(BM_RegionThreads)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// ---- processes contending for one mutex: this one measures, the others cycle until told to stop ----

std::string selfPath;

std::vector<pid_t> startChildren(int count, bool bare) {
    shared()->Ready.store(0);
    shared()->Stop.store(0);
    std::vector<pid_t> pids;
    for (int i = 0; i < count; ++i) {
        const std::string id = std::to_string(2 + i);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(selfPath.c_str(), selfPath.c_str(), kChildFlag, bare ? "bare" : "region", id.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid > 0) pids.push_back(pid);
    }
    while (shared()->Ready.load() < pids.size())
        std::this_thread::yield();
    return pids;
}

void stopChildren(const std::vector<pid_t> &pids) {
    shared()->Stop.store(1);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

int childMain(bool bare, int32_t id) {
    if (!kovatest::RegionPool::attachChild(id)) return 1;
    shared()->Ready.fetch_add(1);
    while (shared()->Stop.load(std::memory_order_relaxed) == 0) {
        for (int i = 0; i < 64; ++i) {
            if (bare)
                bareCycle(0);
            else
                regionCycle(&shared()->Records[0]);
        }
    }
    return 0;
}

void BM_BareProcesses(benchmark::State &state) {
    const std::vector<pid_t> others = startChildren(int(state.range(0)) - 1, true);
    for (auto _ : state)
        bareCycle(0);
    stopChildren(others);
}
BENCHMARK(BM_BareProcesses)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

void BM_RegionProcesses(benchmark::State &state) {
    const std::vector<pid_t> others = startChildren(int(state.range(0)) - 1, false);
    for (auto _ : state)
        regionCycle(&shared()->Records[0]);
    stopChildren(others);
}
BENCHMARK(BM_RegionProcesses)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

// A temporary data path and region, and the region pool with its control area and the shared records.
struct Region {
    kovatest::RegionPool pool;
    bool ok = false;

    Region() {
        if (!pool.ok()) return;
        benchTCA.AppSrvId = 1;
        Shared *s = shared();
        for (SupPR_Mutex &r : s->Records)
            SupPR_MutexInit(&r, SUPPR_MUTEXTYPE_NONCRUCIAL, "QMVBNCHM");
        SupPR_MutexInit(&s->Crucial, SUPPR_MUTEXTYPE_CRUCIAL, "QMVBNCHM");
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        for (BareSlot &b : s->Bare)
            pthread_mutex_init(&b.Mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        ok = true;
    }

    ~Region() {
        if (!ok) return;
        for (SupPR_Mutex &r : shared()->Records)
            SupPR_MutexTerminate(&r);
        SupPR_MutexTerminate(&shared()->Crucial);
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0)
        return childMain(std::strcmp(argv[2], "bare") == 0, std::atoi(argv[3]));
    selfPath = std::filesystem::canonical("/proc/self/exe").string();
    Region region;
    if (!region.ok) {
        std::fprintf(stderr, "bench_mutex: cannot set up the region pool\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
