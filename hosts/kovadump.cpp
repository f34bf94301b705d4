// kovadump: lists a dump file as readable records, or counts its records by id. A damaged or cut file is
// listed up to the damage, and the tool says where it stopped.
#include "inf/du/infdu_read.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovadump [--summary] FILE\n"
    "  Lists the records of the dump file FILE, one line each: its offset in the file (hexadecimal), its\n"
    "  number from 1, its record id and name, its data length and the address the data had. The fields of\n"
    "  the records whose layout is known follow it decoded, the data of the others as hexadecimal with the\n"
    "  characters beside it. The address is the low 32 bits of the data's address: exact for region and\n"
    "  task storage, cut for a stack's or a loaded module's data.\n"
    "  --summary  one line per record id instead: its name, how many records and how many data bytes\n"
    "Exit codes: 0 the whole file was read, 1 the file is damaged or cut (the records before the damage are\n"
    "listed, and where it stopped is written to standard error), 2 usage, 3 the file cannot be read.\n";

enum : int { EXIT_WHOLE = 0, EXIT_DAMAGED = 1, EXIT_USAGE = 2, EXIT_UNREADABLE = 3 };

enum : uint32_t {
    MSG_UNREADABLE = 0x0D0280A1u,
    MSG_SHORT_HEADER = 0x0D0290A5u,
    MSG_SHORT_DATA = 0x0D02A0A9u,
    MSG_BAD_HEADER = 0x0D02B0ADu,
    MSG_NO_START = 0x0D02C0B2u,
};

// One line in the console's format on standard error.
template <class... Inserts> void say(uint32_t id, uint32_t msn, Inserts... inserts) {
    char line[2048];
    uint32_t size = sizeof line;
    SupER_FormatMessage(line, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, inserts...);
    std::fprintf(stderr, "%s\n", line);
}

// The file's bytes, or false with errno set.
bool readAll(const char *path, std::vector<uint8_t> &bytes) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    if (error != 0) {
        close(fd);
        errno = error;
        return false;
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            close(fd);
            errno = error;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool summary = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return EXIT_WHOLE;
        }
        if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
        } else if (argv[i][0] == '-' || path != nullptr) {
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    std::vector<uint8_t> bytes;
    if (!readAll(path, bytes)) {
        const int error = errno;
        say(MSG_UNREADABLE, 1, path, error, std::strerror(error));
        return EXIT_UNREADABLE;
    }
    const InfDU_ListResult r = InfDU_ListDump(stdout, bytes.data(), bytes.size(), summary ? 1 : 0);
    std::fflush(stdout);
    char stop[24]; // as the listing shows offsets
    std::snprintf(stop, sizeof stop, "0x%08llX", static_cast<unsigned long long>(r.Stop));
    switch (r.Why) {
    case INFDU_LIST_WHOLE:
        return EXIT_WHOLE;
    case INFDU_LIST_SHORT_HEADER:
        say(MSG_SHORT_HEADER, 2, path, stop);
        break;
    case INFDU_LIST_SHORT_DATA:
        say(MSG_SHORT_DATA, 3, path, stop);
        break;
    case INFDU_LIST_BAD_HEADER:
        say(MSG_BAD_HEADER, 4, path, stop);
        break;
    default:
        say(MSG_NO_START, 5, path);
        break;
    }
    return EXIT_DAMAGED;
}
