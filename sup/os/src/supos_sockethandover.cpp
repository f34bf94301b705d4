// Socket hand-over over SCM_RIGHTS. The taker listens on the abstract stream socket
// "\0kova.sock.<region>.<taker pid>"; the giver connects, sends {magic, its descriptor number} with the
// descriptor attached, and waits for the taker's verdict: taken, or "not the one I wait for" (try again).
// Abstract names have no permissions and anyone may bind one first, so both sides check SO_PEERCRED.
#include "sup/os/supos_socket.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_sockethandover.h"
#include "sup/os/supos_process.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t MAGIC = 0x4B4F5353u; // first word of a hand-over request
constexpr size_t REQUEST_SIZE = 8;      // magic, descriptor number: 32 bits each, little-endian
constexpr unsigned char TAKEN = 1, NOT_THIS_ONE = 0;
constexpr int SLICE_MS = 100; // how often a waiting side looks whether the other one still lives
constexpr int RETRY_MS = 10;  // a giver's pause before it tries the taker again
constexpr int MAX_PASSED_FDS = 8;

// One listener name per process: takes wait here for their turn.
std::timed_mutex takeTurn;

enum class Failure { Reach, Duplicate, Give };

// The symptom record of a failed hand-over.
void leaveSymptom(const char *function, int32_t line, Failure what, int error) {
    switch (what) {
    case Failure::Reach:
        SupER_FormatDiag("Failed to OpenProcess with errno %d", error);
        break;
    case Failure::Duplicate:
        SupER_FormatDiag("Failed to duplicate socket, errno %d", error);
        break;
    case Failure::Give:
        SupER_FormatDiag("Failed to give socket, errno %d", error);
        break;
    }
    SupER_StoreSymptom(function, KOVA_SERVICE_LEVEL, line, 0, 0, 11, 0, 0, SUPER_DIAG_FORMATTED);
    SupER_FlushSymptom();
}

// Milliseconds left until deadline, at most cap; 0 once it has passed.
int msLeft(Clock::time_point deadline, int cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left < cap ? left : cap);
}

// The taker's listening address in this process's region; false (EINVAL) without a region name.
bool takerAddress(int32_t taker, sockaddr_un *address, socklen_t *length) {
    const char *region = SupPR_GetNames(SUPPR_NAME_REGION);
    if (region == nullptr || region[0] == '\0') return false;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // Abstract name: a leading 0 byte, then the text without terminator.
    const int n =
        std::snprintf(address->sun_path + 1, sizeof address->sun_path - 1, "kova.sock.%s.%d", region, taker);
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
    return true;
}

enum class Peer { Expected, OtherProcess, Refused };

// Who is at the other end of connected socket fd: process pid, another process of this process's user (or
// root), or anyone else (Refused, also when the credentials cannot be read). *error: EPERM for another
// process, EACCES for another user.
Peer peerOf(int fd, int32_t pid, int *error) {
    ucred cred = {};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        *error = errno;
        return Peer::Refused;
    }
    if (cred.uid != 0 && cred.uid != geteuid()) {
        *error = EACCES;
        SupER_ServiceLog("Socket hand-over: refused process %d of user %u", static_cast<int>(cred.pid),
                         static_cast<unsigned>(cred.uid));
        return Peer::Refused;
    }
    if (cred.pid != pid) {
        *error = EPERM;
        return Peer::OtherProcess;
    }
    return Peer::Expected;
}

bool isSocket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Waits for fd to become readable until deadline; false (*error ETIMEDOUT or the poll's) otherwise.
bool waitReadable(int fd, Clock::time_point deadline, int *error) {
    for (;;) {
        const int wait = msLeft(deadline, 1000);
        if (wait == 0) {
            *error = ETIMEDOUT;
            return false;
        }
        pollfd p = {fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            *error = errno;
            return false;
        }
    }
}

void putWord(unsigned char *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}
uint32_t getWord(const unsigned char *at) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(at[i]) << (8 * i);
    return value;
}

