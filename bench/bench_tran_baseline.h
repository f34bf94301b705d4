// The toolkit's own cost of a unit of work, for benchmarks to run beside theirs: a transaction with one
// participant that does nothing (a recovery service whose upcalls only release their log records) begun
// and committed. The service hears the same five upcalls as a unit of work's with one read-only registrant:
// Active at the begin and at the end, Prepare (a yes vote here), Commit and a prompt Finished.
#pragma once

#include "platform/toolkit/ombrix_tran.h"

#include <benchmark/benchmark.h>

namespace benchtran {

inline void no_write(tran_recServiceId_t, tran_tid_t, tran_logRecord_t r, uint32_t) {
    tran_LogRecordDestroy(r);
}
inline void no_prepare(tran_recServiceId_t, tran_tid_t, tran_logRecord_t r, uint32_t *) {
    tran_LogRecordDestroy(r);
}
inline void no_commit(tran_recServiceId_t, tran_tid_t, uint32_t *) {}
inline void no_word(tran_recServiceId_t, tran_tid_t, uint32_t) {}

inline void tranBeginEndOneNoOpParticipant(benchmark::State &state) {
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

} // namespace benchtran
