// SEND MAP and RECEIVE MAP. TerBM_CreateDatastream of a 24 x 80 map with 20 fields (10 named, the terminal
// with extended attributes) into the terminal's TIOA, the terminal's copy of the map cached (goal: within
// 3x) and refreshed by ERASE every time (goal: within 5x), beside a bare loop that writes the same SBA, SFE
// and data bytes from the same symbolic map into a vector. TerBM_GetAID and TerBM_UnpackDatastream of a
// reply with 10 modified fields beside a bare parse of the same AID, SBA and text into a struct (goal:
// within 3x). Then both through a terminal client: SEND MAP and RECEIVE MAP's converse flush to a client
// process of our own and the reply unpacked, beside a bare request and response of the same byte counts over
// a Unix socket pair between two processes (goal: within 3x). The map set is compiled by the map compiler and
// relocated as a load relocates it; the store and the terminal are real, in a temporary region.
#include "bench/bench_region.h"
#include "bench/bench_termpeer.h"
#include "base/procwords.h"
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "ter/bm/src/terbm_options.h"
#include "ter/bm/terbm_map.h"
#include "ter/bm/terbm_mapc.h"
#include "ter/sh/tersh_client.h"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int NAMED = 10;

// The ASCII form of ENTER with the ten named fields typed: field i's data at line 2i+2, column 21.
std::string typedReply() {
    std::string reply = "'AM";
    for (int i = 0; i < NAMED; ++i) {
        const int line = 2 * i + 2;
        uint8_t sba[3] = {TERBM_SBA};
        TerBM_StoreAddress(uint16_t((line - 1) * 80 + 20), sba + 1);
        reply += std::string(reinterpret_cast<char *>(sba), 3) + "typed " + std::to_string(line);
    }
    return reply;
}

benchterm::Peers peers;

