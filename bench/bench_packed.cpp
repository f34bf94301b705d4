// Packed decimal to integer, beside strtol of the same numbers as decimal text: the cost of reading the EIB
// and COMMAREA fields that application programs exchange, against the plainest conversion the C library
// offers. Both read the same 1,024 values of the given digit count, cycled so the data stays in cache.
#include "sup/pr/suppr_packed.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t kValues = 1024;

// Values of exactly `digits` digits (1 to 10, within the 32-bit range), half of them negative.
std::vector<int32_t> values(int digits) {
    std::mt19937 random(7);
    int64_t low = 1;
    for (int i = 1; i < digits; ++i)
        low *= 10;
    const int64_t high = digits == 10 ? INT32_MAX : low * 10 - 1;
    std::uniform_int_distribution<int64_t> pick(digits == 1 ? 0 : low, high);
    std::vector<int32_t> out;
    for (size_t i = 0; i < kValues; ++i)
        out.push_back(int32_t(i % 2 ? -pick(random) : pick(random)));
    return out;
}

void PackedToInt(benchmark::State &state) {
    const int digits = int(state.range(0));
    const int32_t length = (digits + 2) / 2;
    std::vector<uint8_t> fields(kValues * size_t(length));
    const std::vector<int32_t> v = values(digits);
    for (size_t i = 0; i < kValues; ++i) {
        int32_t l = length;
        if (SupPR_IntToPacked(v[i], &l, &fields[i * size_t(length)]) != 0) state.SkipWithError("IntToPacked");
    }
    size_t i = 0;
    for (auto _ : state) {
        int32_t result;
        benchmark::DoNotOptimize(SupPR_PackedToInt(&fields[i * size_t(length)], length, &result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) % kValues;
    }
    state.SetItemsProcessed(state.iterations());
}

void Strtol(benchmark::State &state) {
    std::vector<std::string> texts;
    for (int32_t v : values(int(state.range(0))))
        texts.push_back(std::to_string(v));
    size_t i = 0;
    for (auto _ : state) {
        char *end;
        benchmark::DoNotOptimize(std::strtol(texts[i].c_str(), &end, 10));
        benchmark::DoNotOptimize(end);
        i = (i + 1) % kValues;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(PackedToInt)->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(Strtol)->Arg(1)->Arg(5)->Arg(10);
