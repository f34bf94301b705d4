// Starting children with chosen standard streams, waiting for them and testing whether a process runs.
// The parent opens every descriptor it hands over close-on-exec; posix_spawn's file actions put them on
// 0-2 in the child only, so no other thread's concurrent spawn inherits them.
#include "sup/os/supos_process.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/drav_signals.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_owner.h"
#include "sup/os/src/supos_procfs.h"
#include "msg/msgids.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

uint32_t defaultCreationFlags = 0;

// Descriptors the parent opened for one spawn; all are closed when the call ends, except the pipe ends
// the caller keeps (released from here first).
struct ChildFds {
    std::vector<int> fds;
    ~ChildFds() {
        for (int fd : fds)
            ::close(fd);
    }
    void keep(int fd) {
        for (int &f : fds)
            if (f == fd) f = -1;
        std::erase(fds, -1);
    }
};

struct StreamSpec {
    int target;        // 0, 1 or 2
    uint32_t shift;    // of its 4-bit field
    const char *label; // "stdin", "stdout", "stderr"
    uint32_t msnNull, msnFile, msnPipe;
};
constexpr StreamSpec kStreams[] = {
    {0, 0, "stdin", 156, 157, 150},
    {1, 4, "stdout", 160, 161, 151},
    {2, 8, "stderr", 165, 166, 152},
};

uint32_t fail(uint32_t msn, const char *function, const char *object, int error) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV058406E, msn, function, object, error);
    return SUPOS_PROCESS_FAILED;
}

// Puts one stream in place for the child. Returns 0 or SUPOS_PROCESS_FAILED (logged).
uint32_t setStream(const StreamSpec &s, SupOS_ExecOptions *req, posix_spawn_file_actions_t *actions,
                   ChildFds *owned) {
    const uint32_t field = (req->Flags >> s.shift) & 0xFu;
    const bool input = s.target == 0;
    const char *file = input ? req->InFile : (s.target == 1 ? req->OutFile : req->ErrFile);
    int childFd = -1;
    switch (field) {
    case 0x8: // the parent's own stream passes as it is
        return 0;
    case 0x4:
        if (s.target == 2 && (file == nullptr || file[0] == '\0')) {
            posix_spawn_file_actions_adddup2(actions, 1, 2); // one handle for output and error
            return 0;
        }
        if (file == nullptr) return fail(s.msnFile, "CreateFile", "(null)", EINVAL);
        if (input) {
            childFd = supos_own::openOwnRead(file, O_RDONLY); // nor an input through a link or another's
        } else {
            bool created = false; // an output file is never another user's, nor reached through a link
            childFd = supos_own::openOwnFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0660, &created);
        }
        if (childFd < 0) return fail(s.msnFile, "CreateFile", file, errno);
        break;
    case 0x2: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return fail(s.msnPipe, "CreatePipe", s.label, errno);
        childFd = input ? ends[0] : ends[1];
        const int parentFd = input ? ends[1] : ends[0];
        owned->fds.push_back(parentFd);
        (input ? req->InFd : (s.target == 1 ? req->OutFd : req->ErrFd)) = parentFd;
        break;
    }
    default:
        // Null device, and also for an unset stream: a closed 0-2 would be taken by the child's first open.
        childFd = ::open("/dev/null", (input ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
        if (childFd < 0) return fail(s.msnNull, "CreateFile", "NUL", errno);
        break;
    }
    owned->fds.push_back(childFd);
    posix_spawn_file_actions_adddup2(actions, childFd, s.target);
    return 0;
}

std::string programPath(const char *program) {
    std::string path(program);
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".exe") == 0) path.resize(path.size() - 4);
    return path;
}

} // namespace

