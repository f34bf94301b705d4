// The runaway check after every command against the bare read of the process's CPU time it is built on
// (goal: within 1.2x of getrusage(RUSAGE_SELF), no allocation). "allocated" counts heap bytes that the
// loop left allocated (mallinfo2), which must stay 0.
#include "base/procwords.h"
#include "tas/ta/tasta_cmd.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

namespace {

void BM_BareGetrusage(benchmark::State &state) {
    struct rusage ru;
    for (auto _ : state) {
        getrusage(RUSAGE_SELF, &ru);
        benchmark::DoNotOptimize(ru.ru_utime);
    }
}
BENCHMARK(BM_BareGetrusage);

void BM_TasTACPUCheck(benchmark::State &state) {
    // Without a region the check reads the process's placeholder area: a limit it never reaches.
    TCA *tca = TasTA_MyTCA();
    tca->CPUCheckOn = 1;
    tca->CPULimit = 0xFFFFFFFFu;
    tca->CPUBase = {0, 0};
    const size_t before = mallinfo2().uordblks;
    for (auto _ : state)
        benchmark::DoNotOptimize(TasTA_CPUCheck());
    state.counters["allocated"] = double(mallinfo2().uordblks - before);
}
BENCHMARK(BM_TasTACPUCheck);

} // namespace