// Reads one request from an accepted connection. Returns the passed descriptor when process `giver` offers
// its socket `wanted`, -1 otherwise (*error says why). *other is set for an offer from a process of our user
// that is not the one we wait for (another process, or another socket): the caller turns it away with
// NOT_THIS_ONE, so that it tries again for a later take. Descriptors not returned are closed; those of a
// request never read stay in the kernel and go with the connection.
int readOffer(int conn, int32_t giver, int32_t wanted, Clock::time_point deadline, int *error, bool *other) {
    const Peer peer = peerOf(conn, giver, error);
    *other = peer == Peer::OtherProcess;
    if (peer != Peer::Expected || !waitReadable(conn, deadline, error)) return -1;
    unsigned char request[REQUEST_SIZE + 1]; // one more: a longer request is no request
    iovec io = {request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(MAX_PASSED_FDS * sizeof(int))];
    msghdr header = {};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n;
    do
        n = recvmsg(conn, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        *error = errno;
        return -1;
    }
    int passed = -1, count = 0;
    for (cmsghdr *c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i, ++count) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (passed < 0)
                passed = fd;
            else
                close(fd);
        }
    }
    const bool wellFormed = n == static_cast<ssize_t>(REQUEST_SIZE) && getWord(request) == MAGIC &&
                            (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && count == 1 &&
                            isSocket(passed);
    if (wellFormed && static_cast<int32_t>(getWord(request + 4)) == wanted) return passed;
    if (passed >= 0) close(passed);
    *error = EPROTO;
    *other = wellFormed;
    return -1;
}

// The taken descriptor as the caller gets it: never 0, which callers read as "no socket", and inheritable.
int finishTaken(int fd) {
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (moved < 0) return -1;
        fd = moved;
    }
    // Received close-on-exec, so no child started meanwhile by another thread got it.
    fcntl(fd, F_SETFD, 0);
    return fd;
}

