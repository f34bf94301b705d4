// A 100-byte item written to and read back from a main-storage temporary-storage queue through the internal
// queue interface (DamTS_LocalWrite, then DamTS_LocalRead of the next item), beside the bare work it stands
// on: a 100-byte copy into a task-shared block under one robust process-shared mutex lock and unlock. The
// region's storage, the store and temporary storage are started for real in a temporary region; the queue
// is emptied (outside the timing) before it reaches its last item.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {

constexpr uint16_t ITEM = 100;
const char kQueue[8] = {'B', 'E', 'N', 'C', 'H', 'Q', ' ', ' '};

void BM_TSWriteRead_ours(benchmark::State &state) {
    char data[ITEM] = {}, into[ITEM];
    uint16_t item = 0, length = 0, count = 0;
    for (auto _ : state) {
        if (DamTS_LocalWrite(kQueue, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item) !=
                0 ||
            DamTS_LocalRead(kQueue, 0, ITEM, 0, into, &length, &count) != 0) {
            state.SkipWithError("the queue failed");
            break;
        }
        benchmark::DoNotOptimize(into);
        if (item == 32000) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
}
BENCHMARK(BM_TSWriteRead_ours)->Name("TSWriteRead/ours");

// The region mutexes a write and a read of the Parts' steps take: the pin, use and end of use of the
// queue's entry, its lock for the item, the task-shared allocation and the statistics under the TS mutex
// (13 lock and unlock pairs in all, counted with a probe on the system mutex lock).
constexpr int FLOOR_PAIRS = 13;

struct Bare {
    pthread_mutex_t Mutex[FLOOR_PAIRS];
    char Data[ITEM];
};

// pairs robust process-shared lock and unlock pairs around a 100-byte copy into a task-shared block.
void bareWork(benchmark::State &state, int pairs) {
    void *block = nullptr;
    if (StoRE_TaskSharedAllocate(sizeof(Bare), "QMV23BNC", &block, 0, 23) != QMV_OK) {
        state.SkipWithError("no task-shared block");
        return;
    }
    auto *b = static_cast<Bare *>(block);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    for (pthread_mutex_t &m : b->Mutex)
        pthread_mutex_init(&m, &attr);
    char data[ITEM] = {};
    for (auto _ : state) {
        for (int i = 0; i < pairs; ++i) {
            pthread_mutex_lock(&b->Mutex[i]);
            if (i == 0) std::memcpy(b->Data, data, ITEM);
            pthread_mutex_unlock(&b->Mutex[i]);
        }
        benchmark::DoNotOptimize(b->Data);
    }
    for (pthread_mutex_t &m : b->Mutex)
        pthread_mutex_destroy(&m);
    StoRE_TaskSHFree(block);
}
void BM_TSWriteRead_bare(benchmark::State &state) {
    bareWork(state, 1);
}
BENCHMARK(BM_TSWriteRead_bare)->Name("TSWriteRead/bare");
void BM_TSWriteRead_floor(benchmark::State &state) {
    bareWork(state, FLOOR_PAIRS);
}
BENCHMARK(BM_TSWriteRead_floor)->Name("TSWriteRead/bare-13pairs");

// A temporary region with its storage, this process's task control area, the store and temporary storage.
struct Region {
    benchregion::Region region;
    bool ok = false;

    Region() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 16u << 20;
            def.FileSystemType = 0;
            def.CheckpointInterval = 0xFFFFFFFFu; // the recovery log asks for no checkpoint while they run
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        DamJO_InitRegion(); // temporary storage registers with the recovery log
        DamTS_Initialise();
        ok = DamTS_Area() != nullptr;
    }
};

} // namespace

int main(int argc, char **argv) {
    Region region;
    const int rc = benchregion::runBenchmarks(argc, argv, region.ok, "bench_ts", "set up the region");
    TasTA_TheTCA = nullptr;
    return rc;
}
