// The connection listener. A stop thread accepts on the service's abstract stop socket, checks the peer's
// user and raises the stop flag; it also wakes the loop through a pipe, so a stop is seen at once rather
// than after the loop's readiness wait. Handlers are spawned with an argument vector (no command text).
#include "sup/os/supos_inetd.h"

#include "sup/os/supos_ntlog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr uint32_t kAlreadyRunning = 0x0E83D68E; // QMV058419W
constexpr uint32_t kFailed = 0x0E83E691;         // QMV058420E
constexpr uint32_t kStarts = 0x0E83A680;         // QMV058416I
constexpr uint32_t kStops = 0x0E83B684;          // QMV058417I
constexpr int kWaitMs = 10000;
const char kSource[] = "KOVA";

// Set once by a stop request, never cleared: a later listener of the process stops after its first wait.
std::atomic<int32_t> stopFlag{0};

struct StopControl {
    int socket = -1;
    int wake[2] = {-1, -1};
};

void *stopThread(void *arg) {
    auto *control = static_cast<StopControl *>(arg);
    for (;;) {
        const int peer = accept4(control->socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return nullptr; // the socket was shut down: the loop ended for another reason
        }
        ucred cred{};
        socklen_t length = sizeof cred;
        const bool allowed = getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 &&
                             (cred.uid == geteuid() || cred.uid == 0);
        close(peer);
        if (!allowed) continue;
        stopFlag.store(1);
        const char byte = 1;
        (void)!write(control->wake[1], &byte, 1);
        return nullptr;
    }
}

// Binds the abstract stop socket of service: 0, EADDRINUSE when another listener has it, or an errno.
int bindStopSocket(const char *service, int *out) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "kovateldi%s", service);
    if (n < 0 || size_t(n) >= sizeof address.sun_path - 1) return ENAMETOOLONG;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address),
             socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0 ||
        listen(fd, 4) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    *out = fd;
    return 0;
}

void reap(std::vector<pid_t> &children) {
    for (size_t i = 0; i < children.size();) {
        if (waitpid(children[i], nullptr, WNOHANG) == children[i]) {
            children[i] = children.back();
            children.pop_back();
        } else {
            ++i;
        }
    }
}

// Starts a handler on the accepted socket: only that descriptor reaches it (everything else here is
// close-on-exec; a dup2 onto itself clears the flag in the child alone). 0 or the errno.
int spawnHandler(const char *program, int32_t argc, char **argv, int socket, std::vector<pid_t> &children) {
    const std::vector<std::string> args = SupOS_InetdArguments(program, argc, argv, socket);
    std::vector<char *> vector;
    for (const std::string &a : args)
        vector.push_back(const_cast<char *>(a.c_str()));
    vector.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, socket, socket);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, vector.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) children.push_back(pid);
    return rc;
}

} // namespace

std::vector<std::string> SupOS_InetdArguments(const char *program, int32_t argc, char **argv,
                                              int32_t socket) {
    std::vector<std::string> out = {program != nullptr ? program : ""};
    const std::string number = std::to_string(socket);
    bool replaced = false;
    for (int32_t i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        if (std::strncmp(argv[i], "-u", 2) != 0) {
            out.emplace_back(argv[i]);
            continue;
        }
        out.emplace_back("-u");
        out.push_back(number);
        replaced = true;
        if (argv[i][2] == 0 && i + 1 < argc) ++i; // the old value
    }
    if (!replaced) {
        out.emplace_back("-u");
        out.push_back(number);
    }
    return out;
}

KOVA_EXPORT int32_t SupOS_Inetd(const char *program, int32_t listenSocket, const char *service, int32_t argc,
                                char **argv) {
    if (service == nullptr) service = "";
    StopControl control;
    const int bound = bindStopSocket(service, &control.socket);
    if (bound == EADDRINUSE) {
        SupOS_NTLog(kSource, 0, kAlreadyRunning, 1, service);
        return SUPOS_INETD_STOPPED;
    }
    if (bound != 0) {
        SupOS_NTLog(kSource, 0, kFailed, 2, "bind", bound, service);
        return SUPOS_INETD_NO_STOP_SOCKET;
    }
    pthread_t thread;
    int rc = pipe2(control.wake, O_CLOEXEC);
    if (rc == 0)
        rc = pthread_create(&thread, nullptr, stopThread, &control);
    else
        rc = errno;
    if (rc != 0) {
        SupOS_NTLog(kSource, 0, kFailed, 3, "pthread_create", rc, service);
        close(control.socket);
        if (control.wake[0] >= 0) close(control.wake[0]), close(control.wake[1]);
        return SUPOS_INETD_NO_STOP_THREAD;
    }
    SupOS_NTLog(kSource, 0, kStarts, 5, service);
    std::vector<pid_t> children;
    int32_t status = 0;
    while (status == 0) {
        pollfd fds[2] = {{listenSocket, POLLIN, 0}, {control.wake[0], POLLIN, 0}};
        int ready;
        do {
            ready = poll(fds, 2, kWaitMs);
            reap(children);
            if (stopFlag.load() != 0) break;
        } while (ready == 0 || (ready < 0 && errno == EINTR));
        if (stopFlag.load() != 0) {
            SupOS_NTLog(kSource, 0, kStops, 6, service);
            status = SUPOS_INETD_STOPPED;
            break;
        }
        if (ready < 0) {
            SupOS_NTLog(kSource, 0, kFailed, 4, "poll", errno, service);
            status = SUPOS_INETD_SOCKET_FAILED;
            break;
        }
        const int connection = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            SupOS_NTLog(kSource, 0, kFailed, 5, "accept", errno, service);
            status = SUPOS_INETD_SOCKET_FAILED;
            break;
        }
        const int spawned = spawnHandler(program, argc, argv, connection, children);
        if (spawned != 0) {
            SupOS_NTLog(kSource, 0, kFailed, 7, "posix_spawn", spawned, service);
            status = SUPOS_INETD_SPAWN_FAILED;
        }
        close(connection);
    }
    // Wakes the stop thread's accept when the loop ended for another reason.
    shutdown(control.socket, SHUT_RDWR);
    pthread_join(thread, nullptr);
    close(control.socket);
    close(control.wake[0]);
    close(control.wake[1]);
    reap(children);
    return status;
}