bool sendAll(int fd, const void *bytes, size_t size) {
    ssize_t n;
    do
        n = send(fd, bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(size);
}

// Sends the request for socket with the descriptor attached on connected conn.
bool sendOffer(int conn, int32_t socket) {
    unsigned char request[REQUEST_SIZE];
    putWord(request, MAGIC);
    putWord(request + 4, static_cast<uint32_t>(socket));
    iovec io = {request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header = {};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &socket, sizeof socket);
    ssize_t n;
    do
        n = sendmsg(conn, &header, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof request);
}

// One attempt of a giver. 1 taken; 0 the taker is not listening yet or waits for another socket (try again);
// -1 failed for good (*error).
int offerOnce(int32_t socket, int32_t taker, const sockaddr_un &address, socklen_t length,
              Clock::time_point deadline, int *error) {
    const int conn = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (conn < 0) {
        *error = errno;
        return -1;
    }
    int result = -1;
    if (connect(conn, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = errno;
        // Nobody listens yet, or the taker's backlog is full.
        if (errno == ECONNREFUSED || errno == ENOENT || errno == EAGAIN) result = 0;
    } else if (peerOf(conn, taker, error) != Peer::Expected) {
        // Another process holds the taker's name: the taker can never listen there.
        SupER_ServiceLog("Socket hand-over: the listener of process %d is another process's", taker);
    } else if (!sendOffer(conn, socket)) {
        *error = errno;
    } else if (waitReadable(conn, deadline, error)) {
        unsigned char verdict;
        ssize_t n;
        do
            n = recv(conn, &verdict, 1, 0);
        while (n < 0 && errno == EINTR);
        if (n == 1 && verdict == TAKEN)
            result = 1;
        else if (n == 1 && verdict == NOT_THIS_ONE)
            result = 0;
        else
            *error = n < 0 ? errno : ECONNRESET; // the taker refused us
    }
    close(conn);
    return result;
}

} // namespace

namespace supos_socket {

int32_t take(int32_t processId, int32_t socket, int32_t waitMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    sockaddr_un address;
    socklen_t length;
    if (processId <= 0 || socket < 0 || !takerAddress(getpid(), &address, &length)) {
        leaveSymptom("SupOS_TakeSocket", __LINE__, Failure::Reach, EINVAL);
        return 0;
    }
    std::unique_lock<std::timed_mutex> turn(takeTurn, std::defer_lock);
    if (!turn.try_lock_until(deadline)) {
        leaveSymptom("SupOS_TakeSocket", __LINE__, Failure::Reach, ETIMEDOUT);
        return 0;
    }
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
        listen(listener, 8) != 0) {
        const int e = errno;
        if (listener >= 0) close(listener);
        leaveSymptom("SupOS_TakeSocket", __LINE__, Failure::Reach, e);
        return 0;
    }
    // A giver that connected but was refused is the more telling failure when the time runs out.
    Failure what = Failure::Reach;
    int error = ETIMEDOUT;
    int taken = -1;
    while (taken < 0) {
        const int wait = msLeft(deadline, SLICE_MS);
        pollfd p = {listener, POLLIN, 0};
        const int ready = wait == 0 ? 0 : poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            what = Failure::Reach, error = errno;
            break;
        }
        if (ready == 0) {
            if (msLeft(deadline, 1) == 0) break; // time-out: what and error say the last failure
            // Only with nobody at the door: a giver that connected and then ended still gave its socket.
            if (SupOS_CheckProcess(processId) != 0) {
                what = Failure::Reach, error = ESRCH;
                break;
            }
            continue;
        }
        const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue; // the caller went away again, or EINTR
        bool other = false;
        int why = 0;
        int fd = readOffer(conn, processId, socket, deadline, &why, &other);
        if (fd >= 0 && !sendAll(conn, &TAKEN, 1)) {
            why = errno;
            close(fd); // the giver would think it still has to give: take nothing
            fd = -1;
        } else if (other) {
            sendAll(conn, &NOT_THIS_ONE, 1);
        }
        close(conn);
        if (fd >= 0 && (taken = finishTaken(fd)) < 0) why = errno;
        if (taken < 0 && !other) what = Failure::Duplicate, error = why;
    }
    close(listener);
    if (taken < 0) {
        leaveSymptom("SupOS_TakeSocket", __LINE__, what, error);
        return 0;
    }
    return taken;
}

int32_t give(int32_t socket, int32_t processId, int32_t waitMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    sockaddr_un address;
    socklen_t length;
    if (socket < 0 || !isSocket(socket)) {
        leaveSymptom("SupOS_GiveSocket", __LINE__, Failure::Give, ENOTSOCK);
        return 0;
    }
    if (processId <= 0 || !takerAddress(processId, &address, &length)) {
        leaveSymptom("SupOS_GiveSocket", __LINE__, Failure::Give, EINVAL);
        return 0;
    }
    int error = ETIMEDOUT;
    for (;;) {
        if (SupOS_CheckProcess(processId) != 0) {
            error = ESRCH;
            break;
        }
        const int result = offerOnce(socket, processId, address, length, deadline, &error);
        if (result == 1) return 1;
        if (result < 0) break;
        const int pause = msLeft(deadline, RETRY_MS);
        if (pause == 0) {
            error = ETIMEDOUT;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    }
    leaveSymptom("SupOS_GiveSocket", __LINE__, Failure::Give, error);
    return 0;
}

} // namespace supos_socket

KOVA_EXPORT int32_t SupOS_TakeSocket(int32_t processId, int32_t socket) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(pid=%d, socket=%d)", processId, socket);
    const int32_t taken = supos_socket::take(processId, socket, SUPOS_SOCKET_WAIT_MS);
    INFTR_EXIT_VALUE(taken, 0);
    return taken;
}

KOVA_EXPORT int32_t SupOS_GiveSocket(int32_t socket, int32_t processId) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(socket=%d, pid=%d)", socket, processId);
    const int32_t given = supos_socket::give(socket, processId, SUPOS_SOCKET_WAIT_MS);
    INFTR_EXIT_VALUE(given, 0);
    return given;
}
