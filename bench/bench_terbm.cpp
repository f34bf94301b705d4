// The 3270 stream's translation. TerBM_Translate of a 2 KB screen to EBCDIC (orders by the tables, text
// through iconv UTF-8 -> IBM037) beside the bare work: one table loop over the same order bytes plus one
// iconv of the same text bytes (goal: within 2x). The upper-case mode over 2 KB of text beside a toupper
// loop (goal: within 10x; it walks multibyte characters through two work blocks of task storage).
#include "bench/bench_region.h"
#include "sto/ta/stota.h"
#include "ter/bm/terbm.h"
#include "test/support/codepage.h"

#include <benchmark/benchmark.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <iconv.h>
#include <string>
#include <vector>

namespace {

using kovatest::heapAlloc;
using kovatest::heapFree;
using kovatest::iconvConvert;

// 24 rows of SBA, SF and 80 columns of text: 2,047 bytes. orders and text hold the two parts.
std::string screen(std::string *orders, std::string *text) {
    std::string s = "5C";
    *orders = s;
    for (uint16_t row = 0; row < 24; ++row) {
        uint8_t sba[3] = {TERBM_SBA, 0, 0};
        TerBM_StoreAddress(uint16_t(row * 80), sba + 1);
        const std::string head = std::string(reinterpret_cast<char *>(sba), 3) + "\x1D-";
        std::string line;
        for (int c = 0; c < 80 - (row == 23 ? 1 : 0); ++c)
            line.push_back(char('a' + (row + c) % 26));
        s += head + line;
        *orders += head;
        *text += line;
    }
    return s;
}

void BM_TerBM_Translate(benchmark::State &state) {
    std::string orders, text;
    const std::string s = screen(&orders, &text);
    const kovatest::CodePage037 codes;
    std::string copy = s;
    for (auto _ : state) {
        copy = s;
        uint8_t *p = reinterpret_cast<uint8_t *>(copy.data());
        uint16_t n = uint16_t(copy.size());
        if (TerBM_Translate(&p, &n, 1, 1, 0, heapAlloc, heapFree, iconvConvert, codes.toHost, 1, nullptr) !=
            0)
            state.SkipWithError("translation failed");
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_TerBM_Translate);

void BM_Bare_TableAndIconv(benchmark::State &state) {
    std::string orders, text;
    const std::string s = screen(&orders, &text);
    const kovatest::CodePage037 codes;
    iconv_t cd = codes.toHost;
    std::string copy = orders;
    std::vector<char> out(s.size() * 5);
    for (auto _ : state) {
        copy = orders;
        for (char &c : copy)
            c = char(TerBM_ASCIIToEBCDIC[uint8_t(c)]);
        char *in = text.data(), *to = out.data();
        size_t inLeft = text.size(), outLeft = out.size();
        iconv(cd, &in, &inLeft, &to, &outLeft);
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_Bare_TableAndIconv);

std::string text2k() {
    std::string t;
    while (t.size() < 2048)
        t += "the quick brown fox jumps over the lazy dog ";
    t.resize(2048);
    return t;
}

void BM_TerBM_UpperCase(benchmark::State &state) {
    const std::string t = text2k();
    void *block = nullptr;
    if (TerBM_Alloc(uint32_t(t.size()), &block) != 0) {
        state.SkipWithError("no task storage");
        return;
    }
    for (auto _ : state) {
        std::memcpy(block, t.data(), t.size());
        uint8_t *p = static_cast<uint8_t *>(block);
        uint16_t n = uint16_t(t.size());
        if (TerBM_Translate(&p, &n, 0, 1, 0, TerBM_Alloc, TerBM_Free, TerBM_ConvUpper,
                            reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr) != 0)
            state.SkipWithError("upper-casing failed");
        benchmark::DoNotOptimize(p);
    }
    TerBM_Free(block);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_TerBM_UpperCase);

void BM_Bare_Toupper(benchmark::State &state) {
    const std::string t = text2k();
    std::string copy = t;
    for (auto _ : state) {
        copy = t;
        for (char &c : copy)
            c = char(std::toupper(uint8_t(c)));
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()));
}
BENCHMARK(BM_Bare_Toupper);

// A temporary region with its storage, this process's task control area and task storage.
struct Region {
    kovatest::TempRegion region;
    RegRE_IEntry def;
    bool ok = false;
    Region() {
        std::setlocale(LC_ALL, "C.UTF-8");
        if (!kovatest::initNames()) return;
        RegRE_DefaultRecord(&def);
        def.MaxTaskPrivatePool = 1u << 20;
        if (kovatest::startRegionStorage(def) == nullptr) return;
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &block) != QMV_OK) return;
        TCA *tca = static_cast<TCA *>(block);
        tca->SizeOfTCA = sizeof(TCA);
        tca->AppSrvId = 1;
        TasTA_TheTCA = tca;
        ok = StoTA_Initialise() == QMV_OK;
    }
    ~Region() {
        if (TasTA_TheTCA != nullptr) StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        kovatest::endRegionStorage();
    }
};

} // namespace

int main(int argc, char **argv) {
    return benchregion::runOverFixture<Region>(argc, argv, "bench_terbm");
}
