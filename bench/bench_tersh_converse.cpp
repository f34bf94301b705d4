// A terminal round trip: a 24 x 80 screen's stream (2,000 bytes) out and a reply of 200 bytes back through
// TerSH_Converse to a terminal client of our own (a child process serving TerSHRpc over "ncacn_kova_ipc"),
// beside a bare request and response of the same byte counts over a Unix socket pair between two
// processes. The goal: within 3x.
#include "bench/bench_region.h"
#include "bench/bench_termpeer.h"
#include "reg/te/regte.h"
#include "sto/ta/stota.h"
#include "ter/bm/terbm.h"
#include "ter/sh/tersh_client.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint16_t OUT = 2000, BACK = 200;

benchterm::Peers peers;

// ---- the region side ----
struct Terminal {
    benchregion::Region region;
    RegTE_IEntry *entry = nullptr;
    bool ok = false;

    bool setUp() {
        const auto configure = [](RegRE_IEntry &def) {
            def.MaxTaskPrivatePool = 1u << 20;
            return true;
        };
        if (!region.start(configure, [](TCA &t) { t.TaskNumber = 7; })) return false;
        if (StoTA_Initialise() != QMV_OK || TerSH_InitCache(TasTA_TheTCA->Perm.TerSH_BindingCache) != QMV_OK)
            return false;
        void *p = nullptr;
        if (StoRE_RegionAllocate(sizeof(RegTE_IEntry), nullptr, 76, &p) != QMV_OK) return false;
        entry = static_cast<RegTE_IEntry *>(p);
        std::memcpy(entry->Key, "T001", 5);
        // The entry as the store keeps it, in use by the task.
        SupPR_MutexInit(&entry->Header.Mutex, SUPPR_MUTEXTYPE_CRUCIAL, RegDC_Private_t::MutexSignature);
        entry->Header.RecordUseCount = 1;
        entry->NumLines = 24;
        entry->NumColumns = 80;
        entry->AcqState = TERSH_STATE_INSTALLED;
        auto *id = reinterpret_cast<TerSH_Identity *>(entry->TerminalDetails);
        std::memcpy(id->TermId, "T001", 5);
        std::memcpy(id->StringBinding, peers.binding.c_str(), std::min<size_t>(peers.binding.size(), 254));
        id->InstanceStamp = 1;
        id->Protocol = 2;
        if (StoRE_RegionAllocate(sizeof(RegDC_UseControl_t), nullptr, 34, &p) != QMV_OK) return false;
        auto *use = static_cast<RegDC_UseControl_t *>(p);
        std::memcpy(use->Signature, "QMV34USE", 8);
        std::memcpy(use->Key, "T001", 5);
        use->Class = REGDC_CLASS_TE;
        use->IEntry = &entry->Header;
        TasTA_TheTCA->Task.PrinFacility = use;
        return true;
    }
    ~Terminal() {
        if (TasTA_TheTCA != nullptr) {
            TerSH_FreeCache(TasTA_TheTCA->Perm.TerSH_BindingCache);
            StoTA_Terminate(1, &TasTA_TheTCA->Perm.StoTA);
        }
    }
};

void BM_Converse(benchmark::State &state) {
    std::string screen(OUT, 'x');
    std::memcpy(screen.data(), "5C", 2);
    for (auto _ : state) {
        void *data = screen.data();
        uint16_t length = OUT;
        if (TerSH_Converse(
                reinterpret_cast<RegTE_IEntry *>(
                    static_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.PrinFacility.get())->IEntry.get())
                    ->TerminalDetails,
                &data, &length) != QMV_OK ||
            length != BACK)
            return state.SkipWithError("converse failed");
        StoTA_Deallocate(data);
    }
}
BENCHMARK(BM_Converse)->Name("TerminalRoundTrip/ours");

void BM_Bare(benchmark::State &state) {
    std::string out(OUT, 'x');
    char back[BACK];
    for (auto _ : state)
        if (!peers.exchange(out.data(), OUT, back, BACK)) return state.SkipWithError("exchange");
}
BENCHMARK(BM_Bare)->Name("TerminalRoundTrip/bare-unix-socket");

} // namespace

int main(int argc, char **argv) {
    // Both peers are forked before any thread starts.
    std::string reply(BACK, 'r');
    std::memcpy(reply.data(), "'AM", 3);
    benchterm::clientReply() = reply;
    const bool started = peers.start() && peers.sizes(OUT, BACK);
    int rc = 1;
    {
        Terminal terminal;
        const bool ok = started && terminal.setUp();
        rc = benchregion::runBenchmarks(argc, argv, ok, "bench_tersh_converse",
                                        "set up the terminal and client");
        TasTA_TheTCA = nullptr;
    }
    return rc;
}
