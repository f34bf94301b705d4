// The event-log form of a catalogue message for processes outside a region: the line is built here and
// handed to the event-log writer with the event id of its severity.
#include "sup/os/supos_ntlog.h"

#include "sup/er/super.h"
#include "sup/os/supos_eventlog.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kSeverityAt = 9;

// The second "."-separated token of source, empty when there is none.
std::string regionOf(const char *source) {
    const char *dot = source != nullptr ? std::strchr(source, '.') : nullptr;
    if (dot == nullptr) return {};
    const char *end = std::strchr(dot + 1, '.');
    return end != nullptr ? std::string(dot + 1, end) : std::string(dot + 1);
}

uint32_t eventIdOf(const char *line, uint32_t length) {
    const char letter = length > kSeverityAt ? line[kSeverityAt] : 'E';
    if (letter == 'I') return SUPOS_EVENTLOG_INFO_ID;
    if (letter == 'W') return SUPOS_EVENTLOG_WARNING_ID;
    return SUPOS_EVENTLOG_EVENT_ID;
}

} // namespace

KOVA_EXPORT uint32_t SupOS_NTFormatMessage(const char *region, const char *message, uint32_t length,
                                           char *output, uint32_t *size) {
    if (output == nullptr || size == nullptr || *size < 64) {
        if (size != nullptr) *size = 0;
        if (output != nullptr) output[0] = 0;
        return 0;
    }
    const uint32_t capacity = *size;
    if (message == nullptr) length = 0;
    uint32_t at = 0, from = 0;
    // The header takes at most 19 + 9 + 9 + 5 + 2 bytes after the id part: keep that room.
    const uint32_t idRoom = capacity > 48 ? capacity - 48 : 0;
    while (from < length && message[from] != ':' && message[from] != 0 && at < idRoom)
        output[at++] = message[from++];
    output[at++] = ' ';
    const time_t now = time(nullptr);
    tm local;
    char date[20];
    size_t dateLength = localtime_r(&now, &local) != nullptr ? strftime(date, sizeof date, "%x", &local) : 0;
    if (dateLength == 0) {
        // No date from the system: the field keeps its usual width.
        std::memset(date, ' ', 8);
        dateLength = 8;
    }
    std::memcpy(output + at, date, dateLength);
    at += uint32_t(dateLength);
    at += uint32_t(std::snprintf(output + at, capacity - at, " %02d:%02d:%02d %-8.8s     ", local.tm_hour,
                                 local.tm_min, local.tm_sec, region != nullptr ? region : ""));
    *size = at;
    while (from < length && message[from] != 0 && at + 2 < capacity)
        output[at++] = message[from++];
    output[at] = 0;
    return at;
}

KOVA_EXPORT void SupOS_NTLog(const char *source, int32_t echo, uint32_t id, uint32_t probe, ...) {
    char message[SUPOS_NTLOG_BUFFER];
    uint32_t room = sizeof message - 1;
    va_list inserts;
    va_start(inserts, probe);
    const uint32_t status = SupER_IGetMessage(message, &room, SUPER_END_USER, SUPER_END_USER,
                                              SUPER_FORMAT_WHOLE, id, probe, inserts);
    va_end(inserts);
    if (status == SUPER_RC_CATALOG_REOPEN) return;
    const std::string region = regionOf(source);
    char line[SUPOS_NTLOG_BUFFER];
    uint32_t size = sizeof line;
    const uint32_t length = SupOS_NTFormatMessage(region.c_str(), message, room, line, &size);
    SupOS_ReportEvent(line, eventIdOf(line, length));
    if (echo != 0) {
        line[length] = '\n';
        ssize_t written;
        do {
            written = write(2, line, length + 1);
        } while (written < 0 && errno == EINTR);
    }
}
