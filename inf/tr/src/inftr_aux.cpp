// Auxiliary trace files: one per thread, its state in the thread's aux-file slot and in the process's list.
// A file with a size limit is reused from byte 16 once the next record would pass the limit (looping): the
// file is cut where the pass ended, so it never holds a stale tail of the pass before. Files stay open
// between records; only trace control, thread end and a full or failed file close them. Records are
// assembled in the state's pending block and written some 4 KiB at a time (inftr_file_int.h says what a
// kill may lose); the size limit is kept per record, the file system's answers per write.
#include "inf/tr/src/inftr_file_int.h"

#include "inf/tr/inftr_control.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A record logged by a writer that is itself writing this thread's file (an assertion inside it) is
// dropped: the thread would otherwise wait for its own state's mutex.
thread_local bool writingAux = false;

// The thread has no usable state: auxiliary trace goes off for the whole region, and trace control closes
// every process's auxiliary files when it was on.
void auxOff(InfTR_MasterTraceArea *m) {
    const bool wasOn = m->TraceFlagAux == 1 && m->TraceFlagMaster == 1 && m->TraceFlagSystem == 1;
    m->TraceFlagAux = 0;
    if (wasOn) InfTR_TraceEventWithData(5, 0, 16);
}

// The calling thread's state, made and put on the process's list on its first record; null when there is
// none (the thread ended its trace, no memory, or the process's files are ended for good).
InfTR_TraceFile *threadState(InfTR_MasterTraceArea *m, InfTR_ProcessTraceArea *p) {
    void *slot = drav_ThreadGetData(inftr::AuxSlot);
    if (slot == inftr::slotEnded()) {
        auxOff(m);
        return nullptr;
    }
    if (slot != nullptr) return static_cast<InfTR_TraceFile *>(slot);
    // The pending block right after the state: one allocation, freed with it.
    auto *state = static_cast<InfTR_TraceFile *>(
        drav_trace_Malloc(sizeof(InfTR_TraceFile) + inftr::kAuxPendingSize, __FILE__, __LINE__));
    if (state == nullptr) {
        auxOff(m);
        inftr::keepingRecord([] {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049010E, 354);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV049011I, 355, "TraceFlagSystem", "OFF");
        });
        return nullptr;
    }
    std::memset(state, 0, sizeof *state);
    inftr::initFileState(state);
    state->Pending = reinterpret_cast<uint8_t *>(state + 1);
    drav_MutexLock(&p->AuxListMutex);
    if (p->Terminated) {
        drav_MutexUnlock(&p->AuxListMutex);
        drav_MutexTerminate(&state->Mutex);
        drav_trace_Free(state);
        return nullptr;
    }
    state->Next = p->AuxList;
    p->AuxList = state;
    drav_MutexUnlock(&p->AuxListMutex);
    drav_ThreadSetData(inftr::AuxSlot, state, 0);
    return state;
}

// Starts the file over at byte 16, cutting it at cut. 0, or the system error number.
int loop(InfTR_TraceFile *state, int64_t cut) {
    if (ftruncate(state->FileDescriptor, cut) != 0) return errno;
    state->FilePosition = sizeof(InfTR_FileHeader);
    if (state->SizeLimit != 0) state->SpaceRemaining = state->SizeLimit - uint32_t(sizeof(InfTR_FileHeader));
    return 0;
}

// Bytes of the whole records at the start of the first written bytes of records; *count their number.
uint32_t wholeRecords(const uint8_t *records, uint32_t written, uint32_t *count) {
    uint32_t at = 0;
    while (at + INFTR_HEADER_SIZE <= written) {
        uint16_t dataLength;
        std::memcpy(&dataLength, records + at + offsetof(InfTR_TraceHeader, DataLength), sizeof dataLength);
        const uint32_t n = INFTR_HEADER_SIZE + dataLength;
        if (at + n > written) break;
        at += n;
        ++*count;
    }
    return at;
}

void account(InfTR_TraceFile *state, uint32_t n) {
    if (state->SizeLimit != 0)
        state->SpaceRemaining = state->SpaceRemaining > n ? state->SpaceRemaining - n : 0;
}

// Adds one record to the open file; the caller holds the state's mutex.
void writeRecord(InfTR_TraceFile *state, InfTR_Record *record) {
    const uint32_t n = INFTR_HEADER_SIZE + record->TraceHeader.DataLength;
    if (state->SizeLimit != 0 && n > state->SpaceRemaining) {
        if (inftr::envSet("KOVATRACE_DISABLE_AUX_LOOPING")) {
            InfTR_TempCloseTraceFile(state);
            if (state->FileStatus == INFTR_FILESTATUS_CLOSED) state->FileStatus = INFTR_FILESTATUS_FULL;
            return;
        }
        if (inftr::writePending(state) != 0) return;
        if (const int error = loop(state, state->FilePosition)) {
            inftr::failFile(state, error);
            return;
        }
    }
    // The sequence goes into the file's copy only: the thread's record goes on to the ring, which keeps 0.
    auto *copy = reinterpret_cast<InfTR_Record *>(state->Pending + state->PendingBytes);
    std::memcpy(copy, record, n);
    copy->TraceHeader.Sequence = ++state->RecordCount;
    state->PendingBytes += n;
    state->PendingRecords++;
    state->FilePosition += n;
    account(state, n);
    if (state->PendingBytes >= inftr::kAuxWriteAt) inftr::writePending(state);
}

} // namespace

