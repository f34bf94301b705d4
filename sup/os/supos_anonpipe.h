// Anonymous pipes between the threads of one process, with a wait for data on one of two pipes. Writers
// write under the pipe's lock, so a check under the lock never sees half a write; the wait polls the read
// ends, which say themselves that data is waiting (no separate data event is kept).
#pragma once

#include "base/kovabase.h"

#include <cstdint>
#include <pthread.h>

// Filled by SupOS_PipeCreate, owned by the caller; a copy names the same pipe (the lock is a handle too).
struct SupOS_PipeRecord {
    int32_t ReadHandle;
    int32_t WriteHandle;
    pthread_mutex_t *Lock; // robust: a writer that ended while holding it does not block the others
};

// Results of SupOS_PipePeek and SupOS_PipeWait.
enum : int32_t {
    SUPOS_PIPE_FAILED = -1,
    SUPOS_PIPE_TIMEOUT = 0,
    SUPOS_PIPE_FIRST = 1,  // data on the first pipe (peek: on the pipe)
    SUPOS_PIPE_SECOND = 2, // data on the second pipe
    SUPOS_PIPE_ABANDONED = 3,
    SUPOS_PIPE_EMPTY = 4, // peek only
};

// The time-out of SupOS_PipeWait: seconds and microseconds, as a socket readiness wait takes it.
struct SupOS_PipeTimeout {
    int32_t Seconds;
    int32_t Microseconds;
};

// Returns 0, or the errno of the step that failed (nothing is left open then). Both ends are close-on-exec.
KOVA_EXPORT int32_t SupOS_PipeCreate(SupOS_PipeRecord *record);
// Writes the whole buffer under the lock; the bytes written, 0 when nothing was written.
KOVA_EXPORT uint32_t SupOS_PipeWrite(SupOS_PipeRecord *record, const void *buffer, uint32_t length);
// Waits for data; the bytes read (perhaps fewer than length), 0 on failure. One reader per pipe.
KOVA_EXPORT uint32_t SupOS_PipeRead(SupOS_PipeRecord *record, void *buffer, uint32_t length);
// Closes the read end, the write end and the lock; the record names nothing afterwards.
KOVA_EXPORT void SupOS_PipeClose(SupOS_PipeRecord *record);
// Looks under the lock, taken within milliseconds (-1 no limit), whether data waits: 1, 4 (empty), 0 (lock
// not had in time), 3 (its holder ended; the lock is made consistent and given back) or -1.
KOVA_EXPORT int32_t SupOS_PipePeek(SupOS_PipeRecord *record, int32_t milliseconds);
// Waits for data on first, or on first or second when two is nonzero (second is then looked at first, so
// data on both gives 2; a check of second that does not find it empty gives 2 whatever it found). timeout
// null waits without limit, {0, 0} does not wait, {0, n > 0} waits 1 ms. *result: a SUPOS_PIPE_* code.
KOVA_EXPORT void SupOS_PipeWait(SupOS_PipeRecord *first, SupOS_PipeRecord *second, int32_t two,
                                const SupOS_PipeTimeout *timeout, int32_t *result);