struct Bench {
    benchregion::Region region;
    RegDC_UseControl_t *use = nullptr;
    RegTE_IEntry *entry = nullptr;
    TerBM_TIOA *tioa = nullptr;
    TerBM_MapSet *image = nullptr;
    TerBM_Map *map = nullptr;
    uint32_t span = 0;
    std::vector<uint8_t> symbolic, initial; // the program's symbolic map, and as the program filled it
    std::string reply;                      // the ASCII form of ENTER with the ten named fields typed
    bool ok = false;
    Bench() {
        std::setlocale(LC_ALL, "C.UTF-8");
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxRegionPool = 32u << 20;
            def.MaxTSHPool = 4u << 20;
            def.MaxTaskPrivatePool = 1u << 20;
            return true;
        };
        if (!region.start(configure, [](TCA &) {})) return;
        RegDC_Initialise(&region.def);
        if (StoTA_Initialise() != QMV_OK || TerSH_InitCache(region.tca->Perm.TerSH_BindingCache) != QMV_OK)
            return;
        region.tca->TaskNumber = 7;
        void *eib = nullptr;
        if (StoRE_RegionAllocate(108, nullptr, 14, &eib) != QMV_OK) return;
        region.tca->Task.TCA_EIB = eib;
        region.tca->Task.EIBPtr = reinterpret_cast<EIB *>(static_cast<char *>(eib) + 8);
        RegTE_IEntry e{};
        e.NumLines = 24;
        e.NumColumns = 80;
        e.ExtDS = 1;
        e.Foreground = 1;
        e.Highlight = 1;
        std::strcpy(e.NetName, "NETB001");
        // A client terminal: the client process's binding in the identity part of its details.
        e.AcqState = TERSH_STATE_INSTALLED;
        auto *id = reinterpret_cast<TerSH_Identity *>(e.TerminalDetails);
        std::memcpy(id->TermId, "B001", 5);
        std::snprintf(id->StringBinding, sizeof id->StringBinding, "%s", peers.binding.c_str());
        id->InstanceStamp = 1;
        id->Protocol = 2;
        if (RegDC_InsertRun(REGDC_CLASS_TE, "B001", &e) != QMV_OK || RegTE_UseRun("B001", &use) != QMV_OK)
            return;
        entry = reinterpret_cast<RegTE_IEntry *>(use->IEntry.get());
        if (!entry->TIOA && TerBM_Init("B001", entry) != QMV_OK) return;
        tioa = static_cast<TerBM_TIOA *>(entry->TIOA.get());
        tioa->Owner = 7;
        region.tca->Task.PrinFacility = use;
        // 20 fields: per line a protected label and a named unprotected field, each named one blue.
        std::string source = "mapset BENCH\nmap M size=24,80 control=freekb ext=colour,highlight\n";
        for (int i = 0; i < NAMED; ++i) {
            const int line = 2 * i + 2;
            source += "field at=" + std::to_string(line) + ",2 length=12 attr=askip initial=\"LABEL " +
                      std::to_string(i) + "\"\n";
            source += "field F" + std::to_string(i) + " at=" + std::to_string(line) +
                      ",20 length=30 attr=unprot colour=blue\n";
        }
        std::string bytes;
        TerBM_MapFault fault{};
        if (!TerBM_CompileMapSet(source.data(), source.size(), "bench", &bytes, nullptr, &fault)) return;
        void *block = nullptr;
        if (StoRE_TaskSharedAllocate(uint32_t(bytes.size()), nullptr, &block, 0, 62) != QMV_OK) return;
        std::memcpy(block, bytes.data(), bytes.size());
        if (TerBM_FixUp(block, uint32_t(bytes.size())) != QMV_OK) return;
        image = static_cast<TerBM_MapSet *>(block);
        map = image->FirstMap;
        span = uint32_t(bytes.size()) -
               uint32_t(reinterpret_cast<uint8_t *>(map) - static_cast<uint8_t *>(block));
        symbolic.assign(map->SymbolicLength, 0);
        for (const TerBM_Field *f = map->FirstField; f != nullptr; f = f->Next) {
            if (!f->Named) continue;
            uint8_t *entryP = symbolic.data() + f->SymbolicOffset;
            const std::string value = "value of field at line " + std::to_string(f->Line);
            std::memcpy(entryP + 3 + map->ExtCount, value.data(), value.size());
        }
        initial = symbolic;
        reply = typedReply();
        ok = true;
    }
};
Bench *bench = nullptr;

// The symbolic map as the program filled it and the terminal's copy fresh, whichever benchmark ran before
// (they run interleaved): every one starts from the same bytes.
void reset() {
    bench->symbolic = bench->initial;
    bench->tioa->DataLength = 0;
}

uint32_t sendMap(bool erase) {
    bench->tioa->DataLength = 0;
    auto *opts = static_cast<PincaOptions *>(nullptr);
    static PincaOptions eraseOption = [] {
        PincaOptions o{};
        o.OpMask = 1u << terbm_opt::ERASE;
        return o;
    }();
    if (erase) opts = &eraseOption;
    static const TerBM_Control control = [] {
        TerBM_Control c{};
        c.Command = '1';
        c.WCC = TERBM_WCC_FREEKB;
        return c;
    }();
    return TerBM_CreateDatastream(bench->tioa, "B001", bench->entry, bench->image, bench->map,
                                  TERBM_OPERATION_SEND_ALL, opts, &control, 0, 80, bench->span,
                                  bench->symbolic.data());
}

