// The trace hooks' cost: a traced function's entry and exit beside an untraced empty function, with no trace
// in the process, with trace on but the function's class not selected (the path nearly every call takes), and
// with both records written to the process's ring. The master area lies in process memory here; the hooks
// read it the same way wherever it lies.
#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <benchmark/benchmark.h>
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
