// Conversion throughput of the region's engines beside the system's iconv on the same buffers: EBCDIC 037 to
// 850 (host/PC engine) and UTF-8 to UCS-2 (Unicode engine, directly and through a converter handle). The
// region's storage is started for real in this process, and the tables come from the staged etc directory.
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/os/supos_icnv.h"
#include "sup/os/supos_mutex.h"
#include "sup/os/supos_shmem.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"
#include "test/support/tempregion.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The region's UCS-2 is little-endian, as the system's "UCS-2LE".
constexpr const char *kUcs2 = "UCS-2LE";

// A region of this process only, with the code-set table built and the 037 to 850 table loaded.
struct Region {
    kovatest::TempRegion temp; // a data path of our own, named by a registry file of our own
    int32_t table = 0;
    Region() {
        char exe[PATH_MAX] = {};
        if (getenv("KOVAPATH") == nullptr && readlink("/proc/self/exe", exe, sizeof exe - 1) > 0) {
            std::string path(exe);
            path = path.substr(0, path.rfind('/'));
            setenv("KOVAPATH", (path.substr(0, path.rfind('/')) + "/stage").c_str(), 1);
        }
        if (SupPR_InitNames(temp.regionName().c_str()) != 0) std::abort();
        TasTA_MyTCA()->AppSrvId = 1;
        ConCO_MemKey = SUPOS_POOL_REGION;
        ConCO_MemAttached = 1;
        RegRE_IEntry def;
        RegRE_DefaultRecord(&def);
        def.MaxRegionPool = 262144;
        def.MaxTSHPool = 65536;
        int32_t memKey = -1;
        StoRE_Initialise(&def, &memKey);
        SupOS_IcnvInit();
        if (SupOS_GetTable(850, 37, &table, SUPOS_KIND_HOST, 0) != 0) std::abort();
    }
    ~Region() {
        StoRE_Terminate();
        SupOS_MutexArenaRemove(temp.regionName().c_str());
    }
};

Region &region() {
    static Region r;
    return r;
}

// The system's conversion of in, the reference each row's output is checked against once before it is timed.
std::vector<char> reference(const char *to, const char *from, const std::vector<char> &in) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> out(in.size() * 2);
    char *src = const_cast<char *>(in.data()), *tgt = out.data();
    size_t srcLeft = in.size(), tgtLeft = out.size();
    if (cd == iconv_t(-1) || iconv(cd, &src, &srcLeft, &tgt, &tgtLeft) == size_t(-1) || srcLeft != 0)
        out.clear();
    else
        out.resize(out.size() - tgtLeft);
    if (cd != iconv_t(-1)) iconv_close(cd);
    return out;
}

// False (the row skipped) when a conversion failed or its output is not the reference.
bool verified(benchmark::State &state, bool ok, const char *out, size_t length,
              const std::vector<char> &want) {
    if (ok && !want.empty() && length == want.size() && std::memcmp(out, want.data(), length) == 0)
        return true;
    state.SkipWithError("the conversion failed or its output is wrong");
    return false;
}

std::vector<char> ebcdicText(size_t size) {
    std::vector<char> text(size);
    for (size_t i = 0; i < size; ++i)
        text[i] = char(0x40 + (i * 7) % 0xBF); // letters, digits, accents
    return text;
}

