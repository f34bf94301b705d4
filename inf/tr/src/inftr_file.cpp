// What the auxiliary and user trace files share: their names, their header, and the temporary close that
// keeps a file's position so that the next write goes on where the last one ended. Positions are kept in the
// state, not asked of the file system, and every write goes to the state's position.
#include "inf/tr/src/inftr_file_int.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_names.h"
#include "tas/ta/tasta_tca.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace inftr {

bool envSet(const char *name) {
    return std::getenv(name) != nullptr;
}

int writeAtPosition(InfTR_TraceFile *state, const void *bytes, uint32_t n) {
    const auto *at = static_cast<const uint8_t *>(bytes);
    while (n > 0) {
        const ssize_t done = pwrite(state->FileDescriptor, at, n, state->FilePosition);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return done < 0 ? errno : EIO;
        at += done;
        n -= static_cast<uint32_t>(done);
        state->FilePosition += done;
    }
    return 0;
}

void failFile(InfTR_TraceFile *state, int error) {
    if (state->FileDescriptor >= 0) close(state->FileDescriptor);
    state->FileDescriptor = -1;
    state->FileStatus = INFTR_FILESTATUS_ERROR;
    state->LastError = error;
}

void initFileState(InfTR_TraceFile *state) {
    drav_MutexInit(&state->Mutex);
    state->FileDescriptor = -1;
}

} // namespace inftr

namespace {

void padded(char (&field)[8], const char *text) {
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, text, strnlen(text, sizeof field));
}

// Appends text to out (room bytes in all, used bytes so far); false when it does not fit.
bool append(char *out, size_t room, size_t &used, const char *text, size_t length) {
    if (used + length >= room) return false;
    std::memcpy(out + used, text, length);
    used += length;
    out[used] = 0;
    return true;
}

// The directory with its first %R or %r made the region name, and a separator at its end.
bool directory(char *out, size_t room, size_t &used, const char *dir, const char *region) {
    const char *mark = nullptr;
    for (const char *c = dir; *c != 0 && mark == nullptr; ++c)
        if (c[0] == '%' && (c[1] == 'R' || c[1] == 'r')) mark = c;
    if (mark == nullptr) {
        if (!append(out, room, used, dir, std::strlen(dir))) return false;
    } else if (!append(out, room, used, dir, size_t(mark - dir)) ||
               !append(out, room, used, region, std::strlen(region)) ||
               !append(out, room, used, mark + 2, std::strlen(mark + 2))) {
        return false;
    }
    return (used > 0 && out[used - 1] == '/') || append(out, room, used, "/", 1);
}

// The task's user trace name as a file name part: at most 8 characters, a separator or control character
// made '_' so that the name cannot leave the user trace directory.
void taskName(char (&out)[9]) {
    const TCA *tca = TasTA_TheTCA;
    if (tca == nullptr) {
        std::snprintf(out, sizeof out, "unknown");
        return;
    }
    const char *name = tca->Task.UserTraceName;
    const size_t n = strnlen(name, 8);
    for (size_t i = 0; i < n; ++i)
        out[i] = (name[i] == '/' || static_cast<unsigned char>(name[i]) < 0x20) ? '_' : name[i];
    out[n] = 0;
}

} // namespace

