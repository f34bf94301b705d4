// Reading /proc/self: status-style fields and the mapping that holds an address. The maps file can be long,
// so it is scanned in chunks with a small state machine rather than read whole.
#include "sup/os/src/supos_procfs.h"

#include "sup/os/supos_sysinfo.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace supos_proc {

namespace {

// Reads up to size - 1 bytes of an open small file from its start and terminates them; the length read. A
// read that returns less than it asked for reached the end: a kernel file gives its whole text to one read
// that has room for it, so no second read is made to see the end.
ssize_t readFromStart(int fd, char *buffer, size_t size) {
    size_t used = 0;
    while (used < size - 1) {
        const size_t asked = size - 1 - used;
        const ssize_t n = pread(fd, buffer + used, asked, off_t(used));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < asked) break;
    }
    buffer[used] = 0;
    return static_cast<ssize_t>(used);
}

// Reads up to size - 1 bytes of a small file and terminates them; the length read, or -1.
ssize_t readSmallFile(const char *path, char *buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t used = readFromStart(fd, buffer, size);
    close(fd);
    return used;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The number in base after the blanks at text, as strtoull reads these files' values but without its locale
// and sign rules: false when no digit follows. A value past 64 bits stays at the largest.
bool number(const char *text, int base, uint64_t *value) {
    while (*text == ' ' || *text == '\t')
        ++text;
    uint64_t v = 0;
    bool any = false;
    for (int d; (d = hexDigit(*text)) >= 0 && d < base; ++text) {
        any = true;
        if (__builtin_mul_overflow(v, uint64_t(base), &v) || __builtin_add_overflow(v, uint64_t(d), &v))
            v = UINT64_MAX;
    }
    if (any) *value = v;
    return any;
}

// The scan ends once every field is found (the io file's two call counts are its third and fourth lines),
// and a line whose first character starts no field still wanted is passed over without a compare.
void parseFields(const char *text, const char *const *fields, size_t count, int base, uint64_t *values,
                 bool *found) {
    size_t wanted = 0;
    for (size_t i = 0; i < count; ++i)
        if (!found[i]) ++wanted;
    for (const char *line = text; *line != 0 && wanted != 0;) {
        for (size_t i = 0; i < count; ++i) {
            if (found[i] || line[0] != fields[i][0]) continue;
            const size_t fieldLength = std::strlen(fields[i]);
            if (std::strncmp(line, fields[i], fieldLength) != 0 || line[fieldLength] != ':') continue;
            if (number(line + fieldLength + 1, base, &values[i])) {
                found[i] = true;
                --wanted;
            }
        }
        const char *next = std::strchr(line, '\n');
        if (next == nullptr) break;
        line = next + 1;
    }
}

} // namespace

bool readFields(const char *path, const char *const *fields, size_t count, int base, uint64_t *values,
                bool *found) {
    char text[8192];
    for (size_t i = 0; i < count; ++i)
        found[i] = false;
    if (readSmallFile(path, text, sizeof text) < 0) return false;
    parseFields(text, fields, count, base, values, found);
    return true;
}

bool readOwnIOFields(const char *const *fields, size_t count, uint64_t *values, bool *found) {
    // The descriptor is kept with the process id it was opened in: a child made by fork opens its own.
    static std::atomic<uint64_t> kept{0}; // pid << 32 | fd + 1
    for (size_t i = 0; i < count; ++i)
        found[i] = false;
    const uint32_t pid = SupOS_ProcessId();
    uint64_t k = kept.load(std::memory_order_acquire);
    if (k == 0 || uint32_t(k >> 32) != pid) {
        const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const uint64_t mine = (uint64_t(pid) << 32) | uint32_t(fd + 1);
        if (kept.compare_exchange_strong(k, mine, std::memory_order_acq_rel)) {
            // A descriptor of the parent's, inherited through a fork, goes.
            if (k != 0) close(int(uint32_t(k)) - 1);
            k = mine;
        } else {
            close(fd);
            if (uint32_t(k >> 32) != pid) return false; // another thread raced a fork: read next time
        }
    }
    char text[1024];
    // A descriptor that no longer reads the io file (closed and its number reused) is forgotten, not closed.
    if (readFromStart(int(uint32_t(k)) - 1, text, sizeof text) <= 0 || std::strncmp(text, "rchar:", 6) != 0) {
        kept.compare_exchange_strong(k, 0, std::memory_order_acq_rel);
        return false;
    }
    parseFields(text, fields, count, 10, values, found);
    return true;
}

bool readField(const char *path, const char *field, int base, uint64_t *value) {
    bool found = false;
    return readFields(path, &field, 1, base, value, &found) && found;
}

bool mappingOf(uintptr_t address, uintptr_t *start, uintptr_t *end) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Each line begins "start-end "; the rest of the line is skipped.
    enum { Start, End, Skip } state = Start;
    uintptr_t low = 0, high = 0;
    bool found = false;
    char chunk[4096];
    while (!found) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                state = Start;
                low = high = 0;
                continue;
            }
            const int digit = hexDigit(c);
            if (state == Start) {
                if (digit >= 0)
                    low = (low << 4) | static_cast<uintptr_t>(digit);
                else
                    state = (c == '-') ? End : Skip;
            } else if (state == End) {
                if (digit >= 0) {
                    high = (high << 4) | static_cast<uintptr_t>(digit);
                } else {
                    state = Skip;
                    if (address >= low && address < high) found = true;
                }
            }
        }
    }
    close(fd);
    if (found) {
        *start = low;
        *end = high;
    }
    return found;
}

bool hasEnded(uint32_t id) {
    char path[48], text[256];
    std::snprintf(path, sizeof path, "/proc/%u/stat", id);
    if (readSmallFile(path, text, sizeof text) <= 0) return false;
    // "id (name) S ...": the name may hold blanks and parentheses, the state follows the last ')'.
    const char *end = std::strrchr(text, ')');
    return end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

} // namespace supos_proc
