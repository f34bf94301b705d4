// The trace hooks' cost: a traced function's entry and exit beside an untraced empty function, with no trace
// in the process, with trace on but the function's class not selected (the path nearly every call takes), the
// same pair's own cost set against one empty call, and with both records written to the process's ring. The
// master area lies in process memory here; the hooks read it the same way wherever it lies.
#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kComponent = 99;
constexpr uint32_t kProcessType = 1;

InfTR_MasterTraceArea master = {};
InfTR_MasterTraceArea *started = nullptr; // InfTR_TracePtr while trace is on

__attribute__((noinline)) uint32_t emptyFunction(uint32_t x) {
    benchmark::DoNotOptimize(x);
    return x;
}

__attribute__((noinline)) uint32_t tracedFunction(uint32_t x) {
    INFTR_ENTRY(kComponent, "(%u)", x);
    benchmark::DoNotOptimize(x);
    INFTR_RETURN_RC(x);
}

void setLevel(int8_t level) {
    master.LevelTable1[kComponent * INFTR_PROCESS_TYPES + kProcessType] = level;
    InfTR_SelectionChanged(&master);
}

void BM_EmptyFunction(benchmark::State &state) {
    uint32_t x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(emptyFunction(x++));
}
BENCHMARK(BM_EmptyFunction);

void BM_TracedFunctionNoTrace(benchmark::State &state) {
    static const int8_t none[INFTR_LEVEL_ROW] = {};
    const int8_t *row = InfTR_LevelRow;
    InfTR_TracePtr = nullptr;
    InfTR_LevelRow = none;
    uint32_t x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracedFunction(x++));
    InfTR_TracePtr = started;
    InfTR_LevelRow = row;
}
BENCHMARK(BM_TracedFunctionNoTrace);

void BM_TracedFunctionNotSelected(benchmark::State &state) {
    setLevel(0);
    uint32_t x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracedFunction(x++));
}
BENCHMARK(BM_TracedFunctionNotSelected);

// The pair's own cost set against one call of the empty function, timed side by side in one run: traced and
// empty functions alternate in batches, so both see the same machine.
void BM_PairAgainstEmptyCall(benchmark::State &state) {
    setLevel(0);
    using clock = std::chrono::steady_clock;
    constexpr int kBatch = 4096;
    clock::duration traced{}, empty{};
    uint32_t x = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(tracedFunction(x++));
        const auto t1 = clock::now();
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(emptyFunction(x++));
        const auto t2 = clock::now();
        traced += t1 - t0;
        empty += t2 - t1;
    }
    const double calls = double(state.iterations()) * kBatch;
    const double tracedNs = std::chrono::duration<double, std::nano>(traced).count() / calls;
    const double emptyNs = std::chrono::duration<double, std::nano>(empty).count() / calls;
    state.counters["empty_call_ns"] = emptyNs;
    state.counters["pair_ns"] = tracedNs - emptyNs;
    state.counters["pair_per_empty_call"] = (tracedNs - emptyNs) / emptyNs;
    state.counters["traced_per_empty"] = tracedNs / emptyNs;
}
BENCHMARK(BM_PairAgainstEmptyCall);

void BM_TracedFunctionToRing(benchmark::State &state) {
    setLevel(4);
    uint32_t x = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tracedFunction(x++));
    setLevel(0);
    state.SetItemsProcessed(2 * state.iterations());
    state.counters["records"] =
        benchmark::Counter(double(2 * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TracedFunctionToRing)->Threads(1)->Threads(4);

} // namespace

int main(int argc, char **argv) {
    std::memcpy(master.Tag, "QMV49MST", 8);
    master.TraceMaxSizeBuffer = 1u << 20;
    master.Selector = 1;
    master.TraceFlagMaster = master.TraceFlagSystem = master.TraceFlagBuffer = 1;
    if (InfTR_StartProcessTrace(&master, "/opt/kova/bin/bench_trace", "BENCH", 1, kProcessType) != 0) {
        std::fprintf(stderr, "bench_trace: cannot start the process's trace\n");
        return 1;
    }
    started = InfTR_TracePtr;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
