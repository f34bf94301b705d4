// Region storage beside the C library's allocator, in one run: a region block allocate and free (also
// through the thread's block cache) and a quickcell take and give-back against malloc and free of the same
// sizes, the two lock and unlock pairs of the region pool's mutex that each of those pays on its own (and of
// a bare lock word, the least any lock costs), and a task-shared allocate and free alone against the same
// with three more region processes contending for the pool's mutex. The region is started for real (both
// pools are shared memory at their fixed addresses).
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "base/regionptr.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/store_rca.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/tempregion.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr uint32_t CELL_SIZE = 36;
constexpr int CONTENDERS = 3;

StoRE_QCPool *cells = nullptr;
uint32_t *stopWord = nullptr; // region memory: contenders run while it is 0
std::string self;

void BM_MallocFree(benchmark::State &state) {
    const size_t size = size_t(state.range(0));
    for (auto _ : state) {
        void *p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree)->Arg(CELL_SIZE)->Arg(256)->Arg(4096);

void BM_RegionBlock(benchmark::State &state) {
    const uint32_t size = uint32_t(state.range(0));
    for (auto _ : state) {
        void *p = nullptr;
        StoRE_RegionAllocate(size, "QMV99BEN", 99, &p);
        benchmark::DoNotOptimize(p);
        StoRE_RegionDeallocate(p, 1);
    }
}
BENCHMARK(BM_RegionBlock)->Arg(CELL_SIZE)->Arg(256)->Arg(4096);

// The region mutex operations of one allocate and free (or take and give-back) alone: the floor of the
// rows above while each operation locks its pool once.
void BM_RegionPoolMutexTwice(benchmark::State &state) {
    SupPR_Mutex *m = &ConCO_RCAptr->StoRE.RegionPool.Mutex;
    for (auto _ : state) {
        SupPR_MutexLockFP(m);
        SupPR_MutexUnlockFP(m);
        SupPR_MutexLockFP(m);
        SupPR_MutexUnlockFP(m);
    }
}
BENCHMARK(BM_RegionPoolMutexTwice);

// Two lock and unlock pairs of a bare lock word (take by compare-and-swap, give back by exchange, as any
// lock that can wake a sleeper must): what any lock an allocate and a free each take costs at the least,
// beside malloc and free.
void BM_BareLockWordTwice(benchmark::State &state) {
    std::atomic<uint32_t> word{0};
    for (auto _ : state) {
        for (int i = 0; i < 2; ++i) {
            uint32_t free = 0;
            word.compare_exchange_strong(free, 1, std::memory_order_acquire);
            benchmark::DoNotOptimize(word.exchange(0, std::memory_order_release));
        }
    }
}
BENCHMARK(BM_BareLockWordTwice);

// The same through the thread's region block cache.
void BM_RegionBlockCached(benchmark::State &state) {
    const uint32_t size = uint32_t(state.range(0));
    for (auto _ : state) {
        void *p = nullptr;
        StoRE_RegionAllocateCached(size, "QMV99BEN", 99, &p);
        benchmark::DoNotOptimize(p);
        StoRE_RegionDeallocateCached(p, 1);
    }
    StoRE_BlockCacheFlush();
}
BENCHMARK(BM_RegionBlockCached)->Arg(CELL_SIZE)->Arg(256)->Arg(4096);

void BM_Quickcell(benchmark::State &state) {
    for (auto _ : state) {
        void *cell = nullptr;
        StoRE_QCGetCell(cells, nullptr, nullptr, &cell);
        benchmark::DoNotOptimize(cell);
        StoRE_QCFreeCell(cells, nullptr, nullptr, cell);
    }
}
BENCHMARK(BM_Quickcell);

// The same through the thread's quickcell cache.
void BM_QuickcellCached(benchmark::State &state) {
    for (auto _ : state) {
        void *cell = nullptr;
        StoRE_QCGetCellCached(cells, nullptr, nullptr, &cell);
        benchmark::DoNotOptimize(cell);
        StoRE_QCFreeCellCached(cells, nullptr, nullptr, cell);
    }
    StoRE_QCCacheFlush();
}
BENCHMARK(BM_QuickcellCached);

void taskSharedPairs(benchmark::State &state) {
    for (auto _ : state) {
        void *p = nullptr;
        StoRE_TaskSharedAllocate(256, nullptr, &p, 0, 99);
        benchmark::DoNotOptimize(p);
        StoRE_TaskSHFree(p);
    }
}

void BM_TaskSharedAlone(benchmark::State &state) {
    taskSharedPairs(state);
}
BENCHMARK(BM_TaskSharedAlone);

// Three more region processes allocate and free task-shared blocks meanwhile.
void BM_TaskSharedFourProcesses(benchmark::State &state) {
    __atomic_store_n(stopWord, 0, __ATOMIC_RELEASE);
    std::vector<pid_t> pids;
    char words[16];
    std::snprintf(words, sizeof words, "%" PRIu32, RegionWord(stopWord));
    for (int i = 0; i < CONTENDERS; ++i) {
        char id[4];
        std::snprintf(id, sizeof id, "%d", 2 + i);
        char *argv[] = {self.data(), const_cast<char *>("contend"), id, words, nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) == 0) pids.push_back(pid);
    }
    // Let them start contending before the clock runs (for 10 seconds at most).
    for (int waited = 0; __atomic_load_n(stopWord + 1, __ATOMIC_ACQUIRE) < uint32_t(CONTENDERS); ++waited) {
        if (waited == 10000) {
            state.SkipWithError("the contenders did not start");
            break;
        }
        usleep(1000);
    }
    if (!state.error_occurred()) taskSharedPairs(state);
    __atomic_store_n(stopWord, 1, __ATOMIC_RELEASE);
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "bench_storage: a contender ended with status 0x%x\n", unsigned(status));
    }
    __atomic_store_n(stopWord + 1, 0, __ATOMIC_RELEASE);
}
BENCHMARK(BM_TaskSharedFourProcesses)->UseRealTime();

