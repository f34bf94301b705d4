// WRITEQ TS AUXILIARY of 100 bytes to a queue that is not recoverable, through the internal queue interface
// (DamTS_LocalWrite), beside the structured-file backend's bare WriteByKey of the same 111-byte record on a
// handle of its own, in one run, on a private cluster with fsync on: goal within 1.5x. The region's storage,
// the store, the backend and temporary storage are started for real in a temporary region whose queue files
// lie on that cluster; the queue is emptied (outside the timing) every 1,000 items.
#include "bench/bench_pair.h"
#include "bench/bench_region.h"
#include "bench/bench_tsfiles.h"
#include "dam/fs/damfs.h"
#include "dam/jo/damjo.h"
#include "dam/ts/damts.h"
#include "sto/ta/stota.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using benchpair::Pair;

constexpr uint16_t ITEM = 100;
const char kQueue[8] = {'A', 'U', 'X', 'Q', ' ', ' ', ' ', ' '};

const TasLU_SwitchTable kSwitch = {
#define BENCH_TSAUX_ENTRY(name, slot, params) DamFS_##name,
    TASLU_SWITCH_OPERATIONS(BENCH_TSAUX_ENTRY)
#undef BENCH_TSAUX_ENTRY
};

struct Region {
    benchregion::Region region;
    DamFS_Handle *bare = nullptr;
    bool ok = false;

    Region() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        if (!benchtsfiles::defineFiles(conninfo)) return;
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 16u << 20;
            def.FileSystemType = 0;
            def.CheckpointInterval = 0xFFFFFFFFu;
            benchtsfiles::nameQueueFiles(def);
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        if (!region.initialiseStore()) return;
        std::memcpy(ConCO_RCAptr->Perm.RegionInstanceName + 8, "261219000000", 12);
        if (StoTA_Initialise() != QMV_OK) return;
        DamFS_Initialise();
        jorv_SetConnectionInfo(conninfo.c_str());
        FSSwitchTable = &kSwitch;
        DamJO_InitRegion();
        DamTS_Initialise();
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (DamFS_GetHandleByName("bench", "BARE", "PRIMARY", 1, 2, 0, 0, 1, 1, 0, nullptr, &master, &fi) !=
            0)
            return;
        ok = DamFS_DupHandle(master, nullptr, &bare) == 0 && DamTS_Area() != nullptr;
    }
};

Region *theRegion = nullptr;

void BM_TSAuxWrite(benchmark::State &state) {
    Pair p;
    char data[ITEM] = {};
    static uint32_t n = 0; // every run writes new keys
    int failed = 0;
    uint16_t item = 0;
    for (auto _ : state) {
        const std::string record = benchtsfiles::bareKey(n++) + std::string(data, ITEM);
        p.run(
            [&] {
                failed +=
                    DamFS_WriteByKey(theRegion->bare, uint32_t(record.size()), record.data(), 0, 0) != 0;
            },
            [&] {
                failed += DamTS_LocalWrite(kQueue, data, ITEM, DAMTS_STORAGE_AUX, DAMTS_CREATE_DONTCARE, 0, 0,
                                           &item) != 0;
            });
        if (item >= 1000) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
    p.report(state, "writeq");
    state.counters["failed"] = failed;
}
BENCHMARK(BM_TSAuxWrite)->Name("TSAuxWrite/nonrecoverable")->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv) {
    Region region;
    theRegion = &region;
    const int rc = benchregion::runBenchmarks(argc, argv, region.ok, "bench_tsaux", "set up the region");
    TasTA_TheTCA = nullptr;
    return rc;
}