int32_t InfTR_GetFileName(char *out, uint32_t type, uint32_t index) {
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    const InfTR_MasterTraceArea *m = InfTR_TracePtr;
    if (out == nullptr) return 1;
    out[0] = 0;
    if (p == nullptr || m == nullptr) return 1;
    const char *dir = nullptr;
    switch (type) {
    case INFTR_FILETYPE_FORMATTED:
    case INFTR_FILETYPE_AUX:
    case INFTR_FILETYPE_DUMP:
        dir = m->TraceDirectorySystem;
        break;
    case INFTR_FILETYPE_TASK_USER:
    case INFTR_FILETYPE_PUBLIC_USER:
        dir = m->TraceDirectoryUser;
        break;
    case INFTR_FILETYPE_PIPE:
        // The trace-control pipe lives in the region directory.
        dir = SupPR_GetNames(SUPPR_NAME_REGION_DIR);
        break;
    default:
        SUPER_FAIL("type is a trace file type", KOVA_COMP_TR, 551, "A57A", SUPER_HALT_TASK,
                   "Invalid FileType=%d", int(type));
        return 1;
    }
    char dirCopy[256];
    std::snprintf(dirCopy, sizeof dirCopy, "%s", dir != nullptr ? dir : "");
    size_t used = 0;
    if (!directory(out, INFTR_FILE_NAME_SIZE, used, dirCopy, p->RegionName)) {
        out[0] = 0;
        return 1;
    }
    char name[INFTR_FILE_NAME_SIZE];
    int n = 0;
    const char *region = p->RegionName, *process = p->ProcessName;
    const int server = p->ServerId, pid = p->ProcessId;
    switch (type) {
    case INFTR_FILETYPE_FORMATTED:
    case INFTR_FILETYPE_AUX:
        n = std::snprintf(name, sizeof name, "%s.%s.n%d.p%d.t%u.kova%s", region, process, server, pid,
                          unsigned(drav_ThreadSelf()), type == INFTR_FILETYPE_AUX ? "trc" : "fmt");
        break;
    case INFTR_FILETYPE_DUMP:
        n = std::snprintf(name, sizeof name, "%s.%s.n%d.p%d.%03u.kovadmp", region, process, server, pid,
                          unsigned(index));
        break;
    case INFTR_FILETYPE_TASK_USER: {
        char task[9];
        taskName(task);
        n = std::snprintf(name, sizeof name, "%s.%s.n%d.p%d.kovausr", region, task, server, pid);
        break;
    }
    case INFTR_FILETYPE_PUBLIC_USER:
        n = std::snprintf(name, sizeof name, "%s.n%d.p%d.public.kovausr", region, server, pid);
        break;
    default: // the pipe
        n = std::snprintf(name, sizeof name, ".%s.fifo", region);
        break;
    }
    if (n < 0 || !append(out, INFTR_FILE_NAME_SIZE, used, name, size_t(n))) {
        out[0] = 0;
        return 1;
    }
    return 0;
}

void InfTR_WriteAUXFileHeader(InfTR_TraceFile *state) {
    if (state->FileStatus != INFTR_FILESTATUS_OPEN) {
        SUPER_FAIL("(TraceFilePtr->FileStatus == INFTR_FILESTATUS_OPEN)", KOVA_COMP_TR, 557, "A57A",
                   SUPER_HALT_TASK, "Invalid FileStatus=%d in InfTR_WriteAUXFileHeader",
                   int(state->FileStatus));
        return;
    }
    const InfTR_ProcessTraceArea *p = InfTR_CachePtr;
    InfTR_FileHeader header;
    padded(header.RegionName, p != nullptr ? p->RegionName : "");
    padded(header.ProcessName, p != nullptr ? p->ProcessName : "");
    state->FilePosition = 0;
    if (const int error = inftr::writeAtPosition(state, &header, sizeof header)) {
        inftr::failFile(state, error);
        return;
    }
    if (state->SizeLimit != 0)
        state->SpaceRemaining =
            state->SpaceRemaining > sizeof header ? state->SpaceRemaining - sizeof header : 0;
    state->RecordCount = 0;
}

void InfTR_TempCloseTraceFile(InfTR_TraceFile *state) {
    if (state->FileStatus != INFTR_FILESTATUS_OPEN) {
        SUPER_FAIL("(TraceFilePtr->FileStatus == INFTR_FILESTATUS_OPEN)", KOVA_COMP_TR, 558, "A57A",
                   SUPER_HALT_TASK, "Invalid FileStatus=%d in InfTR_TempCloseTraceFile",
                   int(state->FileStatus));
        return;
    }
    // A failed write of the pending records leaves the file in error, closed already.
    if (state->Pending != nullptr && inftr::writePending(state) != 0) return;
    // The position is already the state's: every write advanced it.
    fdatasync(state->FileDescriptor);
    close(state->FileDescriptor);
    state->FileDescriptor = -1;
    state->FileStatus = INFTR_FILESTATUS_CLOSED;
}
