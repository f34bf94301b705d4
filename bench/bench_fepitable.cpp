// A keyed look-up in a table of the front-end interface's table engine (10,000 and 100,000 records of 32
// bytes, an 8-byte key, a copy of the record under the table lock) beside std::map::find over the same keys
// with the same copy, in one run; "ours-search" is the engine's index search alone. Goal: ours within 3x of
// bare at both sizes, the ratio growing no worse than the logarithm of the records. The region's storage is
// started for real; the table lives in the region pool.
#include "bench/bench_region.h"
#include "com/lu/comlu_tmn.h"
#include "com/lu/src/comlu_tmn_int.h"

#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Record {
    char Key[8];
    char Data[24];
};
using Key = std::array<char, 8>;

struct Table {
    uint32_t id = 0;
    std::map<Key, Record> bare;
    std::vector<Key> probes; // every key once, in random order
};
Table tables[2];

Key keyOf(uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "K%07u", i);
    Key k;
    std::memcpy(k.data(), text, 8);
    return k;
}

bool fill(Table &t, uint32_t id, uint32_t count) {
    t.id = id;
    ComLU_KeyDefns keys{};
    keys.KeyCount = 1;
    keys.Keys[0].FieldCount = 1;
    keys.Keys[0].Offset[0] = 1;
    keys.Keys[0].Length[0] = 8;
    if (const uint32_t rc = ComLU_FaaTmnCreateTable(id, sizeof(Record), 0, &keys); rc != FAATMN_OK) {
        std::fprintf(stderr, "table %u not created: 0x%x\n", id, rc);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        Record r{};
        const Key k = keyOf(i);
        std::memcpy(r.Key, k.data(), 8);
        std::snprintf(r.Data, sizeof r.Data, "record %u", i);
        if (const uint32_t rc = ComLU_FaaTmnPutRecord(id, &r, sizeof r); rc != FAATMN_OK) {
            std::fprintf(stderr, "record %u of table %u not stored: 0x%x\n", i, id, rc);
            return false;
        }
        t.bare.emplace(k, r);
        t.probes.push_back(k);
    }
    std::shuffle(t.probes.begin(), t.probes.end(), std::mt19937(17));
    return true;
}

void ours(benchmark::State &state, Table *t) {
    size_t i = 0;
    Record out;
    for (auto _ : state) {
        Key k = t->probes[i++ % t->probes.size()];
        uint32_t len = sizeof out;
        if (ComLU_FaaTmnGetRecord(t->id, 0, k.data(), &out, &len, FAATMN_MODE_COPY, FAATMN_GT_EQUAL, 0) !=
            FAATMN_OK) {
            state.SkipWithError("record not found");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

void oursSearch(benchmark::State &state, Table *t) {
    ComLU_TableDesc *table = ComLU_ProcessAnchor()->Tables[t->id];
    size_t i = 0;
    for (auto _ : state) {
        const Key &k = t->probes[i++ % t->probes.size()];
        uint8_t *entry = nullptr;
        benchmark::DoNotOptimize(
            SearchIndex(table, 0, reinterpret_cast<const uint8_t *>(k.data()), FAATMN_GT_EQUAL, &entry));
        benchmark::DoNotOptimize(entry);
    }
}

void bare(benchmark::State &state, Table *t) {
    size_t i = 0;
    Record out;
    for (auto _ : state) {
        const auto it = t->bare.find(t->probes[i++ % t->probes.size()]);
        std::memcpy(&out, &it->second, sizeof out);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

int main(int argc, char **argv) {
    benchregion::Region region;
    bool ready = region.start(
        [](RegRE_IEntry &def) {
            def.MaxRegionPool = 64u << 20;
            def.MaxTSHPool = 65536;
            return true;
        },
        [](TCA &) {});
    ready = ready && ComLU_FaaTmnInitialiseManager() != nullptr;
    ready = ready && fill(tables[0], 1, 10000) && fill(tables[1], 2, 100000);
    for (Table &t : tables) {
        const std::string size = std::to_string(t.probes.size());
        benchmark::RegisterBenchmark(("Lookup/" + size + "/ours").c_str(), ours, &t);
        benchmark::RegisterBenchmark(("Lookup/" + size + "/ours-search").c_str(), oursSearch, &t);
        benchmark::RegisterBenchmark(("Lookup/" + size + "/bare").c_str(), bare, &t);
    }
    const int rc = benchregion::runBenchmarks(argc, argv, ready, "bench_fepitable", "set up the tables");
    if (ComLU_ProcessAnchor() != nullptr) ComLU_FaaTmnTerminateTask();
    TasTA_TheTCA = nullptr;
    return rc;
}
