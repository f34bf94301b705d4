// Packed decimal to integer and back, beside plain loops a careful programmer writes for the same checks on
// the same values: a byte (two digits) at a time through a table that also marks invalid digit parts, with
// one range test per byte (reading); the digits counted against powers of ten, a test that they fit, then a
// byte at a time from a table of the hundred digit pairs (writing). The plain loops are out-of-line calls
// like ours. Each reads the same 1,024 values of the given digit count, cycled so the data stays in cache.
#include "sup/pr/suppr_packed.h"

#include <benchmark/benchmark.h>

#include <array>

#include <cstdint>
#include <cstring>
#include <random>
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

// A byte's two digits as their value, 0xFF when either part is not a digit.
const std::array<uint8_t, 256> kPairValue = [] {
    std::array<uint8_t, 256> t{};
    t.fill(0xFF);
    for (unsigned hi = 0; hi < 10; ++hi)
        for (unsigned lo = 0; lo < 10; ++lo)
            t[hi << 4 | lo] = uint8_t(hi * 10 + lo);
    return t;
}();

// A value below 100 as the byte of its two digits.
const std::array<uint8_t, 100> kPairByte = [] {
    std::array<uint8_t, 100> t{};
    for (unsigned v = 0; v < 100; ++v)
        t[v] = uint8_t((v / 10) << 4 | v % 10);
    return t;
}();

// The plain reader: the same answers for valid fields, the same checks.
__attribute__((noinline)) uint32_t plainPackedToInt(const uint8_t *field, int32_t length, int32_t *result) {
    if (field == nullptr || result == nullptr || length < 1) return SUPPR_PACKED_INVALID;
    *result = 0;
    const unsigned sign = field[length - 1] & 0x0Fu;
    if (sign != 0xC && sign != 0xF && sign != 0xD) return SUPPR_PACKED_INVALID;
    const uint64_t limit = sign == 0xD ? 2147483648u : 2147483647u;
    uint64_t magnitude = 0;
    for (int32_t i = 0; i < length - 1; ++i) {
        const unsigned pair = kPairValue[field[i]];
        if (pair == 0xFF) return SUPPR_PACKED_INVALID;
        magnitude = magnitude * 100 + pair;
        if (magnitude > limit) return SUPPR_PACKED_TOO_BIG;
    }
    const unsigned last = field[length - 1] >> 4;
    if (last > 9) return SUPPR_PACKED_INVALID;
    magnitude = magnitude * 10 + last;
    if (magnitude > limit) return SUPPR_PACKED_TOO_BIG;
    *result = int32_t(sign == 0xD ? -int64_t(magnitude) : int64_t(magnitude));
    return 0;
}

// The plain writer: digits counted, the fit tested, the field cleared, then two digits at a time.
__attribute__((noinline)) uint32_t plainIntToPacked(int32_t value, int32_t *length, uint8_t *field) {
    if (length == nullptr || field == nullptr || *length < 1) return SUPPR_PACKED_INVALID;
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    int32_t digits = 1;
    for (uint64_t power = 10; digits < 10 && magnitude >= power; power *= 10)
        ++digits;
    if ((digits + 2) / 2 > *length) {
        *length = (digits + 2) / 2;
        return SUPPR_PACKED_TOO_BIG;
    }
    const int32_t n = *length;
    std::memset(field, 0, size_t(n));
    field[n - 1] = uint8_t((magnitude % 10) << 4 | (value < 0 ? 0xDu : 0xCu));
    magnitude /= 10;
    for (int32_t i = n - 2; magnitude != 0; --i, magnitude /= 100)
        field[i] = kPairByte[magnitude % 100];
    return 0;
}

// Both readers and both writers agree on the benchmark's values before any is timed.
bool agree(const std::vector<int32_t> &v, int32_t length) {
    for (int32_t value : v) {
        uint8_t ours[8], plain[8];
        int32_t l1 = length, l2 = length, r1 = 0, r2 = 0;
        if (SupPR_IntToPacked(value, &l1, ours) != 0 || plainIntToPacked(value, &l2, plain) != 0 ||
            std::memcmp(ours, plain, size_t(length)) != 0)
            return false;
        if (SupPR_PackedToInt(ours, length, &r1) != 0 || plainPackedToInt(ours, length, &r2) != 0 ||
            r1 != value || r2 != value)
            return false;
    }
    return true;
}

using Reader = uint32_t (*)(const uint8_t *, int32_t, int32_t *);
using Writer = uint32_t (*)(int32_t, int32_t *, uint8_t *);

void read(benchmark::State &state, Reader reader) {
    const int digits = int(state.range(0));
    const int32_t length = (digits + 2) / 2;
    std::vector<uint8_t> fields(kValues * size_t(length));
    const std::vector<int32_t> v = values(digits);
    if (!agree(v, length)) {
        state.SkipWithError("the readers or writers disagree");
        return;
    }
    for (size_t i = 0; i < kValues; ++i) {
        int32_t l = length;
        if (SupPR_IntToPacked(v[i], &l, &fields[i * size_t(length)]) != 0) state.SkipWithError("IntToPacked");
    }
    size_t i = 0;
    for (auto _ : state) {
        int32_t result;
        benchmark::DoNotOptimize(reader(&fields[i * size_t(length)], length, &result));
        benchmark::DoNotOptimize(result);
        i = (i + 1) % kValues;
    }
    state.SetItemsProcessed(state.iterations());
}

void write(benchmark::State &state, Writer writer) {
    const int digits = int(state.range(0));
    const int32_t length = (digits + 2) / 2;
    const std::vector<int32_t> v = values(digits);
    if (!agree(v, length)) {
        state.SkipWithError("the readers or writers disagree");
        return;
    }
    uint8_t field[8];
    size_t i = 0;
    for (auto _ : state) {
        int32_t l = length;
        benchmark::DoNotOptimize(writer(v[i], &l, field));
        benchmark::ClobberMemory();
        i = (i + 1) % kValues;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PackedToInt(benchmark::State &state) {
    read(state, SupPR_PackedToInt);
}
void BM_PlainPackedToInt(benchmark::State &state) {
    read(state, plainPackedToInt);
}
void BM_IntToPacked(benchmark::State &state) {
    write(state, SupPR_IntToPacked);
}
void BM_PlainIntToPacked(benchmark::State &state) {
    write(state, plainIntToPacked);
}

} // namespace

BENCHMARK(BM_PackedToInt)->Name("PackedToInt/ours")->ArgName("digits")->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(BM_PlainPackedToInt)->Name("PackedToInt/bare")->ArgName("digits")->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(BM_IntToPacked)->Name("IntToPacked/ours")->ArgName("digits")->Arg(1)->Arg(5)->Arg(10);
BENCHMARK(BM_PlainIntToPacked)->Name("IntToPacked/bare")->ArgName("digits")->Arg(1)->Arg(5)->Arg(10);
