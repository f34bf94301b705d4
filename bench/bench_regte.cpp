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

// The terminals: one in ten with a model id, the others with a net name.
bool fill() {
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
        if (RegDC_InsertRun(REGDC_CLASS_TE, key, &e) != QMV_OK) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const auto adjust = [](RegRE_IEntry &def) {
        def.ClassTableSize[REGDC_CLASS_TE] = 251;
        return true;
    };
    return benchregion::runInStore(argc, argv, "bench_regte", adjust, fill);
}
