// Internals of the trace file writers: their message ids, the file steps they share, and the guard that
// keeps the calling thread's record intact while a writer logs a message.
// A writer's message is itself traced into the thread's one record buffer, which still holds the record
// being routed: logging goes through keepingRecord, which puts the record back afterwards.
#pragma once

#include "inf/tr/inftr_files.h"
#include "inf/tr/src/inftr_int.h"

#include <cstring>

namespace inftr {

// Runs log (which may trace) and then restores the calling thread's record buffer as it was.
template <class Log> void keepingRecord(Log &&log) {
    void *slot = InfTR_CachePtr != nullptr ? drav_ThreadGetData(RecordSlot) : nullptr;
    if (slot == nullptr || slot == slotEnded()) {
        log();
        return;
    }
    InfTR_Record saved;
    std::memcpy(&saved, slot, sizeof saved);
    log();
    std::memcpy(slot, &saved, sizeof saved);
}

// Whether an environment variable is set (to anything).
bool envSet(const char *name);
// Writes n bytes at the state's FilePosition (the end for a file opened to append) and advances it. 0, or the
// system error number; a short write counts as a failure.
int writeAtPosition(InfTR_TraceFile *state, const void *bytes, uint32_t n);
// Closes the file of a failed state: status error with the error number kept.
void failFile(InfTR_TraceFile *state, int error);
// The state's mutex is initialised and its file closed.
void initFileState(InfTR_TraceFile *state);

// An auxiliary file's records go to the file when they reach kAuxWriteAt bytes, and at every close, loop
// and process end: a process killed loses fewer than kAuxWriteAt bytes of each thread's last records, and
// never leaves part of one. The block holds one more record of the largest size.
constexpr uint32_t kAuxWriteAt = 4096;
constexpr uint32_t kAuxPendingSize = kAuxWriteAt + INFTR_HEADER_SIZE + INFTR_MAXSIZE_DATA;
// Writes the open auxiliary file's pending records; the caller holds the state's mutex. A write that fails
// is handled as a single record's write is (the looping on a full file system included), for all of
// them at once: 0, or the error with the file in error, ending with its last whole record.
int writePending(InfTR_TraceFile *state);
// For tests: writes the calling thread's pending auxiliary records under its state's mutex.
void writeThreadPending();

} // namespace inftr
