// WRITEQ TS AUXILIARY of 100 bytes to a recoverable queue and SYNCPOINT, through the internal queue interface
// (DamTS_LocalWrite, TasLU_ISyncpoint), beside the structured-file backend's bare WriteByKey of the same
// 111-byte record on a recoverable handle of its own and the same SYNCPOINT, which commits the backend's
// branch, in one run, on a private cluster with fsync on: goal within 1.5x. This process is application
// server 101 of a fresh region with units of work over the region's own switch library, whose resource
// manager the XA service registers; the queue is emptied (outside the timing) every 1,000 items.
#include "bench/bench_pair.h"
#include "bench/bench_server.h"
#include "bench/bench_tsfiles.h"
#include "dam/ts/damts.h"
#include "platform/jorv/jorv.h"
#include "reg/ts/regts.h"
#include "tas/lu/taslu_switch.h"
#include "test/support/pgcluster.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using benchpair::Pair;

constexpr uint16_t ITEM = 100;
const char kQueue[8] = {'R', 'E', 'C', 'Q', ' ', ' ', ' ', ' '};

struct Region {
    std::unique_ptr<benchserver::Server> server;
    DamFS_Handle *bare = nullptr;
    bool ok = false;

    Region() {
        const std::string conninfo = kovatest::pgBenchConnInfo();
        if (!benchtsfiles::defineFiles(conninfo)) return;
        server = std::make_unique<benchserver::Server>(nullptr, "", [&](const kovatest::TempRegion &) {
            RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
            def->FileSystemType = 0;
            benchtsfiles::nameQueueFiles(*def);
            std::memcpy(ConCO_RCAptr->Perm.RegionInstanceName + 8, "261219000000", 12);
            jorv_SetConnectionInfo(conninfo.c_str());
        });
        if (!server->ok || FSSwitchTable == nullptr) return;
        FSSwitchTable->Initialise();
        DamTS_Initialise();
        RegTS_IEntry e{};
        e.RecoverFlag = 1;
        e.RSLKey = 0x1000000u;
        char key[REGTS_KEY_MAX + 1];
        std::memcpy(key, kQueue, 8);
        RegTS_NormaliseKey(key);
        if (RegTS_InsertRun(key, &e) != QMV_OK) return;
        void *master = nullptr;
        DamFS_FileInfo fi{};
        if (FSSwitchTable->GetHandleByName("bench", "BARE", "PRIMARY", 0, 0, 0, 0, 1, 1, 0, nullptr, &master,
                                           &fi) != 0)
            return;
        ok = FSSwitchTable->DupHandle(master, nullptr, &bare) == 0 && DamTS_Area() != nullptr;
    }
};

Region *theRegion = nullptr;

void BM_TSRecWriteSync(benchmark::State &state) {
    Pair p;
    char data[ITEM] = {};
    static uint32_t n = 0; // every run writes new keys
    int failed = 0;
    uint16_t item = 0;
    for (auto _ : state) {
        const std::string record = benchtsfiles::bareKey(n++) + std::string(data, ITEM);
        p.run(
            [&] {
                failed += FSSwitchTable->WriteByKey(theRegion->bare, uint32_t(record.size()), record.data(),
                                                    0, 0) != 0;
                failed += TasLU_ISyncpoint(0, 1) != QMV_OK;
            },
            [&] {
                failed += DamTS_LocalWrite(kQueue, data, ITEM, DAMTS_STORAGE_AUX, DAMTS_CREATE_DONTCARE, 0, 0,
                                           &item) != 0;
                failed += TasLU_ISyncpoint(0, 1) != QMV_OK;
            });
        if (item >= 1000) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            TasLU_ISyncpoint(0, 1);
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
    TasLU_ISyncpoint(0, 1);
    p.report(state, "writeq_sync");
    state.counters["failed"] = failed;
}
BENCHMARK(BM_TSRecWriteSync)
    ->Name("TSRecWrite/recoverable+syncpoint")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

} // namespace

int main(int argc, char **argv) {
    Region region;
    theRegion = &region;
    if (!region.ok) {
        std::fprintf(stderr, "bench_tsrec: cannot set up the server\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
