// The no-echo password read. Echo is switched off only for the read and switched back before returning; the
// characters read are never traced or logged, and a line too long to accept is wiped from the buffer and,
// on a terminal, from the input queue, so no piece of it is left for the next reader.
#include "sup/os/supos_password.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void wipe(char *buffer, int32_t size) {
    explicit_bzero(buffer, static_cast<size_t>(size));
}

} // namespace

KOVA_EXPORT char *SupOS_ReadPassword(char *buffer, int32_t size, int32_t) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d)", size);
    char *result = nullptr;
    if (buffer == nullptr || size < 1) {
        errno = EINVAL;
        INFTR_EXIT_VALUE(result, 0);
        return result;
    }
    wipe(buffer, size);
    // The console is the controlling terminal; a process without one reads its standard input.
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int fd = tty >= 0 ? tty : STDIN_FILENO;
    struct termios saved;
    const bool terminal = tcgetattr(fd, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    int32_t count = 0;
    bool ended = false;
    while (count < size) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buffer[count++] = c;
        if (c == '\r' || c == '\n') {
            ended = true;
            break;
        }
    }
    if (ended && count < size) {
        buffer[count - 1] = 0;
        result = buffer;
    } else {
        wipe(buffer, size);
        if (terminal && !ended) tcflush(fd, TCIFLUSH);
    }
    if (terminal) tcsetattr(fd, TCSANOW, &saved);
    if (tty >= 0) close(tty);
    INFTR_EXIT_VALUE(result, 0);
    return result;
}