void BM_Engine037To850(benchmark::State &state) {
    const int32_t table = region().table;
    const std::vector<char> in = ebcdicText(size_t(state.range(0)));
    std::vector<char> out(in.size());
    // *length: the target's size in, the bytes produced out.
    auto convert = [&](uint32_t *length) {
        const char *src = in.data();
        char *tgt = out.data();
        *length = uint32_t(out.size());
        return SupOS_CodeConv(&src, uint32_t(in.size()), &tgt, length, table, 0,
                              SUPOS_ICNV_SRC_HOST | SUPOS_ICNV_TGT_PC, 0);
    };
    uint32_t produced = 0;
    const bool ok = convert(&produced) == 0;
    if (!verified(state, ok, out.data(), produced, reference("IBM850", "IBM037", in))) return;
    for (auto _ : state) {
        uint32_t length;
        if (convert(&length) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The system's conversion of in, checked once against the reference and then timed.
void iconvRow(benchmark::State &state, const char *to, const char *from, const std::vector<char> &in) {
    iconv_t cd = iconv_open(to, from);
    std::vector<char> out(in.size() * 2);
    auto convert = [&](size_t *tgtLeft) {
        char *src = const_cast<char *>(in.data()), *tgt = out.data();
        size_t srcLeft = in.size();
        *tgtLeft = out.size();
        return iconv(cd, &src, &srcLeft, &tgt, tgtLeft) != size_t(-1) && srcLeft == 0;
    };
    size_t left = 0;
    const bool ok = cd != iconv_t(-1) && convert(&left);
    if (verified(state, ok, out.data(), out.size() - left, reference(to, from, in))) {
        for (auto _ : state) {
            if (!convert(&left)) state.SkipWithError("conversion failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    if (cd != iconv_t(-1)) iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_Iconv037To850(benchmark::State &state) {
    iconvRow(state, "IBM850", "IBM037", ebcdicText(size_t(state.range(0))));
}

// UTF-8 text of mixed widths: mostly ASCII, some Latin letters, some ideographs.
std::vector<char> utf8Text(size_t size, bool asciiOnly) {
    static const std::string pieces[] = {"The quick brown fox ",
                                         "Gr\xC3\xBC\xC3\x9F"
                                         "e ",
                                         "\xE6\x97\xA5\xE6\x9C\xAC ", "jumps over 12 lazy dogs. "};
    std::vector<char> text;
    for (size_t i = 0; text.size() < size; ++i) {
        const std::string &p = asciiOnly ? pieces[0] : pieces[i % 4];
        text.insert(text.end(), p.begin(), p.end());
    }
    while (text.size() > size)
        text.pop_back();
    while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80)
        text.pop_back(); // whole characters
    if (!text.empty() && uint8_t(text.back()) >= 0xC0) text.pop_back();
    return text;
}

void BM_EngineUtf8ToUcs2(benchmark::State &state) {
    region();
    const std::vector<char> in = utf8Text(size_t(state.range(0)), state.range(1) != 0);
    std::vector<char> out(in.size() * 2);
    const int32_t tables[3] = {0, 0, 0};
    auto convert = [&](uint32_t *length) {
        const char *src = in.data();
        char *tgt = out.data();
        *length = uint32_t(out.size());
        return SupOS_NewCodeConv(&src, uint32_t(in.size()), &tgt, length, tables, SUPOS_WIDTH_MIXED,
                                 SUPOS_KIND_UTF8, SUPOS_WIDTH_DOUBLE, SUPOS_KIND_UCS2, 0);
    };
    uint32_t produced = 0;
    const bool ok = convert(&produced) == 0;
    if (!verified(state, ok, out.data(), produced, reference(kUcs2, "UTF-8", in))) return;
    for (auto _ : state) {
        uint32_t length;
        if (convert(&length) != 0) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_HandleUtf8ToUcs2(benchmark::State &state) {
    region();
    SupOS_Icnv cd = SupOS_IcnvOpen("UCS-2", "UTF-8");
    const std::vector<char> in = utf8Text(size_t(state.range(0)), state.range(1) != 0);
    std::vector<char> out(in.size() * 2);
    auto convert = [&](uint32_t *tgtLeft) {
        const char *src = in.data();
        char *tgt = out.data();
        uint32_t srcLeft = uint32_t(in.size());
        *tgtLeft = uint32_t(out.size());
        return SupOS_IcnvCode(cd, &src, &srcLeft, &tgt, tgtLeft) == 0 && srcLeft == 0;
    };
    uint32_t left = 0;
    const bool ok = convert(&left);
    if (!verified(state, ok, out.data(), out.size() - left, reference(kUcs2, "UTF-8", in))) {
        SupOS_IcnvClose(cd);
        return;
    }
    for (auto _ : state) {
        if (!convert(&left)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.data());
    }
    SupOS_IcnvClose(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void BM_IconvUtf8ToUcs2(benchmark::State &state) {
    iconvRow(state, kUcs2, "UTF-8", utf8Text(size_t(state.range(0)), state.range(1) != 0));
}

} // namespace

// Arguments: buffer size, and 1 for ASCII-only text (0: mixed widths).
BENCHMARK(BM_EngineUtf8ToUcs2)
    ->Name("Utf8ToUcs2/ours")
    ->ArgNames({"bytes", "ascii"})
    ->ArgsProduct({{80, 4096, 65536}, {0, 1}});
BENCHMARK(BM_HandleUtf8ToUcs2)
    ->Name("Utf8ToUcs2/ours-handle")
    ->ArgNames({"bytes", "ascii"})
    ->ArgsProduct({{80, 4096, 65536}, {0, 1}});
BENCHMARK(BM_IconvUtf8ToUcs2)
    ->Name("Utf8ToUcs2/bare")
    ->ArgNames({"bytes", "ascii"})
    ->ArgsProduct({{80, 4096, 65536}, {0, 1}});
BENCHMARK(BM_Engine037To850)->Name("Ebcdic037To850/ours")->ArgName("bytes")->Arg(80)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Iconv037To850)->Name("Ebcdic037To850/bare")->ArgName("bytes")->Arg(80)->Arg(4096)->Arg(65536);
