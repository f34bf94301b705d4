// The channel's requests, their checks, and the call log.
#include "platform/lurt/src/lurt_frame.h"
#include "platform/lurt/lurt.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace {

std::mutex regionLock;
std::string regionName;

bool takesNames(uint16_t op) {
    switch (op) {
    case LUOP_ADD_CONN:
    case LUOP_ACQUIRE_CONN:
    case LUOP_RELEASE_CONN:
    case LUOP_DELETE_CONN:
    case LUOP_ACQUIRE_NODE:
    case LUOP_RELEASE_NODE:
    case LUOP_DELETE_NODE:
    case LUOP_ALLOCATE:
    case LUOP_DUMP:
        return true;
    default:
        return false;
    }
}

} // namespace

const char *luRT_OpName(uint16_t op) {
    static const char *const names[] = {"?",
                                        "FAAFPSIN",
                                        "ComLU_LU0AddConnection",
                                        "ComLU_LU0AcquireConnection",
                                        "ComLU_LU0ReleaseConnection",
                                        "ComLU_LU0DeleteConnection",
                                        "ComLU_LU0AcquireNode",
                                        "ComLU_LU0ReleaseNode",
                                        "ComLU_LU0DeleteNode",
                                        "ComLU_LU0Allocate",
                                        "ComLU_LU0Free",
                                        "ComLU_LU0ForcePurge",
                                        "ComLU_LU0CancelStart",
                                        "ComLU_LU0Purge",
                                        "ComLU_LU0Start",
                                        "ComLU_LU0Send",
                                        "ComLU_LU0Receive",
                                        "ComLU_LU0Issue",
                                        "ComLU_LU0ExtractConv",
                                        "ComLU_LU0ExtractSTSN",
                                        "ComLU_LU0Dump"};
    static_assert(sizeof names / sizeof names[0] == LUOP_LAST + 1);
    return op <= LUOP_LAST ? names[op] : names[0];
}

bool luRT_NameOk(const char *name) {
    if (name == nullptr) return false;
    for (int i = 0; i < 8; ++i)
        if (name[i] < 0x20 || name[i] > 0x7E) return false;
    return true;
}

bool luRT_RequestOk(const LuRTRequest &rq) {
    if (rq.Magic != LURT_MAGIC || rq.Op < 1 || rq.Op > LUOP_LAST) return false;
    if (takesNames(rq.Op)) {
        if (!luRT_NameOk(rq.Name1)) return false;
        const bool second =
            rq.Op != LUOP_ACQUIRE_NODE && rq.Op != LUOP_RELEASE_NODE && rq.Op != LUOP_DELETE_NODE;
        if (second && !luRT_NameOk(rq.Name2)) return false;
    }
    if (rq.Op == LUOP_SHUTDOWN && rq.Arg[0] != 2 && rq.Arg[0] != 4) return false;
    return true;
}

void luRT_LogLine(const std::string &text) {
    const char *path = std::getenv("KOVA_LURT_LOG");
    if (path == nullptr || *path == '\0') return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%03ld ", (long long)now.tv_sec, now.tv_nsec / 1000000);
    const std::string line = stamp + text + "\n";
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = ::write(fd, line.data(), line.size()); // one write: lines of several processes never mix
    (void)w;
    ::close(fd);
}

void luRT_Log(int callerPid, const LuRTRequest &rq, uint32_t code) {
    char line[256];
    std::snprintf(line, sizeof line, "%s pid %d names '%.8s' '%.8s' args %u %u %u %u %u -> %u",
                  luRT_OpName(rq.Op), callerPid, rq.Name1, rq.Name2, rq.Arg[0], rq.Arg[1], rq.Arg[2],
                  rq.Arg[3], rq.Arg[4], code);
    luRT_LogLine(line);
}

std::string luRT_ChannelName() {
    std::lock_guard<std::mutex> g(regionLock);
    return regionName.empty() ? std::string() : "kova.lurt." + regionName;
}

void LuRT_SetRegion(const char *region) {
    std::lock_guard<std::mutex> g(regionLock);
    regionName = region != nullptr ? std::string(region, strnlen(region, 64)) : std::string();
}

socklen_t luRT_ChannelAddress(const std::string &name, sockaddr_un *addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof addr->sun_path - 2);
    std::memcpy(addr->sun_path + 1, name.data(), n);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int64_t luRT_NowMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

bool luRT_Transfer(int fd, void *data, size_t n, bool sending, int64_t deadline) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        const int64_t left = deadline - luRT_NowMs();
        if (left <= 0) return false;
        pollfd pfd{fd, short(sending ? POLLOUT : POLLIN), 0};
        const int r = ::poll(&pfd, 1, int(std::min<int64_t>(left, 1000)));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        const ssize_t k = sending ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}