void InfTR_OpenAuxTraceFile(InfTR_TraceFile *state) {
    const uint32_t status = state->FileStatus;
    if (status == INFTR_FILESTATUS_TERMINATED) return;
    if (status != INFTR_FILESTATUS_CLOSED && status != INFTR_FILESTATUS_UNINIT) {
        SUPER_FAIL("(TraceFilePtr->FileStatus == INFTR_FILESTATUS_CLOSED || TraceFilePtr->FileStatus == "
                   "INFTR_FILESTATUS_UNINIT)",
                   KOVA_COMP_TR, 559, "A57A", SUPER_HALT_TASK,
                   "Invalid FileStatus=%d in InfTR_OpenAuxTraceFile", int(status));
        return;
    }
    const uint32_t limit = InfTR_TracePtr->TraceMaxSizeAux;
    if (status == INFTR_FILESTATUS_UNINIT) {
        state->FilePosition = 0;
        state->FileType = INFTR_FILETYPE_AUX;
        state->SizeLimit = state->SpaceRemaining = limit;
        if (InfTR_GetFileName(state->FileName, INFTR_FILETYPE_AUX, 0) != 0) {
            inftr::failFile(state, ENAMETOOLONG);
            return;
        }
    } else if (limit != state->SizeLimit) {
        const int64_t space = int64_t(state->SpaceRemaining) + int64_t(limit) - int64_t(state->SizeLimit);
        if (space > 0) {
            state->SizeLimit = limit;
            state->SpaceRemaining = uint32_t(space);
        }
    }
    const int flags = O_WRONLY | O_CREAT | (status == INFTR_FILESTATUS_UNINIT ? O_TRUNC : 0);
    state->FileDescriptor = SupOS_open(state->FileName, flags, 0660);
    if (state->FileDescriptor < 0) {
        inftr::failFile(state, errno);
        return;
    }
    bool fresh = status == INFTR_FILESTATUS_UNINIT || state->FilePosition < int64_t(sizeof(InfTR_FileHeader));
    if (!fresh) {
        struct stat st;
        if (fstat(state->FileDescriptor, &st) != 0) {
            inftr::failFile(state, errno);
            return;
        }
        if (st.st_size < state->FilePosition) {
            // Someone cut the file: an emptied one starts again, anything else is not ours to guess at.
            if (st.st_size != 0) {
                inftr::failFile(state, ESPIPE);
                return;
            }
            fresh = true;
        }
    }
    state->FileStatus = INFTR_FILESTATUS_OPEN;
    if (fresh) {
        // Starting over: the whole limit is available again.
        state->SpaceRemaining = state->SizeLimit;
        InfTR_WriteAUXFileHeader(state);
    }
}

void InfTR_WriteTraceToAuxFile(InfTR_Record *record) {
    InfTR_MasterTraceArea *m = InfTR_TracePtr;
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (m == nullptr || p == nullptr || writingAux) return;
    InfTR_TraceFile *state = threadState(m, p);
    if (state == nullptr) return;
    writingAux = true;
    drav_MutexLock(&state->Mutex);
    if (m->TraceFlagMaster == 1 && m->TraceFlagSystem == 1 && m->TraceFlagAux == 1) {
        if (state->FileStatus == INFTR_FILESTATUS_UNINIT || state->FileStatus == INFTR_FILESTATUS_CLOSED)
            InfTR_OpenAuxTraceFile(state);
        if (state->FileStatus == INFTR_FILESTATUS_OPEN) writeRecord(state, record);
    }
    drav_MutexUnlock(&state->Mutex);
    writingAux = false;
}

namespace inftr {

int writePending(InfTR_TraceFile *state) {
    const uint8_t *rest = state->Pending;
    uint32_t left = state->PendingBytes, records = state->PendingRecords;
    if (left == 0) return 0;
    state->PendingBytes = state->PendingRecords = 0;
    state->FilePosition -= left;
    bool looped = false;
    for (;;) {
        const int64_t at = state->FilePosition;
        int error = writeAtPosition(state, rest, left);
        if (error == 0) return 0;
        // The records that went whole stay written, as they would have one write each.
        uint32_t whole = 0;
        const uint32_t kept = wholeRecords(rest, uint32_t(state->FilePosition - at), &whole);
        rest += kept;
        left -= kept;
        records -= whole;
        const int64_t end = at + kept;
        if (!looped && (error == ENOSPC || error == EFBIG) && envSet("KOVATRACE_LOOP_ON_NOSPC") &&
            (error = loop(state, end)) == 0) {
            // The file system's limit stands in for the size limit: the pass ends before these records.
            looped = true;
            account(state, left);
            continue;
        }
        // A record cut short would mislead whoever reads the file: the file ends with the last whole record.
        if (ftruncate(state->FileDescriptor, end) == 0) state->FilePosition = end;
        failFile(state, error);
        state->RecordCount -= records;
        return error;
    }
}

void writeThreadPending() {
    void *slot = drav_ThreadGetData(AuxSlot);
    if (slot == nullptr || slot == slotEnded()) return;
    auto *state = static_cast<InfTR_TraceFile *>(slot);
    drav_MutexLock(&state->Mutex);
    if (state->FileStatus == INFTR_FILESTATUS_OPEN) writePending(state);
    drav_MutexUnlock(&state->Mutex);
}

} // namespace inftr
