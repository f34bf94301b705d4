// The event-log writer: error lines go to syslog with ident "KOVATS", or appended to the file that
// KOVA_EVENTLOG_FILE names (tests, and hosts without a system log). The line is passed to syslog as an
// argument of a fixed format, never as the format, since message inserts come from outside.
#include "sup/os/supos_eventlog.h"

#include "sup/os/supos_security.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr size_t kSeverityAt = 9;

void toFile(const char *path, const char *line, size_t length, uint32_t eventId) {
    char record[SUPOS_EVENTLOG_LINE_MAX + 64];
    const int n = std::snprintf(record, sizeof record, "%s[%d]: event 0x%08X: %.*s\n", SUPOS_EVENTLOG_SOURCE,
                                int(getpid()), eventId, int(length), line);
    if (n <= 0) return;
    const int fd = SupOS_open(path, O_WRONLY | O_APPEND | O_CREAT, 0660);
    if (fd < 0) return;
    // One write per record: appends of several processes do not interleave.
    ssize_t written;
    do {
        written = write(fd, record, size_t(n) < sizeof record ? size_t(n) : sizeof record - 1);
    } while (written < 0 && errno == EINTR);
    close(fd);
}

// The event type is the id's top two bits: 1 information, 2 warning, 3 error.
int priorityOf(uint32_t eventId) {
    switch (eventId >> 30) {
    case 1:
        return LOG_INFO;
    case 2:
        return LOG_WARNING;
    default:
        return LOG_ERR;
    }
}

void toSyslog(const char *line, size_t length, uint32_t eventId) {
    // openlog keeps the ident pointer: a literal lives as long as the process.
    static std::once_flag once;
    std::call_once(once, [] { openlog(SUPOS_EVENTLOG_SOURCE, LOG_PID, LOG_USER); });
    syslog(priorityOf(eventId), "event 0x%08X: %.*s", eventId, int(length), line);
}

} // namespace

KOVA_EXPORT void SupOS_WriteNTEventLog(const char *line, uint32_t, uint32_t) {
    if (line == nullptr || strnlen(line, kSeverityAt + 1) <= kSeverityAt || line[kSeverityAt] != 'E') return;
    SupOS_ReportEvent(line, SUPOS_EVENTLOG_EVENT_ID);
}

KOVA_EXPORT void SupOS_ReportEvent(const char *line, uint32_t eventId) {
    if (line == nullptr) return;
    const size_t length = strnlen(line, SUPOS_EVENTLOG_LINE_MAX);
    const char *file = std::getenv(SUPOS_EVENTLOG_FILE_VARIABLE);
    if (file != nullptr && *file != '\0')
        toFile(file, line, length, eventId);
    else
        toSyslog(line, length, eventId);
}
