// GETMAIN and FREEMAIN of 256 bytes through kova_api_exec_c beside malloc and free, and a LOAD of a table the
// region has loaded already (found in the task's list, use counted) with its RELEASE beside a lookup in a
// std::unordered_map: what the command entry and the region-wide copy cost over the bare primitives. The
// region's storage, the store and this process's task storage are started for real in a temporary region.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "pin/ca/kova_api.h"
#include "reg/dc/regdc.h"
#include "reg/pr/regpr.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/os/supos_shmem.h"
#include "tas/co/tasco.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

uint8_t *eib = nullptr;

// Issues block as a program does, with its run frame armed.
void issue(PinCA_ArgBlock *block) {
    if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(block);
}

void BM_MallocFree256(benchmark::State &state) {
    for (auto _ : state) {
        void *p = std::malloc(256);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree256);

void BM_GetmainFreemain256(benchmark::State &state) {
    void *p = nullptr;
    PinCA_ArgBlock get = {};
    get.FnCode = KOVA_FN_GETMAIN;
    get.StatementNo = -1;
    get.OpMask = (1u << KOVA_BIT_GETMAIN_SET) | (1u << KOVA_BIT_GETMAIN_FLENGTH);
    kova_slot_set_ptr(get.ArgValues[KOVA_BIT_GETMAIN_SET], &p);
    kova_slot_set32(get.ArgValues[KOVA_BIT_GETMAIN_FLENGTH], 256);
    PinCA_ArgBlock freeBlock = {};
    freeBlock.FnCode = KOVA_FN_FREEMAIN;
    freeBlock.StatementNo = -1;
    freeBlock.OpMask = 1u << KOVA_BIT_FREEMAIN_DATAPOINTER;
    kova_slot_set_ptr(freeBlock.ArgValues[KOVA_BIT_FREEMAIN_DATAPOINTER], &p);
    for (auto _ : state) {
        issue(&get);
        benchmark::DoNotOptimize(p);
        issue(&freeBlock);
    }
    if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) state.SkipWithError("GETMAIN or FREEMAIN failed");
}
BENCHMARK(BM_GetmainFreemain256);

void BM_HashLookup(benchmark::State &state) {
    std::unordered_map<std::string, std::vector<char>> map;
    for (int i = 0; i < 64; ++i)
        map.emplace("TAB" + std::to_string(i), std::vector<char>(512));
    const std::string key = "TAB17";
    for (auto _ : state) {
        auto it = map.find(key);
        benchmark::DoNotOptimize(it->second.data());
    }
}
BENCHMARK(BM_HashLookup);

void BM_LoadOfALoadedTable(benchmark::State &state) {
    void *point = nullptr;
    uint32_t length = 0;
    PinCA_ArgBlock load = {};
    load.FnCode = KOVA_FN_LOAD;
    load.StatementNo = -1;
    load.OpMask = (1u << KOVA_BIT_LOAD_PROGRAM) | (1u << KOVA_BIT_LOAD_SET) | (1u << KOVA_BIT_LOAD_FLENGTH);
    kova_slot_set_name(load.ArgValues[KOVA_BIT_LOAD_PROGRAM], "TAB17");
    kova_slot_set_ptr(load.ArgValues[KOVA_BIT_LOAD_SET], &point);
    kova_slot_set_ptr(load.ArgValues[KOVA_BIT_LOAD_FLENGTH], &length);
    PinCA_ArgBlock release = {};
    release.FnCode = KOVA_FN_RELEASE;
    release.StatementNo = -1;
    release.OpMask = 1u << KOVA_BIT_RELEASE_PROGRAM;
    kova_slot_set_name(release.ArgValues[KOVA_BIT_RELEASE_PROGRAM], "TAB17");
    issue(&load); // the task keeps one load: each LOAD below finds the copy in its own list
    for (auto _ : state) {
        issue(&load);
        benchmark::DoNotOptimize(point);
        issue(&release);
    }
    if (kova_eib_word(eib, KOVA_EIB_RESP) != 0 || length != 512) state.SkipWithError("LOAD failed");
    issue(&release);
}
BENCHMARK(BM_LoadOfALoadedTable);

// A temporary region with its storage, the store, this process's task control area and task storage, an
// EIB, a run frame and a level without HANDLE settings, and 64 table definitions of 512 bytes each.
struct Region {
    benchregion::TaskRegion task;
    bool ok = false;

    Region() {
        if (!task.start()) return;
        benchregion::Region &region = task.region;
        RegDC_Initialise(&region.def);
        if ((eib = benchregion::commandArea(region.tca)) == nullptr) return;
        const std::string path = region.region.regionDir() + "/bench.tbl";
        std::ofstream(path, std::ios::binary) << std::string(512, 't');
        for (int i = 0; i < 64; ++i) {
            RegPR_IEntry e{};
            e.EnableStatus = 23;
            std::strncpy(e.PathName, path.c_str(), sizeof e.PathName - 1);
            if (RegPR_InsertRun(("TAB" + std::to_string(i)).c_str(), &e) != QMV_OK) return;
        }
        ok = true;
    }

    ~Region() {
        if (TasTA_TheTCA != nullptr) StoRE_CollectGarbage();
    }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Region>(argc, argv, "bench_getmain");
}
