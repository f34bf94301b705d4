// The diagnostic intercept of a command on a terminal without a marker: what a program translated for
// diagnosis pays per command over an untranslated one. Ours: the intercepts before and after each of 100
// commands (TasED_Interact 1 and 2); bare: the pin and release of the terminal's entry that the facility's
// own bound allows per intercept (two per command). Goal: ours within 1.2x of the bare pins.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_rca.h"
#include "reg/te/regte.h"
#include "tas/ed/tased.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <memory>

namespace {

constexpr int COMMANDS = 100;
std::unique_ptr<PincaOptions> options;

void BM_Pins(benchmark::State &state) {
    for (auto _ : state)
        for (int i = 0; i < 2 * COMMANDS; ++i) {
            void *entry = nullptr;
            benchmark::DoNotOptimize(RegDC_GetPtrRun(REGDC_CLASS_TE, "TED1", &entry, 1));
            RegDC_DeltaIEntry(REGDC_CLASS_TE, entry, nullptr, REGDC_DELTAMODE_QUICK);
        }
}
BENCHMARK(BM_Pins)->Name("Intercepts100Commands/bare");

void BM_Intercepts(benchmark::State &state) {
    for (auto _ : state)
        for (int i = 0; i < COMMANDS; ++i) {
            benchmark::DoNotOptimize(TasED_Interact(1, 1, i, options.get()));
            benchmark::DoNotOptimize(TasED_Interact(2, 1, i, options.get()));
        }
}
BENCHMARK(BM_Intercepts)->Name("Intercepts100Commands/ours");

// The terminal the task runs on, unmarked.
bool fill() {
    RegTE_IEntry e{};
    e.NumLines = 24;
    e.NumColumns = 80;
    std::strcpy(e.NetName, "NETED01");
    if (RegDC_InsertRun(REGDC_CLASS_TE, "TED1", &e) != QMV_OK) return false;
    RegDC_UseControl_t *use = nullptr;
    if (RegDC_UseRun(REGDC_CLASS_TE, "TED1", &use) != QMV_OK) return false;
    TCA_Task &task = TasTA_TheTCA->Task;
    task.PrinFacility = use;
    std::memcpy(task.FacilityId, "TED1", 5);
    options = std::make_unique<PincaOptions>();
    return true;
}

} // namespace

int main(int argc, char **argv) {
    return benchregion::runInStore(
        argc, argv, "bench_edf", [](RegRE_IEntry &) { return true; }, fill);
}
