// Security's checks beside what they wrap, in one store: the FAST check of an entry the caller holds beside a
// bare out-of-line mask test on a copy (goal: within 20x), the NORMAL check by name beside RegDC_GetRun of
// the same entry (within 1.2x), and the attach check RegSE_InitTransaction beside the user and terminal
// look-ups it makes (within 1.3x), and sign-on validation of a password beside one bare crypt_r of the same
// password and stored setting (within 1.1x: the hash is the cost, by design). The region's storage and the
// store are started for real in a temporary region.
#include "bench/bench_region.h"
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "reg/se/regse.h"
#include "reg/te/regte.h"
#include "reg/tr/regtr.h"
#include "reg/ts/regts.h"
#include "reg/us/regus.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_pwhash.h"
#include "tas/ta/tasta_tca.h"

#include <benchmark/benchmark.h>
#include <crypt.h>
#include <cstring>

namespace {

RegTS_IEntry queue{};
RegTR_IEntry tran{};
RegDC_UseControl_t *terminalUse = nullptr;

// The bare test: the user's mask and the entry's key, out of line.
[[gnu::noinline]] int bareMaskTest(const RegSE_UserCache *user, const RegTS_IEntry *entry) {
    return (user->RSLKeyMask & entry->RSLKey) != 0;
}

void BM_BareMask(benchmark::State &state) {
    RegTS_IEntry copy = queue;
    const RegSE_UserCache user = TasTA_MyTCA()->Task.TCACache.User;
    for (auto _ : state)
        benchmark::DoNotOptimize(bareMaskTest(&user, &copy));
}
BENCHMARK(BM_BareMask)->Name("RegSE_FastIsAccessAllowed/bare");

void BM_Fast(benchmark::State &state) {
    int32_t allowed = 0;
    for (auto _ : state) {
        RegSE_FastIsAccessAllowed(&queue, "Q5", REGSE_CLASS_TSQUEUE, &allowed);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(BM_Fast)->Name("RegSE_FastIsAccessAllowed/ours");

void BM_GetRun(benchmark::State &state) {
    RegTS_IEntry copy;
    for (auto _ : state)
        benchmark::DoNotOptimize(RegDC_GetRun(REGDC_CLASS_TS, "Q5", &copy));
}
BENCHMARK(BM_GetRun)->Name("RegSE_IsAccessAllowed/bare");

void BM_Normal(benchmark::State &state) {
    int32_t allowed = 0;
    for (auto _ : state) {
        RegSE_IsAccessAllowed("Q5", REGSE_CLASS_TSQUEUE, nullptr, &allowed);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(BM_Normal)->Name("RegSE_IsAccessAllowed/ours");

void BM_Lookups(benchmark::State &state) {
    RegUS_IEntry user;
    RegTE_IEntry terminal;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegUS_GetRun("U1", &user));
        benchmark::DoNotOptimize(RegTE_GetRun("T001", &terminal));
    }
}
BENCHMARK(BM_Lookups)->Name("RegSE_InitTransaction/bare");

void BM_Attach(benchmark::State &state) {
    int32_t allowed = 0;
    for (auto _ : state) {
        char user[9] = "U1";
        RegSE_InitTransaction("TRN1", &tran, user, "T001", &allowed);
        benchmark::DoNotOptimize(allowed);
    }
}
BENCHMARK(BM_Attach)->Name("RegSE_InitTransaction/ours");

char storedHash[SUPPR_PWHASH_SIZE];

void BM_Crypt(benchmark::State &state) {
    crypt_data data{};
    for (auto _ : state) {
        const char *out = crypt_r("pass1", storedHash, &data);
        benchmark::DoNotOptimize(out != nullptr && std::strcmp(out, storedHash) == 0);
    }
}
BENCHMARK(BM_Crypt)->Name("RegSE_ValidateClientIdNoDCE/bare")->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RegSE_ValidateClientIdNoDCE("U1", "pass1", 1, nullptr));
}
BENCHMARK(BM_Validate)->Name("RegSE_ValidateClientIdNoDCE/ours")->Unit(benchmark::kMillisecond);

// The queue, the user and the terminal, and the task attached under the user at the terminal.
bool fill() {
    queue.RSLKey = 1u << 4;
    if (RegDC_InsertRun(REGDC_CLASS_TS, "Q5", &queue) != QMV_OK) return false;
    RegDC_GetRun(REGDC_CLASS_TS, "Q5", &queue);
    RegUS_IEntry user{};
    user.RSLKeyList = 1u << 4;
    user.TSLKeyList[0] = 1;
    if (SupPR_HashPassword("pass1", storedHash) != 0) return false;
    std::strcpy(user.KOVAPassword, storedHash);
    if (RegDC_InsertRun(REGDC_CLASS_US, "U1", &user) != QMV_OK) return false;
    RegTE_IEntry terminal{};
    terminal.NumLines = 24;
    terminal.NumColumns = 80;
    std::strcpy(terminal.NetName, "NETT001");
    if (RegDC_InsertRun(REGDC_CLASS_TE, "T001", &terminal) != QMV_OK) return false;
    if (RegDC_UseRun(REGDC_CLASS_TE, "T001", &terminalUse) != QMV_OK) return false;
    TasTA_MyTCA()->Task.PrinFacility = terminalUse;
    std::strcpy(tran.Key, "TRN1");
    tran.TSLKey = 1;
    int32_t allowed = 0;
    char id[9] = "U1";
    RegSE_InitTransaction("TRN1", &tran, id, "T001", &allowed);
    return allowed == 1 && RegSE_ValidateClientIdNoDCE("U1", "pass1", 1, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv) {
    return benchregion::runInStore(
        argc, argv, "bench_regse", [](RegRE_IEntry &) { return true; }, fill);
}
