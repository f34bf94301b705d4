// ADDRESS EIB through the programs' entry kova_api_exec_c, in a process that plays a permanently attached
// application server (its task control area, EIB and run frame below 4 GiB; trace, monitoring and the
// diagnostic facility off), beside a plain out-of-line call that stores the same pointer. The decoding and
// the dispatch are also timed alone, to show where the command's time goes. With monitoring on for the task
// the command also runs the region-code clocks (elapsed and CPU): their cost set beside the bare time sources
// they read (2 x getrusage + 2 x clock_gettime), the goal being on - off within bare + 300 ns; the CPU clock
// reads the task's thread, and the two CPU time sources are timed beside each other.
#include "bench/bench_server.h"
#include "base/procwords.h"
#include "inf/ev/src/infev_int.h"
#include "pin/ca/kova_api.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstring>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Server {
    uint8_t *area = nullptr;
    uint8_t *eib = nullptr;
    Server() {
        area = static_cast<uint8_t *>(
            mmap(nullptr, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
        TCA *tca = reinterpret_cast<TCA *>(area);
        std::memcpy(tca->TCASignature, "QMV14TCA", 8);
        eib = area + 16384;
        auto *frame = reinterpret_cast<TasPR_RunFrame *>(area + 20480);
        tca->Task.EIBPtr = reinterpret_cast<EIB *>(eib);
        const uint32_t frameWord = uint32_t(reinterpret_cast<uintptr_t>(frame));
        std::memcpy(eib + KOVA_EIB_RUNFRAME, &frameWord, 4);
        TasTA_TheTCA = tca;
        ConCO_ProcIsAppServer = 1;
        ConCO_PermAttached = 1;
    }
};
Server &server() {
    static Server s;
    return s;
}

__attribute__((noinline)) void plainAddress(void **into, void *eib) {
    *into = eib;
    benchmark::ClobberMemory();
}

void BM_PlainCall(benchmark::State &state) {
    void *eib = server().eib;
    void *into = nullptr;
    for (auto _ : state)
        plainAddress(&into, eib);
    benchmark::DoNotOptimize(into);
}

void addressLoop(benchmark::State &state) {
    benchserver::addressLoop(state, server().eib);
}

void BM_AddressEIB(benchmark::State &state) {
    addressLoop(state);
}

void BM_DecodeOnly(benchmark::State &state) {
    void *into = nullptr;
    PinCA_ArgBlockExtended ext = {};
    ext.FnCode = KOVA_FN_ADDRESS;
    ext.StatementNo = -1;
    ext.ArgCount = 1;
    ext.ArgTypes[0] = KOVA_OP_EIB;
    kova_slot_set_ptr(ext.ArgValues[0], &into);
    static PincaOptions options;
    for (auto _ : state) {
        PinCA_Args2Opts(&ext, &options, 0);
        benchmark::ClobberMemory();
    }
}

void BM_RouteOnly(benchmark::State &state) {
    uint8_t *eib = server().eib;
    void *into = nullptr;
    static PincaOptions options;
    std::memset(&options, 0, sizeof options);
    options.Function = KOVA_FN_ADDRESS;
    options.StatementNo = -1;
    options.ListCount = 1;
    options.ArgList[0].Number = KOVA_OP_EIB;
    options.ArgList[0].Area = &into;
    for (auto _ : state)
        PinCA_Route(&options);
    if (into != eib) state.SkipWithError("ADDRESS EIB did not give the EIB");
}

// The task monitored: its monitoring area (in the server's low memory) active, its clocks typed and stopped.
struct Monitored {
    Monitored() {
        auto *area = reinterpret_cast<InfEV_TaskArea *>(server().area + 32768);
        std::memset(area, 0, sizeof *area);
        area->State = 1;
        InfEV_TypeTimers(area);
        TasTA_TheTCA->Task.MonitorArea = area;
    }
    ~Monitored() { TasTA_TheTCA->Task.MonitorArea = nullptr; }
};

void BM_AddressEIBMonitored(benchmark::State &state) {
    const Monitored monitored;
    addressLoop(state);
}

void BM_BareClockSources(benchmark::State &state) {
    struct rusage u;
    struct timespec t;
    for (auto _ : state) {
        getrusage(RUSAGE_SELF, &u);
        clock_gettime(CLOCK_REALTIME, &t);
        clock_gettime(CLOCK_REALTIME, &t);
        getrusage(RUSAGE_SELF, &u);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(t);
    }
}

// The two CPU time sources one beside the other in a process of range(0) idle threads besides this one (a
// server has its responders and toolkit threads): the process's usage walks every thread, the thread's CPU
// clock reads its own.
template <bool Process> void BM_CPUTimeSource(benchmark::State &state) {
    std::vector<std::thread> idle;
    std::atomic<bool> stop{false};
    for (int64_t i = 0; i < state.range(0); ++i)
        idle.emplace_back([&] {
            while (!stop.load())
                usleep(10000);
        });
    struct rusage u;
    struct timespec t;
    for (auto _ : state) {
        if (Process) {
            getrusage(RUSAGE_SELF, &u);
            benchmark::DoNotOptimize(u);
        } else {
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            benchmark::DoNotOptimize(t);
        }
    }
    stop = true;
    for (std::thread &th : idle)
        th.join();
}

} // namespace

BENCHMARK(BM_CPUTimeSource<true>)->Arg(0)->Arg(16);
BENCHMARK(BM_CPUTimeSource<false>)->Arg(0)->Arg(16);
BENCHMARK(BM_PlainCall);
BENCHMARK(BM_AddressEIB);
BENCHMARK(BM_DecodeOnly);
BENCHMARK(BM_RouteOnly);
BENCHMARK(BM_AddressEIBMonitored);
BENCHMARK(BM_BareClockSources);
