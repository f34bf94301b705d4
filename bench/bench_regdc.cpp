// A pointer access to a run-time entry and its end (RegDC_GetPtrRun and a quick delta) in a class of 10,000
// entries, beside a lookup of the same keys in a std::unordered_map in this process: what the shared,
// locked, cross-process store costs over a private hash table. The region's storage and the store are
// started for real in a temporary region.
//
// The class has 2039 buckets unless BENCH_REGDC_BUCKETS says otherwise. A bucket is the sum of a key's two
// first 32-bit words modulo the table size, so with a power of two only the sum's low bits count: these keys
// then fill 80 of 2048 buckets and a lookup walks some 60 entries (BENCH_REGDC_BUCKETS=2048 shows it).
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/tr/regtr.h"
#include "sto/re/store.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include "test/support/regionpool.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int ENTRIES = 10000;
std::vector<std::string> keys;

void BM_UnorderedMapLookup(benchmark::State &state) {
    std::unordered_map<std::string, std::vector<char>> map;
    for (const std::string &k : keys)
        map.emplace(k, std::vector<char>(RegDC_ClassEntrySize(REGDC_CLASS_LI)));
    size_t i = 0;
    for (auto _ : state) {
        auto it = map.find(keys[i]);
        benchmark::DoNotOptimize(it->second.data());
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMapLookup);

// Over the first range(0) keys: all of them, and 16, where the mutex layer's per-process handle cache
// (searched in order) holds a few entries' locks instead of every entry's.
void BM_GetPtrRunAndEnd(benchmark::State &state) {
    const size_t round = size_t(state.range(0));
    size_t i = 0;
    for (auto _ : state) {
        void *entry = nullptr;
        RegDC_GetPtrRun(REGDC_CLASS_LI, keys[i].c_str(), &entry, REGDC_DELTAMODE_QUICK);
        benchmark::DoNotOptimize(entry);
        RegDC_DeltaIEntry(REGDC_CLASS_LI, entry, nullptr, REGDC_DELTAMODE_QUICK);
        if (++i == round) i = 0;
    }
}
BENCHMARK(BM_GetPtrRunAndEnd)->Arg(ENTRIES)->Arg(16);

void BM_UseRunAndEnd(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        RegDC_UseControl_t *use = nullptr;
        RegDC_UseRun(REGDC_CLASS_LI, keys[i].c_str(), &use);
        RegDC_EndUseRun(use);
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_UseRunAndEnd);

// The transaction class's module over the same store: a quick hold (GetPtrRun and a quick DeltaIEntry) and
// a use (UseRun and EndUseRun) of a TD entry, each beside the lookup in an unordered_map above, and a copy.
std::vector<std::string> transactions;

void BM_RegTRQuickHold(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        void *entry = nullptr;
        RegTR_GetPtrRun(transactions[i].c_str(), &entry, REGDC_DELTAMODE_CANCEL);
        benchmark::DoNotOptimize(entry);
        RegTR_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK);
        if (++i == transactions.size()) i = 0;
    }
}
BENCHMARK(BM_RegTRQuickHold);

void BM_RegTRUseAndEnd(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        RegDC_UseControl_t *use = nullptr;
        RegTR_UseRun(transactions[i].c_str(), &use);
        benchmark::DoNotOptimize(use);
        RegTR_EndUseRun(use);
        if (++i == transactions.size()) i = 0;
    }
}
BENCHMARK(BM_RegTRUseAndEnd);

// A copy of a TD entry by its key (RegTR_GetRun), with no change beside it: the copy without the entry lock.
void BM_RegTRGetRun(benchmark::State &state) {
    size_t i = 0;
    RegTR_IEntry copy;
    for (auto _ : state) {
        RegTR_GetRun(transactions[i].c_str(), &copy);
        benchmark::DoNotOptimize(copy);
        if (++i == transactions.size()) i = 0;
    }
}
BENCHMARK(BM_RegTRGetRun);

// The bucket counts: the listener class's from BENCH_REGDC_BUCKETS (default 2039), the transactions' prime.
bool adjust(RegRE_IEntry &def) {
    const char *given = std::getenv("BENCH_REGDC_BUCKETS");
    const long buckets = given != nullptr ? std::strtol(given, nullptr, 10) : 2039;
    if (buckets < 1 || buckets > 65535) {
        std::fprintf(stderr, "bench_regdc: BENCH_REGDC_BUCKETS is 1 to 65535\n");
        return false;
    }
    def.ClassTableSize[REGDC_CLASS_LI] = uint16_t(buckets);
    def.ClassTableSize[REGDC_CLASS_TR] = 251; // prime: see the hash note above
    return true;
}

// The listener entries and 512 transactions.
bool fill() {
    std::vector<char> entry(RegDC_ClassEntrySize(REGDC_CLASS_LI));
    for (int i = 0; i < ENTRIES; ++i) {
        char key[13];
        std::snprintf(key, sizeof key, "L%05d", i * 7919 % 100000);
        keys.emplace_back(key);
        if (RegDC_InsertRun(REGDC_CLASS_LI, key, entry.data()) != QMV_OK) return false;
    }
    RegTR_IEntry transaction{};
    for (int i = 0; i < 512; ++i) {
        char key[5];
        std::snprintf(key, sizeof key, "T%03X", i * 37 % 4096);
        transactions.emplace_back(key);
        if (RegDC_InsertRun(REGDC_CLASS_TR, key, &transaction) != QMV_OK) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    return benchregion::runInStore(argc, argv, "bench_regdc", adjust, fill);
}
