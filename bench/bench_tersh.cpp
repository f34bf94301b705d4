// The terminal shell's net-name cache beside an std::map: 10,000 net names cached in key order (as a region
// that installs its terminals from a sorted file does), then looked up by net name in a tree as the plain
// cache leaves them, in a second tree of the same names after the cache's balance, and in an std::map of the
// same names. The goal: the unbalanced tree within 20x the map at 10,000, else the cache balances by default
// (it does: the plain tree is hundreds of times the map).
#include "bench/bench_region.h"
#include "com/su/comsu.h"
#include "kon/co/conco_rca.h"
#include "ter/sh/tersh.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int NAMES = 10000;
std::vector<std::string> nets;
std::map<std::string, std::string> names;

// The two trees over the same names, each row's its own: rows run interleaved, so a row puts its roots in
// place before it looks up.
struct Roots {
    RegionPtr<ComSU_TreeNode_t> netName, id;
    void use() const {
        ConCO_RCAptr->TerSH_RCA.NetNameRoot = netName;
        ConCO_RCAptr->TerSH_RCA.IdRoot = id;
    }
};
Roots plain, balanced;

void lookups(benchmark::State &state, const Roots &roots) {
    roots.use();
    char id[5];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TerSH_TermIdFromNetName(id, nets[i].c_str(), 'T'));
        if (++i == nets.size()) i = 0;
    }
}

void BM_Map(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(names.find(nets[i]));
        if (++i == nets.size()) i = 0;
    }
}
BENCHMARK(BM_Map)->Name("NetNameLookup/map");

void BM_Unbalanced(benchmark::State &state) {
    lookups(state, plain);
}
BENCHMARK(BM_Unbalanced)->Name("NetNameLookup/unbalanced");

void BM_Balanced(benchmark::State &state) {
    lookups(state, balanced);
}
BENCHMARK(BM_Balanced)->Name("NetNameLookup/balanced");

struct Cache {
    benchregion::Region region;
    bool ok = false;

    Cache() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 65536;
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        TerSH_InitCacheMutexes();
        ConCO_RCAptr->TerSH_RCA.Mode = 0; // the plain tree: no balance while caching
        for (int i = 0; i < NAMES; ++i) {
            char id[5], net[9];
            std::snprintf(id, sizeof id, "%04d", i);
            std::snprintf(net, sizeof net, "NET%05d", i);
            nets.emplace_back(net);
            names.emplace(net, id);
        }
        if (!fill(&plain)) return;
        if (!fill(&balanced)) return;
        int32_t left = 0, right = 0;
        TerSH_BalanceTree(&balanced.netName, &left, &right, 1);
        TerSH_BalanceTree(&balanced.id, &left, &right, 0);
        ok = true;
    }

    // The names cached in key order into empty trees, which become *roots.
    static bool fill(Roots *roots) {
        TerSH_RCASection &s = ConCO_RCAptr->TerSH_RCA;
        s.NetNameRoot = s.IdRoot = nullptr;
        for (const auto &[net, id] : names)
            if (TerSH_CacheNetName(id.c_str(), net.c_str(), 'T') != QMV_OK) return false;
        *roots = {s.NetNameRoot, s.IdRoot};
        return true;
    }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Cache>(argc, argv, "bench_tersh", "cache the net names");
}
