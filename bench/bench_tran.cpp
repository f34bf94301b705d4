// A toolkit transaction with one participant that does nothing (a recovery service whose upcalls only
// release their log records) begun and committed, beside the bare cost of a state change under a mutex: the
// engine's own cost for a unit of work on the road every task takes.
#include "platform/toolkit/ombrix_tran.h"

#include <benchmark/benchmark.h>
#include <mutex>

namespace {

void no_write(tran_recServiceId_t, tran_tid_t, tran_logRecord_t r, uint32_t) {
    tran_LogRecordDestroy(r);
}
void no_prepare(tran_recServiceId_t, tran_tid_t, tran_logRecord_t r, uint32_t *) {
    tran_LogRecordDestroy(r);
}
void no_commit(tran_recServiceId_t, tran_tid_t, uint32_t *) {}
void no_word(tran_recServiceId_t, tran_tid_t, uint32_t) {}

void BM_BareMutexStateChange(benchmark::State &state) {
    std::mutex m;
    struct {
        uint32_t id, state;
    } record = {0, 0};
    for (auto _ : state) {
        m.lock();
        ++record.id;
        record.state = 8;
        m.unlock();
        benchmark::DoNotOptimize(record);
    }
}
BENCHMARK(BM_BareMutexStateChange);

void BM_TranBeginEndOneNoOpParticipant(benchmark::State &state) {
    tran_recServiceId_t service;
    tran_StandardEnvironment();
    tran_Init(1);
    tran_RecInit(no_write, no_prepare, no_commit, no_word, no_word, no_word, &service);
    tran_Ready();
    for (auto _ : state) {
        tran_tid_t tid;
        tran_Begin(0, &tid);
        tran_RequestPromptFinish(tid);
        if (tran_End(tid) != 0) state.SkipWithError("tran_End failed");
    }
    tran_Terminate();
}
BENCHMARK(BM_TranBeginEndOneNoOpParticipant);

} // namespace