// The bare form: the same orders and bytes from the same records and symbolic map.
void bareSend(std::vector<char> &out) {
    out.clear();
    const TerBM_Map *m = bench->map;
    const uint8_t *sym = bench->symbolic.data();
    for (const TerBM_Field *f = m->FirstField; f != nullptr; f = f->Next) {
        const uint16_t at = uint16_t((f->Line - 1) * 80 + f->Column - 1);
        out.push_back(TERBM_SBA);
        out.push_back(char(TerBM_BinaryToGraphic[at >> 6 & 0x3F]));
        out.push_back(char(TerBM_BinaryToGraphic[at & 0x3F]));
        const uint8_t *e = f->Named ? sym + f->SymbolicOffset : nullptr;
        out.push_back(TERBM_SFE);
        const bool colour = f->ExtDefault[2] != 0;
        out.push_back(char(colour ? 2 : 1));
        if (colour) {
            out.push_back(char(0x42));
            out.push_back(char(f->ExtDefault[2]));
        }
        out.push_back(char(0xC0));
        out.push_back(char(TerBM_BinaryToGraphic[f->Attribute & 0x3F]));
        const uint8_t *d =
            e != nullptr && e[3 + m->ExtCount] != 0 ? e + 3 + m->ExtCount : f->InitialData.get();
        size_t n = d == f->InitialData.get() ? f->DataLength : f->Length;
        while (n > 0 && d[n - 1] == 0)
            --n;
        out.insert(out.end(), d, d + n);
    }
}

