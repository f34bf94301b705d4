// Auxiliary trace files: one per thread, its state in the thread's aux-file slot and in the process's list.
// A file with a size limit is reused from byte 16 once the next record would pass the limit (looping): the
// file is cut where the pass ended, so it never holds a stale tail of the pass before. Files stay open
// between records; only trace control, thread end and a full or failed file close them.
#include "inf/tr/src/inftr_file_int.h"

#include "inf/tr/inftr_control.h"
#include "sup/er/super.h"
#include "sup/os/supos_security.h"

#include <cerrno>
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
    auto *state =
        static_cast<InfTR_TraceFile *>(drav_trace_Malloc(sizeof(InfTR_TraceFile), __FILE__, __LINE__));
    if (state == nullptr) {
        auxOff(m);
        inftr::keepingRecord([] {
            SupER_Log(SUPER_CONSOLE, INFTR_MSG_NO_MEMORY, 354);
            SupER_Log(SUPER_CONSOLE, INFTR_MSG_SETTING, 355, "TraceFlagSystem", "OFF");
        });
        return nullptr;
    }
    std::memset(state, 0, sizeof *state);
    inftr::initFileState(state);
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

void account(InfTR_TraceFile *state, uint32_t n) {
    if (state->SizeLimit != 0)
        state->SpaceRemaining = state->SpaceRemaining > n ? state->SpaceRemaining - n : 0;
}

// Writes one record to the open file; the caller holds the state's mutex.
void writeRecord(InfTR_TraceFile *state, InfTR_Record *record) {
    const uint32_t n = INFTR_HEADER_SIZE + record->TraceHeader.DataLength;
    if (state->SizeLimit != 0 && n > state->SpaceRemaining) {
        if (inftr::envSet("KOVATRACE_DISABLE_AUX_LOOPING")) {
            InfTR_TempCloseTraceFile(state);
            state->FileStatus = INFTR_FILESTATUS_FULL;
            return;
        }
        if (const int error = loop(state, state->FilePosition)) {
            inftr::failFile(state, error);
            return;
        }
    }
    record->TraceHeader.Sequence = ++state->RecordCount;
    const int64_t start = state->FilePosition;
    int error = inftr::writeAtPosition(state, record, n);
    if (error == 0) {
        account(state, n);
        return;
    }
    if ((error == ENOSPC || error == EFBIG) && inftr::envSet("KOVATRACE_LOOP_ON_NOSPC")) {
        // The file system's limit stands in for the size limit: the pass ends before this record.
        error = loop(state, start);
        if (error == 0) error = inftr::writeAtPosition(state, record, n);
        if (error == 0) {
            account(state, n);
            return;
        }
    }
    // A record cut short would mislead whoever reads the file: the file ends with the last whole record.
    if (ftruncate(state->FileDescriptor, start) == 0) state->FilePosition = start;
    inftr::failFile(state, error);
    --state->RecordCount;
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
