// The console mutex as a thread holds it, the dump-wait mark, the pieces of a line every logged and
// service line begins with, and the write of a whole line. A thread keeps count of its holds of the console
// mutex: the region mutex is not recursive, and the writers of the console call code that may write a service
// line.
#include "sup/er/src/super_int.h"

#include "base/procwords.h"
#include "inf/du/infdu.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"
#include "sup/os/supos_clock.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/uio.h>
#include <unistd.h>

namespace super {
namespace {

thread_local int consoleDepth = 0;

void *markValue() {
    return reinterpret_cast<void *>(uintptr_t(INFDU_DUMP_WAIT_MARK));
}

} // namespace

DumpWaitMark::DumpWaitMark() {
    const uint32_t slot = InfDU_DumpWaitSlot();
    if (slot == 0xFFFFFFFFu || drav_ThreadGetData(slot) == markValue()) return;
    set_ = drav_ThreadSetData(slot, markValue(), 0) == DRAV_OK;
}

DumpWaitMark::~DumpWaitMark() {
    if (set_) drav_ThreadSetData(InfDU_DumpWaitSlot(), nullptr, 0);
}

bool consoleMutexUsable() {
    return ConCO_RCAptr != nullptr && ConCO_RegionMemoryAttached() &&
           SUPPR_MUTEX_TYPE_VALUE(&ConCO_RCAptr->Error.ConsoleMutex) == SUPPR_MUTEXTYPE_NONCRUCIAL;
}

ConsoleLock::ConsoleLock() {
    if (consoleDepth > 0) {
        ++consoleDepth;
        taken_ = true;
        return;
    }
    if (!consoleMutexUsable()) return;
    SupPR_MutexLockFP(&ConCO_RCAptr->Error.ConsoleMutex);
    consoleDepth = 1;
    taken_ = true;
}

ConsoleLock::~ConsoleLock() {
    if (!taken_) return;
    if (--consoleDepth == 0) SupPR_MutexUnlockFP(&ConCO_RCAptr->Error.ConsoleMutex);
}

size_t timeStamp(char *out, size_t room) {
    uint32_t seconds = 0, nanoseconds = 0;
    SupOS_ClockTimeNs(&seconds, &nanoseconds);
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    localtime_r(&t, &local);
    size_t n = std::strftime(out, room, "%m/%d/%y %H:%M:%S", &local);
    const int m = std::snprintf(out + n, room - n, ".%.9d", static_cast<int>(nanoseconds));
    if (m > 0) n += static_cast<size_t>(m) < room - n ? static_cast<size_t>(m) : room - n - 1;
    return n;
}

const char *regionName() {
    const char *name = SupPR_GetNames(SUPPR_NAME_REGION);
    return name != nullptr ? name : "";
}

bool writeAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void writeStderrLine(const char *line) {
    char newline = '\n';
    iovec parts[2] = {{const_cast<char *>(line), strlen(line)}, {&newline, 1}};
    ssize_t n;
    do {
        n = writev(STDERR_FILENO, parts, 2);
    } while (n < 0 && errno == EINTR);
    // A short write (a full disk) leaves the rest: the console is best effort from here on.
}

} // namespace super

KOVA_EXPORT void SupER_WriteLine(const char *line) {
    if (line == nullptr) return;
    const size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n')
        super::writeAll(STDERR_FILENO, line, length);
    else
        super::writeStderrLine(line);
}