void BM_SendMapCached(benchmark::State &state) {
    if (sendMap(false) != QMV_OK) state.SkipWithError("SEND MAP failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(sendMap(false));
    state.SetBytesProcessed(int64_t(state.iterations()) * bench->tioa->DataLength);
}
BENCHMARK(BM_SendMapCached)->Name("SendMap/ours-cached");

void BM_SendMapRefreshed(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(sendMap(true));
    state.SetBytesProcessed(int64_t(state.iterations()) * bench->tioa->DataLength);
}
BENCHMARK(BM_SendMapRefreshed)->Name("SendMap/ours-refreshed");

void BM_SendMapBare(benchmark::State &state) {
    std::vector<char> out;
    out.reserve(4096);
    sendMap(true); // a fresh copy: no field came back modified
    sendMap(false);
    bareSend(out);
    if (std::string(out.data(), out.size()) !=
        std::string(static_cast<const char *>(bench->tioa->Data.get()), bench->tioa->DataLength))
        state.SkipWithError("the bare loop writes other bytes");
    for (auto _ : state) {
        bareSend(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_SendMapBare)->Name("SendMap/bare");

void BM_ReceiveMap(benchmark::State &state) {
    // Neither the AID's removal nor the unpack writes into the reply (no upper-casing asked).
    std::string copy = bench->reply;
    for (auto _ : state) {
        uint8_t *p = reinterpret_cast<uint8_t *>(copy.data());
        uint16_t n = uint16_t(copy.size());
        if (TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task) != QMV_OK ||
            TerBM_UnpackDatastream(bench->entry, p, n, bench->map, TERBM_OPERATION_READ,
                                   bench->symbolic.data()) != QMV_OK)
            state.SkipWithError("RECEIVE MAP failed");
        benchmark::DoNotOptimize(bench->symbolic.data());
    }
    reset();
    sendMap(true); // the fields it marked modified are sent again from a fresh copy, as the others expect
}
BENCHMARK(BM_ReceiveMap)->Name("ReceiveMap/ours");

struct Parsed {
    char aid;
    uint16_t cursor;
    struct {
        uint16_t length;
        char data[30];
    } fields[NAMED];
};

void BM_ReceiveMapBare(benchmark::State &state) {
    // The named fields' data addresses, looked up as the unpacker looks them up.
    std::vector<uint16_t> at;
    for (const TerBM_Field *f = bench->map->FirstField; f != nullptr; f = f->Next)
        if (f->Named) at.push_back(uint16_t((f->Line - 1) * 80 + f->Column));
    Parsed out{};
    const std::string &r = bench->reply;
    for (auto _ : state) {
        // Fields that do not come in read empty, as RECEIVE MAP leaves them.
        std::memset(&out, 0, sizeof out);
        out.aid = r[0];
        out.cursor =
            uint16_t(TerBM_GraphicToBinary[uint8_t(r[1])] * 64 + TerBM_GraphicToBinary[uint8_t(r[2])]);
        for (size_t i = 3; i + 3 <= r.size() && r[i] == TERBM_SBA;) {
            const uint16_t a = uint16_t(TerBM_GraphicToBinary[uint8_t(r[i + 1])] * 64 +
                                        TerBM_GraphicToBinary[uint8_t(r[i + 2])]);
            size_t end = i + 3;
            while (end < r.size() && uint8_t(r[end]) >= 0x20)
                ++end;
            for (size_t k = 0; k < at.size(); ++k)
                if (at[k] == a) {
                    const size_t n = end - i - 3;
                    out.fields[k].length = uint16_t(n);
                    std::memset(out.fields[k].data, ' ', sizeof out.fields[k].data);
                    std::memcpy(out.fields[k].data, r.data() + i + 3, n);
                    break;
                }
            i = end;
        }
        benchmark::DoNotOptimize(&out);
    }
}
BENCHMARK(BM_ReceiveMapBare)->Name("ReceiveMap/bare");

// SEND MAP, then RECEIVE MAP: the send's flush of what went before, the map's stream built, the receive's
// converse flush to the client and its reply unpacked into the symbolic map.
uint32_t mapRoundTrip() {
    TerBM_TIOA *t = bench->tioa;
    uint32_t rc = TerBM_FlushTIOA(nullptr, t, 0, 0, 0);
    if (rc == QMV_OK) rc = sendMap(false);
    if (rc == QMV_OK) rc = TerBM_FlushTIOA(nullptr, t, 1, 0, 0);
    if (rc == QMV_OK)
        rc = TerBM_UnpackDatastream(bench->entry, static_cast<const uint8_t *>(t->Data.get()), t->DataLength,
                                    bench->map, TERBM_OPERATION_READ, bench->symbolic.data());
    return rc;
}

void BM_MapRoundTrip(benchmark::State &state) {
    bench->region.tca->Task.StartKind = 1; // no first input held: each receive converses
    bench->tioa->FirstInputPending = 0;
    for (auto _ : state)
        if (mapRoundTrip() != QMV_OK) return state.SkipWithError("SEND MAP + RECEIVE MAP failed");
    reset();
    sendMap(true);
}
BENCHMARK(BM_MapRoundTrip)->Name("MapRoundTrip/ours");

void BM_MapRoundTripBare(benchmark::State &state) {
    // The round trip's own send after its first one: the map with the fields the client typed.
    reset();
    uint8_t *p = reinterpret_cast<uint8_t *>(bench->reply.data());
    uint16_t n = uint16_t(bench->reply.size());
    if (TerBM_GetAID(&p, &n, 80, 0, &TasTA_TheTCA->Task) != QMV_OK ||
        TerBM_UnpackDatastream(bench->entry, p, n, bench->map, TERBM_OPERATION_READ,
                               bench->symbolic.data()) != QMV_OK)
        return state.SkipWithError("RECEIVE MAP failed");
    sendMap(true);
    sendMap(false);
    const std::string out(static_cast<const char *>(bench->tioa->Data.get()), bench->tioa->DataLength);
    reset();
    sendMap(true);
    std::string back(bench->reply.size(), '\0');
    static bool sized = false;
    if (!sized && !(sized = peers.sizes(uint32_t(out.size()), uint32_t(back.size()))))
        return state.SkipWithError("sizes");
    for (auto _ : state)
        if (!peers.exchange(out.data(), out.size(), back.data(), back.size()))
            return state.SkipWithError("io");
    state.counters["out"] = double(out.size());
    state.counters["back"] = double(back.size());
}
BENCHMARK(BM_MapRoundTripBare)->Name("MapRoundTrip/bare-unix-socket");

} // namespace

int main(int argc, char **argv) {
    // The peers are forked before any thread starts.
    benchterm::clientReply() = typedReply();
    const bool started = peers.start();
    Bench b;
    b.ok = b.ok && started;
    bench = &b;
    const int rc = benchregion::runBenchmarks(argc, argv, b.ok, "bench_terbm_map", "set up the region");
    if (b.use != nullptr) RegTE_EndUseRun(b.use);
    if (b.ok) {
        TerSH_FreeCache(TasTA_TheTCA->Perm.TerSH_BindingCache);
        StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
    }
    TasTA_TheTCA = nullptr;
    return rc;
}
