// A toolkit transaction with one participant that does nothing (a recovery service whose upcalls only
// release their log records) begun and committed, beside the bare cost of a state change under a mutex: the
// engine's own cost for a unit of work on the road every task takes.
#include "bench/bench_tran_baseline.h"

#include <benchmark/benchmark.h>
#include <mutex>

namespace {

void BM_BareMutexStateChange(benchmark::State &state) {
    std::mutex m;
    struct {
        uint32_t id, state;
    } record = {0, 0};
    for (auto _ : state) {
        m.lock();
        ++record.id;
        record.state = 8;
        m.unlock();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_BareMutexStateChange);

void BM_TranBeginEndOneNoOpParticipant(benchmark::State &state) {
    benchtran::tranBeginEndOneNoOpParticipant(state);
}
BENCHMARK(BM_TranBeginEndOneNoOpParticipant);

} // namespace