KOVA_EXPORT void SupOS_Exec_Defaults(uint32_t flags) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(flags=%#x)", flags);
    if (flags & 1u)
        defaultCreationFlags |= SUPOS_CREATE_DETACHED;
    else
        defaultCreationFlags &= ~uint32_t(SUPOS_CREATE_DETACHED);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT uint32_t SupOS_Exec(const char *program, char *const argv[], SupOS_ExecOptions *request,
                                SupOS_ExecResult *result) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(program=%s)", program ? program : "(null)");
    if (program == nullptr || program[0] == '\0' || request == nullptr || result == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV058405E, 161, program ? program : "(null)", EINVAL);
        INFTR_RETURN_RC(SUPOS_PROCESS_FAILED);
    }
    uint32_t creation =
        (request->Flags & SUPOS_EXEC_USE_DEFAULTS) ? defaultCreationFlags : uint32_t(SUPOS_CREATE_DETACHED);
    if (!(creation & SUPOS_CREATE_DETACHED)) creation |= SUPOS_CREATE_NEW_GROUP;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    uint32_t rc = 0;
    {
        ChildFds owned;
        for (const StreamSpec &s : kStreams)
            if ((rc = setStream(s, request, &actions, &owned)) != 0) break;
        if (rc == 0) {
            short spawnFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
            spawnFlags |= (creation & SUPOS_CREATE_DETACHED) ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setflags(&attr, spawnFlags);
            posix_spawnattr_setpgroup(&attr, 0);
            // The child starts with default dispositions (SIGPIPE is ignored here) and nothing blocked.
            sigset_t changed, none;
            drav_ChangedSignals(&changed);
            sigemptyset(&none);
            posix_spawnattr_setsigdefault(&attr, &changed);
            posix_spawnattr_setsigmask(&attr, &none);

            const std::string path = programPath(program);
            std::vector<char *> args{const_cast<char *>(path.c_str())};
            if (argv != nullptr && argv[0] != nullptr)
                for (char *const *a = argv + 1; *a != nullptr; ++a)
                    args.push_back(*a);
            args.push_back(nullptr);
            pid_t pid = 0;
            const int err = path.find('/') == std::string::npos
                                ? posix_spawnp(&pid, path.c_str(), &actions, &attr, args.data(), environ)
                                : posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), environ);
            if (err != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV058405E, 161, program, err);
                rc = SUPOS_PROCESS_FAILED;
            } else {
                int handle = 0;
                if (!(request->Flags & SUPOS_EXEC_NO_HANDLE)) {
                    // Own child, not yet reaped: the pid cannot have been reused.
                    handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
                    if (handle < 0) handle = 0;
                }
                result->ProcessId = pid;
                result->ProcessHandle = handle;
                for (const StreamSpec &s : kStreams)
                    if (((request->Flags >> s.shift) & 0xFu) == 0x2)
                        owned.keep(s.target == 0 ? request->InFd
                                                 : (s.target == 1 ? request->OutFd : request->ErrFd));
            }
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    INFTR_RETURN_RC(rc);
}

KOVA_EXPORT int32_t SupOS_Wait(int32_t *exitCode, int32_t processId, int32_t handle) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(pid=%d, handle=%d)", processId, handle);
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    do {
        r = handle > 0 ? waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(handle), &info, WEXITED)
                       : (errno = EBADF, -1);
    } while (r != 0 && errno == EINTR);
    int32_t ret = -1;
    int32_t code = -1;
    if (r == 0) {
        code = info.si_code == CLD_EXITED ? (info.si_status & 0xFF) : 128 + info.si_status;
        ::close(handle);
        ret = processId;
    }
    if (exitCode != nullptr) *exitCode = code;
    INFTR_EXIT_VALUE(ret, 0);
    return ret;
}

KOVA_EXPORT void SupOS_StartArt(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    SupOS_ExecOptions request{};
    request.Flags = SUPOS_EXEC_STDIN_NULL | SUPOS_EXEC_STDOUT_NULL | SUPOS_EXEC_STDERR_NULL;
    SupOS_ExecResult result{};
    char name[] = "kovaart";
    char *argv[] = {name, nullptr};
    if (SupOS_Exec("kovaart.exe", argv, &request, &result) == 0 && result.ProcessHandle > 0)
        ::close(result.ProcessHandle); // never waited for; the region's reaper collects it
    INFTR_RETURN_VOID();
}

KOVA_EXPORT int32_t SupOS_ProcessMayExist(int32_t processId) {
    return processId > 0 && (::kill(processId, 0) == 0 || errno == EPERM) ? 1 : 0;
}

KOVA_EXPORT int32_t SupOS_CheckProcess(int32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(pid=%d)", processId);
    int32_t ret = -1;
    if (processId > 0 && (::kill(processId, 0) == 0 || errno == EPERM)) {
        // An ended child that nobody has reaped yet still answers kill: read its state.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", processId);
        ret = 0;
        if (FILE *f = std::fopen(path, "re")) {
            char line[512];
            if (std::fgets(line, sizeof line, f) != nullptr) {
                const char *close = std::strrchr(line, ')');
                if (close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) ret = -1;
            }
            std::fclose(f);
        }
    }
    INFTR_EXIT_VALUE(ret, 0);
    return ret;
}

KOVA_EXPORT int32_t SupOS_ProcessEnded(int32_t id) {
    return id > 0 && supos_proc::hasEnded(uint32_t(id)) ? 1 : 0;
}