RegRE_IEntry definition() {
    RegRE_IEntry def;
    RegRE_DefaultRecord(&def);
    return def;
}

// A contender: joins the region and allocates and frees until the word at stopAt (a region address) is set.
// The address comes from the command line: a search of the region chain by tag takes no lock, so it may
// miss the block while the other contenders change the chain, and the run would wait for a contender gone.
int contend(int32_t id, const char *stopAt) {
    if (SupPR_InitNames(nullptr) != 0) return 1;
    TasTA_MyTCA()->AppSrvId = id;
    ConCO_MemKey = SUPOS_POOL_REGION;
    ConCO_MemAttached = 1;
    int32_t error = 0;
    if (StoRE_OpenPools(reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase + 4)), SUPOS_POOL_REGION,
                        reinterpret_cast<void *>(uintptr_t(ConCO_TaskSharedPoolBase)), &error) != 0)
        return 2;
    uint32_t *stop = reinterpret_cast<uint32_t *>(uintptr_t(std::strtoul(stopAt, nullptr, 10)));
    if (StoRE_Overlap(stop, 8) != 1) return 3;
    __atomic_add_fetch(stop + 1, 1, __ATOMIC_ACQ_REL);
    while (__atomic_load_n(stop, __ATOMIC_ACQUIRE) == 0) {
        void *p = nullptr;
        StoRE_TaskSharedAllocate(256, nullptr, &p, 0, 99);
        StoRE_TaskSHFree(p);
    }
    return 0;
}

// A temporary data path and region with its storage started.
struct Region {
    kovatest::TempRegion temp;
    bool named = SupPR_InitNames(temp.regionName().c_str()) == 0;
    bool ok = false;

    Region() {
        if (!named) return;
        TasTA_MyTCA()->AppSrvId = 1;
        ConCO_MemKey = SUPOS_POOL_REGION;
        ConCO_MemAttached = 1;
        RegRE_IEntry def = definition();
        int32_t key = -1;
        StoRE_Initialise(&def, &key);
        if (ConCO_RCAptr == nullptr) return;
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        if (StoRE_QCInit(64, CELL_SIZE, 64, "QMV99BQC", &cells) != QMV_OK) return;
        void *words = nullptr;
        if (StoRE_RegionAllocate(16, "QMV99BST", 99, &words) != QMV_OK) return;
        stopWord = reinterpret_cast<uint32_t *>(static_cast<char *>(words) + 8);
        ok = true;
    }

    ~Region() {
        if (ConCO_RCAptr != nullptr) StoRE_Terminate();
        if (named) SupOS_MutexArenaRemove(SupPR_GetNames(0));
    }
};

} // namespace

int main(int argc, char **argv) {
    self = argv[0];
    if (argc == 4 && std::strcmp(argv[1], "contend") == 0) return contend(std::atoi(argv[2]), argv[3]);
    Region region;
    return benchregion::runBenchmarks(argc, argv, region.ok, "bench_storage", "start region storage");
}
