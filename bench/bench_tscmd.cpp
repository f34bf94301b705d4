// WRITEQ TS MAIN of a 100-byte item and READQ TS NEXT of it issued as a program issues them, through
// kova_api_exec_c in an application server (bench_server.h) with temporary storage started, beside the same
// write and read through the internal queue interface (what the command adds: entry, decoding, dispatch, the
// handlers' option checks and the EIB) and beside the bare step of bench_ts: a 100-byte copy into a
// task-shared block under one robust process-shared mutex pair. The queue is emptied every 100 items,
// outside the timing (the server's task-shared pool is small).
#include "bench/bench_region.h"
#include "bench/bench_robust.h"
#include "bench/bench_server.h"
#include "dam/ts/damts.h"
#include "pin/ca/kova_api.h"
#include "sto/re/store.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr int16_t ITEM = 100;
constexpr uint32_t EMPTY_EVERY = 100;
const char kQueue[8] = {'B', 'E', 'N', 'C', 'H', 'C', 'M', 'D'};

using benchserver::eib;

PinCA_ArgBlock writeBlock(const char *data) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_WRITEQ_TS, 1u << KOVA_BIT_WRITEQ_TS_QUEUE | 1u << KOVA_BIT_WRITEQ_TS_FROM |
                                          1u << KOVA_BIT_WRITEQ_TS_LENGTH | 1u << KOVA_BIT_WRITEQ_TS_MAIN |
                                          1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_WRITEQ_TS_QUEUE], "BENCHCMD");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_WRITEQ_TS_FROM], data);
    kova_slot_set16(b.ArgValues[KOVA_BIT_WRITEQ_TS_LENGTH], ITEM);
    return b;
}

PinCA_ArgBlock readBlock(char *into, int16_t *length) {
    PinCA_ArgBlock b =
        kova_block(KOVA_FN_READQ_TS, 1u << KOVA_BIT_READQ_TS_QUEUE | 1u << KOVA_BIT_READQ_TS_INTO |
                                         1u << KOVA_BIT_READQ_TS_LENGTH | 1u << KOVA_BIT_READQ_TS_NEXT |
                                         1u << KOVA_BIT_NOHANDLE);
    kova_slot_set_name(b.ArgValues[KOVA_BIT_READQ_TS_QUEUE], "BENCHCMD");
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_INTO], into);
    kova_slot_set_ptr(b.ArgValues[KOVA_BIT_READQ_TS_LENGTH], length);
    return b;
}

// The server, with temporary storage started; null until main has set it up.
benchserver::Server *theServer = nullptr;
benchserver::Server *server() {
    return theServer;
}

void BM_TSCommand_ours(benchmark::State &state) {
    if (server() == nullptr) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    char data[ITEM] = {}, into[ITEM];
    int16_t length = ITEM;
    PinCA_ArgBlock write = writeBlock(data), read = readBlock(into, &length);
    uint32_t items = 0;
    for (auto _ : state) {
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&write);
        if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) {
            state.SkipWithError("WRITEQ TS failed");
            break;
        }
        length = ITEM;
        if (KOVA_ARM_RUN_FRAME(eib) == 0) kova_api_exec_c(&read);
        if (kova_eib_word(eib, KOVA_EIB_RESP) != 0) {
            state.SkipWithError("READQ TS failed");
            break;
        }
        benchmark::DoNotOptimize(into);
        if (++items == EMPTY_EVERY) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            items = 0;
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
}
BENCHMARK(BM_TSCommand_ours)->Name("TSCommand/ours");

void BM_TSCommand_internal(benchmark::State &state) {
    if (server() == nullptr) {
        state.SkipWithError("the application server could not be set up");
        return;
    }
    char data[ITEM] = {}, into[ITEM];
    uint16_t item = 0, length = 0, count = 0;
    uint32_t items = 0;
    for (auto _ : state) {
        if (DamTS_LocalWrite(kQueue, data, ITEM, DAMTS_STORAGE_MAIN, DAMTS_CREATE_DONTCARE, 0, 0, &item) !=
                0 ||
            DamTS_LocalRead(kQueue, 0, ITEM, 0, into, &length, &count) != 0) {
            state.SkipWithError("the queue failed");
            break;
        }
        benchmark::DoNotOptimize(into);
        if (++items == EMPTY_EVERY) {
            state.PauseTiming();
            DamTS_LocalDelete(kQueue, 0);
            items = 0;
            state.ResumeTiming();
        }
    }
    DamTS_LocalDelete(kQueue, 0);
}
BENCHMARK(BM_TSCommand_internal)->Name("TSCommand/ours-internal");

struct Bare {
    pthread_mutex_t Mutex[1];
    char Data[ITEM];
};

void BM_TSCommand_bare(benchmark::State &state) {
    void *block = nullptr;
    if (server() == nullptr || StoRE_TaskSharedAllocate(sizeof(Bare), "QMV23BNC", &block, 0, 23) != QMV_OK) {
        state.SkipWithError("no task-shared block");
        return;
    }
    auto *b = static_cast<Bare *>(block);
    benchrobust::init(b->Mutex, 1);
    char data[ITEM] = {};
    for (auto _ : state) {
        benchrobust::pairs(b->Mutex, 1, [&] { std::memcpy(b->Data, data, ITEM); });
        benchmark::DoNotOptimize(b->Data);
    }
    benchrobust::destroy(b->Mutex, 1);
    StoRE_TaskSHFree(b);
}
BENCHMARK(BM_TSCommand_bare)->Name("TSCommand/bare");

} // namespace

int main(int argc, char **argv) {
    benchserver::Server s;
    if (s.ok) {
        DamTS_Initialise();
        if (DamTS_Area() != nullptr) theServer = &s;
    }
    return benchregion::runBenchmarks(argc, argv, theServer != nullptr, "bench_tscmd",
                                      "set up the application server");
}
