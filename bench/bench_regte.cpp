// The terminal class's typed access beside the store's own operations, over one store of 1,000 terminals of
// which every tenth is a model: a copy by key (RegTE_GetRun beside RegDC_GetRun of class WD, the same keys),
// and the browse that INQUIRE TERMINAL NEXT makes, which passes by the models (RegTE_NextBrowseNoModelRun)
// beside a bare RegDC_NextBrowseRun loop over the same class. Goals: the copy within 1.05x, the browse within
// 2x. The region's storage and the store are started for real in a temporary region.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/te/regte.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int TERMINALS = 1000;
std::vector<std::string> keys;

void BM_RegDCGetRunTerminal(benchmark::State &state) {
    RegTE_IEntry copy;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegDC_GetRun(REGDC_CLASS_TE, keys[i].c_str(), &copy));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_RegDCGetRunTerminal)->Name("TerminalGetRun/bare");

void BM_RegTEGetRun(benchmark::State &state) {
    RegTE_IEntry copy;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegTE_GetRun(keys[i].c_str(), &copy));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_RegTEGetRun)->Name("TerminalGetRun/ours");

// One iteration: a whole browse of the class.
void BM_RegDCBrowseTerminals(benchmark::State &state) {
    RegTE_IEntry copy;
    char key[REGDC_KEY_MAX + 1];
    for (auto _ : state) {
        RegDC_StartBrowseRun(REGDC_CLASS_TE);
        int n = 0;
        while (RegDC_NextBrowseRun(REGDC_CLASS_TE, key, &copy) == QMV_OK)
            ++n;
        RegDC_EndBrowseRun(REGDC_CLASS_TE);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RegDCBrowseTerminals)->Name("TerminalBrowse/bare");

void BM_RegTEBrowseNoModels(benchmark::State &state) {
    RegTE_IEntry copy;
    char key[REGDC_KEY_MAX + 1];
    for (auto _ : state) {
        RegTE_StartBrowseRun();
        int n = 0;
        for (uint32_t rc = RegTE_NextBrowseNoModelRun(key, &copy); rc != REGTE_WEND_BROWSE;
             rc = RegTE_NextBrowseNoModelRun(key, &copy))
            n += rc == QMV_OK;
        RegTE_EndBrowseRun();
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_RegTEBrowseNoModels)->Name("TerminalBrowse/ours");

// A temporary region with its storage, this process's task control area and the store, and the terminals.
struct Store {
    benchregion::Region region;
    bool ok = false;

    Store() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 65536;
            def.ClassTableSize[REGDC_CLASS_TE] = 251;
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        RegDC_Initialise(&region.def);
        RegTE_IEntry e{};
        e.NumLines = 24;
        e.NumColumns = 80;
        for (int i = 0; i < TERMINALS; ++i) {
            char key[5];
            std::snprintf(key, sizeof key, "T%03X", i * 37 % 4096);
            keys.emplace_back(key);
            std::memset(e.ModelId, 0, sizeof e.ModelId);
            std::memset(e.NetName, 0, sizeof e.NetName);
            if (i % 10 == 0)
                std::snprintf(e.ModelId, sizeof e.ModelId, "MOD%s", key);
            else
                std::snprintf(e.NetName, sizeof e.NetName, "NET%s", key);
            if (RegDC_InsertRun(REGDC_CLASS_TE, key, &e) != QMV_OK) return;
        }
        ok = true;
    }
};

} // namespace

int main(int argc, char **argv) {
    Store store;
    const int rc = benchregion::runBenchmarks(argc, argv, store.ok, "bench_regte", "set up the store");
    TasTA_TheTCA = nullptr;
    return rc;
}
