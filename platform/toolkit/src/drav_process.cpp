// The toolkit's processes: posix_spawn with an explicit environment, a pidfd per child kept in a process-
// local table, waits that poll only those pidfds (never waitpid(-1), which would reap children of others),
// and signals sent through the pidfd. Where the system has no pidfds (a tool that runs the region, such as
// valgrind, may not offer them) a child is kept by its pid alone: waited for by that pid, at short intervals,
// and signalled by it, which is as safe while the child is not reaped (its pid cannot be reused).
#include "platform/toolkit/drav_signals.h"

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
    int pidfd; // -1: the system gives no pidfds
};
// How often a wait looks at children that have no pidfd.
constexpr int kPidPollMs = 10;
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

OMBRIX_EXPORT void drav_ChangedSignals(sigset_t *set) {
    sigemptyset(set);
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction now {};
        if (s != SIGKILL && s != SIGSTOP && sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_DFL)
            sigaddset(set, s);
    }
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
    sigset_t none;
    sigemptyset(&none);
    sigset_t changed;
    drav_ChangedSignals(&changed);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &changed);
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
    if (pidfd < 0 && errno == ENOSYS) {
        children.push_back({pid, -1});
        *handle = static_cast<uint32_t>(pid);
        return DRAV_OK;
    }
    if (pidfd < 0) {
        // A system that has pidfds gave none for this child (out of descriptors): it is ended now.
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
    int64_t waitedMs = 0;
    for (;;) {
        std::vector<pollfd> fds;
        bool byPid = false;
        {
            std::lock_guard<std::mutex> hold(childMutex);
            if (children.empty()) return DRAV_STATUS_NO_CHILD;
            for (const Child &c : children) {
                if (c.pidfd >= 0) fds.push_back({c.pidfd, POLLIN, 0});
                byPid = byPid || c.pidfd < 0;
                if (c.pidfd >= 0) continue;
                siginfo_t info = {};
                if (waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG) != 0 ||
                    info.si_pid == 0)
                    continue;
                if (handle != nullptr) *handle = static_cast<uint32_t>(c.pid);
                if (exitCode != nullptr)
                    *exitCode = info.si_code == CLD_EXITED ? (info.si_status & 0xFF) : 128 + info.si_status;
                children.erase(children.begin() + (&c - children.data()));
                return DRAV_OK;
            }
        }
        int slice = limitMs < 0 ? -1 : static_cast<int>(limitMs - waitedMs);
        if (byPid && (slice < 0 || slice > kPidPollMs)) slice = kPidPollMs;
        const int n = poll(fds.data(), fds.size(), slice);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return DRAV_STATUS_INVALID;
        if (n == 0) {
            waitedMs += slice;
            if (limitMs >= 0 && waitedMs >= limitMs) return DRAV_STATUS_TIMED_OUT;
            continue;
        }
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
    for (const Child &c : children)
        if (static_cast<uint32_t>(c.pid) == handle && c.pidfd < 0)
            return kill(c.pid, signal) == 0 ? DRAV_OK : DRAV_STATUS_NO_CHILD;
    const int pidfd = findPidfd(handle);
    if (pidfd < 0) return DRAV_STATUS_NO_CHILD;
    if (syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0) return DRAV_STATUS_NO_CHILD;
    return DRAV_OK;
}
