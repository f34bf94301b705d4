// The toolkit's own cost of a unit of work, for benchmarks to run beside theirs: a transaction with one
// participant that does nothing (a recovery service whose upcalls only release their log records) begun
// and committed. The service hears the same five upcalls as a unit of work's with one read-only registrant:
// Active at the begin and at the end, Prepare (a yes vote here), Commit and a prompt Finished. Voting ahead,
// it hears what an empty unit of work's does: the two Active upcalls, Commit and Finished.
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

// Active(0) of a participant that knows it has nothing to log: it votes read-only before the prepare, as
// the region's empty unit of work does, and gets no Prepare.
inline void vote_ahead(tran_recServiceId_t service, tran_tid_t tid, uint32_t active) {
    if (active == 0) tran_RecReadOnly(service, tid);
}

inline void beginEnd(benchmark::State &state, bool votesAhead) {
    tran_recServiceId_t service;
    tran_StandardEnvironment();
    tran_Init(1);
    tran_RecInit(no_write, no_prepare, no_commit, no_word, no_word, votesAhead ? vote_ahead : no_word,
                 &service);
    tran_Ready();
    for (auto _ : state) {
        tran_tid_t tid;
        tran_Begin(0, &tid);
        tran_RequestPromptFinish(tid);
        if (votesAhead) tran_RequireDistributedOutcome(tid, 1); // the Commit upcall, as the region's
        if (tran_End(tid) != 0) state.SkipWithError("tran_End failed");
    }
    tran_Terminate();
}

inline void tranBeginEndOneNoOpParticipant(benchmark::State &state) {
    beginEnd(state, false);
}
inline void tranBeginEndOneParticipantVotingAhead(benchmark::State &state) {
    beginEnd(state, true);
}

} // namespace benchtran
