// The listener manager's watch of its TCP/IP listener processes: one that is stopped (a signal or a
// debugger holds it) carries nothing for its connections, which neither side would otherwise say. Each
// stop is said once, and its end once. The state lives in the listener manager's process only.
#include "com/ip/comip.h"

#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace {

// Whether process pid is stopped or traced-stopped, from the state letter of /proc/PID/stat (after the
// name's closing parenthesis, which the name itself may hold).
bool stopped(uint32_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char *end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

uint32_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint32_t(t.tv_sec);
}

// Stopped listener processes, by process id, with the time their stop was seen.
std::map<uint32_t, uint32_t> &seen() {
    static std::map<uint32_t, uint32_t> m;
    return m;
}

} // namespace

KOVA_EXPORT void ComIP_WatchListener(uint32_t ListenerPid, const char *ListenerKey) {
    if (ListenerPid == 0 || ListenerKey == nullptr) return;
    auto &m = seen();
    const auto it = m.find(ListenerPid);
    const bool held = stopped(ListenerPid);
    if (held && it == m.end()) {
        m.emplace(ListenerPid, now());
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044080W, 1, ListenerKey, int(ListenerPid));
    } else if (!held && it != m.end()) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV044081I, 2, ListenerKey, int(ListenerPid),
                  int(now() - it->second));
        m.erase(it);
    }
}

KOVA_EXPORT void ComIP_UnwatchListener(uint32_t ListenerPid) {
    seen().erase(ListenerPid);
}
