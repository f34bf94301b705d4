// User trace files: user trace and API command records of the process, in the task's user file when the task
// has a user trace name, else in the process's public user file. The choice holds until the task ends
// (InfTR_UsrTraceStop). Files are opened and closed around every record, so another process may read them at
// any time; a failure switches the process's user trace off.
#include "inf/tr/src/inftr_file_int.h"

#include "sup/er/super.h"
#include "sup/os/supos_security.h"
#include "tas/ta/tasta.h"
#include "msg/msgids.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void logFileFailure(uint32_t msn, const char *what, const InfTR_TraceFile *state) {
    inftr::keepingRecord([&] {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV049007E, msn, what, state->FileName, int(state->LastError));
    });
}

// The state the process writes to now, choosing it on the first record of a task; the caller holds the
// user-file mutex.
InfTR_TraceFile *chosenState(InfTR_ProcessTraceArea *p) {
    if (p->UserFileInUse) return p->UserFileChoice == 1 ? &p->PublicUserFile : &p->TaskUserFile;
    const TCA *tca = TasTA_TheTCA;
    InfTR_TraceFile *state;
    if (tca != nullptr && tca->Task.UserTraceName[0] != 0) {
        state = &p->TaskUserFile;
        state->FileType = INFTR_FILETYPE_TASK_USER;
        p->UserFileChoice = 0;
    } else {
        state = &p->PublicUserFile;
        state->FileType = INFTR_FILETYPE_PUBLIC_USER;
        p->UserFileChoice = 1;
    }
    // A name that does not fit stays empty, and the open fails on it.
    InfTR_GetFileName(state->FileName, state->FileType, 0);
    return state;
}

} // namespace

void InfTR_OpenUserTraceFile(InfTR_TraceFile *state) {
    const uint32_t status = state->FileStatus;
    if (status != INFTR_FILESTATUS_CLOSED && status != INFTR_FILESTATUS_UNINIT) {
        SUPER_FAIL("(TraceFilePtr->FileStatus == INFTR_FILESTATUS_CLOSED || TraceFilePtr->FileStatus == "
                   "INFTR_FILESTATUS_UNINIT)",
                   KOVA_COMP_TR, 560, "A57A", SUPER_HALT_TASK,
                   "Invalid FileStatus=%d in InfTR_OpenUserTraceFile", int(status));
        return;
    }
    if (state->FileType != INFTR_FILETYPE_TASK_USER && state->FileType != INFTR_FILETYPE_PUBLIC_USER) {
        SUPER_FAIL("(TraceFilePtr->FileType == 4 || TraceFilePtr->FileType == 5)", KOVA_COMP_TR, 561, "A57A",
                   SUPER_HALT_TASK, "Invalid FileType=%d in InfTR_OpenUserTraceFile", int(state->FileType));
        return;
    }
    if (status == INFTR_FILESTATUS_UNINIT) state->FilePosition = state->SizeLimit = state->SpaceRemaining = 0;
    state->FileDescriptor =
        state->FileName[0] != 0 ? SupOS_open(state->FileName, O_WRONLY | O_CREAT | O_APPEND, 0660) : -1;
    if (state->FileDescriptor < 0) {
        inftr::failFile(state, state->FileName[0] != 0 ? errno : ENAMETOOLONG);
        logFileFailure(556, "open", state);
        return;
    }
    struct stat st;
    if (fstat(state->FileDescriptor, &st) != 0) {
        inftr::failFile(state, errno);
        logFileFailure(556, "open", state);
        return;
    }
    state->FilePosition = st.st_size;
    state->FileStatus = INFTR_FILESTATUS_OPEN;
    if (st.st_size == 0) {
        InfTR_WriteAUXFileHeader(state);
    } else if (status == INFTR_FILESTATUS_UNINIT) {
        // Another process's file of the same name: never appended to.
        inftr::failFile(state, EEXIST);
    }
}

void InfTR_WriteTraceToUserFile(InfTR_Record *record) {
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (p == nullptr || InfTR_TracePtr == nullptr) return;
    drav_MutexLock(&p->UserFileMutex);
    InfTR_TraceFile *state = chosenState(p);
    drav_MutexLock(&state->Mutex);
    if (state->FileStatus == INFTR_FILESTATUS_UNINIT || state->FileStatus == INFTR_FILESTATUS_CLOSED)
        InfTR_OpenUserTraceFile(state);
    if (state->FileStatus == INFTR_FILESTATUS_OPEN) {
        if (!p->UserFileInUse) {
            inftr::keepingRecord([] { SupER_Log(SUPER_CONSOLE, kova::msg::QMV049016I, 352); });
            TasTA_CallOnExit(InfTR_UsrTraceStop);
            p->UserFileInUse = 1;
        }
        // The file's number for the record, in the record only while it is written: the ring keeps 0.
        record->TraceHeader.Sequence = ++state->RecordCount;
        const int error =
            inftr::writeAtPosition(state, record, INFTR_HEADER_SIZE + record->TraceHeader.DataLength);
        record->TraceHeader.Sequence = 0;
        if (error != 0) {
            inftr::failFile(state, error);
            --state->RecordCount;
            p->UserTraceFlag = 0;
            logFileFailure(353, "write", state);
        } else {
            InfTR_TempCloseTraceFile(state);
        }
    } else {
        p->UserTraceFlag = 0;
    }
    drav_MutexUnlock(&state->Mutex);
    drav_MutexUnlock(&p->UserFileMutex);
}

void InfTR_UsrTraceStop(uint32_t) {
    InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    if (p == nullptr) return;
    p->UserTraceFlag = 0;
    drav_MutexLock(&p->UserFileMutex);
    InfTR_TraceFile *state = p->UserFileChoice == 1 ? &p->PublicUserFile : &p->TaskUserFile;
    drav_MutexLock(&state->Mutex);
    if (state->FileStatus == INFTR_FILESTATUS_OPEN) InfTR_TempCloseTraceFile(state);
    drav_MutexUnlock(&state->Mutex);
    p->UserFileInUse = 0;
    p->UserFileChoice = 0;
    drav_MutexUnlock(&p->UserFileMutex);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV049017I, 651);
    if (InfTR_Selected(KOVA_COMP_TR, INFTR_CLASS_EVENT)) {
        const TCA *tca = TasTA_TheTCA;
        char name[9] = "NULL_TCA";
        if (tca != nullptr) {
            std::memset(name, 0, sizeof name);
            std::memcpy(name, tca->Task.UserTraceName, strnlen(tca->Task.UserTraceName, 8));
        }
        InfTR_TraceEvent(KOVA_COMP_TR, 8, uint32_t(std::strlen(name) + 1), name);
    }
}
