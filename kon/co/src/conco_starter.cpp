// What the starter of the main process hears: from the moment its standard error becomes the console until
// the region runs, a copy of the starter's standard error is kept; a start that fails writes the console's
// error lines of this run there before the process ends, and a region that runs lets it go (a starter that
// waits on a pipe then sees its end).
#include "kon/co/src/conco_int.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace conco_starter {

int starterFd = -1;
char firstConsole[CONCO_PATH_SIZE];

// A console line of severity E: "QMV" six digits "E/".
bool isErrorLine(const std::string &line) {
    if (line.size() < 11 || line.compare(0, 3, "QMV") != 0) return false;
    for (size_t i = 3; i < 9; ++i)
        if (line[i] < '0' || line[i] > '9') return false;
    return line[9] == 'E' && line[10] == '/';
}

// The console file at path, whole (a failed start's console is short); empty when it cannot be read.
std::string readConsole(const char *path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() > (8u << 20)) break;
        text.append(buffer, size_t(n));
    }
    close(fd);
    return text;
}

void writeAll(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

} // namespace conco_starter

using namespace conco_starter;

void ConCO_KeepStarterOutput(void) {
    if (starterFd < 0) starterFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
}

void ConCO_StarterConsole(const char *consoleName) {
    std::snprintf(firstConsole, sizeof firstConsole, "%s", consoleName != nullptr ? consoleName : "");
}

void ConCO_StarterRegionRuns(void) {
    if (starterFd >= 0) close(starterFd);
    starterFd = -1;
}

void ConCO_ReportFailedStart(void) {
    if (starterFd < 0 || firstConsole[0] == '\0') return;
    // A starter that is gone makes the write fail, never end this process by a signal (it is about to end).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const std::string console = readConsole(firstConsole);
    std::string errors, last;
    for (size_t at = 0; at < console.size();) {
        size_t end = console.find('\n', at);
        if (end == std::string::npos) end = console.size();
        const std::string line = console.substr(at, end - at);
        if (isErrorLine(line)) errors += line + '\n';
        if (!line.empty()) last = line + '\n';
        at = end + 1;
    }
    // Without an error line the console's last line says how the region ended.
    writeAll(starterFd, errors.empty() ? last : errors);
    close(starterFd);
    starterFd = -1;
}
