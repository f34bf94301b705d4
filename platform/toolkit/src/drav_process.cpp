// The toolkit's processes: posix_spawn with an explicit environment, a pidfd per child kept in a process-
// local table, waits that poll only those pidfds (never waitpid(-1), which would reap children of others),
// and signals sent through the pidfd.
#include "platform/toolkit/ombrix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Child {
    pid_t pid;
    int pidfd;
};
std::mutex childMutex;
std::vector<Child> children;

int pidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The child's pidfd, or -1; with childMutex held.
int findPidfd(uint32_t handle) {
    for (const Child &c : children)
        if (static_cast<uint32_t>(c.pid) == handle) return c.pidfd;
    return -1;
}

} // namespace

OMBRIX_EXPORT drav_status_t drav_ProcessInfoInit(drav_ProcessInfo *info) {
    if (info == nullptr) return DRAV_STATUS_INVALID;
    *info = drav_ProcessInfo{};
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ProcessInfoCheckErrors(drav_ProcessInfo *info, int32_t check) {
    if (info == nullptr) return DRAV_STATUS_INVALID;
    info->CheckErrors = check;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ProcessInfoSetArgs(drav_ProcessInfo *info, char *const *args) {
    if (info == nullptr) return DRAV_STATUS_INVALID;
    info->Args = args;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ProcessInfoOpenFile(drav_ProcessInfo *info, int32_t fd, const char *path,
                                                     int32_t mode) {
    if (info == nullptr || fd != 0 || mode != DRAV_OPEN_READ || path == nullptr ||
        (std::strcmp(path, "/dev/null") != 0 && std::strcmp(path, "NUL") != 0))
        return DRAV_STATUS_INVALID;
    info->StdinNull = 1;
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ProcessInfoTerminate(drav_ProcessInfo *info) {
    if (info == nullptr) return DRAV_STATUS_INVALID;
    *info = drav_ProcessInfo{};
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_StartOSProcess(const char *program, const drav_ProcessInfo *info,
                                                uint32_t *handle) {
    if (program == nullptr || info == nullptr || handle == nullptr) return DRAV_STATUS_INVALID;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (info->StdinNull) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The child starts with the default signal mask and dispositions: the operator signals this process
    // blocks are for its own signal responder, and the child blocks them itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char *fallback[] = {const_cast<char *>(program), nullptr};
    char *const *argv = info->Args != nullptr ? info->Args : fallback;
    pid_t pid = 0;
    std::lock_guard<std::mutex> hold(childMutex);
    const int rc = posix_spawn(&pid, program, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc == EAGAIN ? DRAV_STATUS_TRANSIENT : DRAV_STATUS_INVALID;
    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd the child could not be waited for safely: end it now.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return DRAV_STATUS_INVALID;
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    children.push_back({pid, pidfd});
    *handle = static_cast<uint32_t>(pid);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_ProcessGetId(uint32_t handle, int32_t *pid) {
    if (pid == nullptr || handle == 0 || handle > INT32_MAX) return DRAV_STATUS_INVALID;
    *pid = static_cast<int32_t>(handle);
    return DRAV_OK;
}

OMBRIX_EXPORT drav_status_t drav_WaitForAnyChild(const drav_Time *interval, uint32_t *handle,
                                                 int32_t *exitCode) {
    const int64_t limitMs =
        interval == nullptr ? -1 : int64_t(interval->tv_sec) * 1000 + interval->tv_usec / 1000;
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard<std::mutex> hold(childMutex);
            if (children.empty()) return DRAV_STATUS_NO_CHILD;
            for (const Child &c : children)
                fds.push_back({c.pidfd, POLLIN, 0});
        }
        const int n = poll(fds.data(), fds.size(), limitMs < 0 ? -1 : static_cast<int>(limitMs));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return DRAV_STATUS_TIMED_OUT;
        if (n < 0) return DRAV_STATUS_INVALID;
        for (const pollfd &p : fds) {
            if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
            std::lock_guard<std::mutex> hold(childMutex);
            for (size_t i = 0; i < children.size(); ++i) {
                if (children[i].pidfd != p.fd) continue;
                siginfo_t info = {};
                if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.fd), &info, WEXITED) != 0)
                    break; // another thread's wait took it
                if (handle != nullptr) *handle = static_cast<uint32_t>(children[i].pid);
                if (exitCode != nullptr)
                    *exitCode = info.si_code == CLD_EXITED ? (info.si_status & 0xFF) : 128 + info.si_status;
                close(children[i].pidfd);
                children.erase(children.begin() + static_cast<long>(i));
                return DRAV_OK;
            }
        }
    }
}

OMBRIX_EXPORT drav_status_t drav_ProcessKill(uint32_t handle, int32_t signal) {
    std::lock_guard<std::mutex> hold(childMutex);
    const int pidfd = findPidfd(handle);
    if (pidfd < 0) return DRAV_STATUS_NO_CHILD;
    if (syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) return DRAV_STATUS_NO_CHILD;
    return DRAV_OK;
}
