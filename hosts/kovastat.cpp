// kovastat: prints a region's statistics file, each production with its kind and times and each record with
// the catalogue's titles and labels, or with --csv one row per item for a spreadsheet. A file that ends in
// an incomplete record (a production cut short) is printed up to it.
#include "inf/st/infst.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: kovastat [--csv] FILE\n"
    "  prints the statistics file FILE: each production (its kind, start and end time) and\n"
    "  each record with its title, resource name and items as label = value\n"
    "  --csv   one row per item: production,type,title,name,item,label,value\n"
    "Exit codes: 0 done, 1 the file ends in an incomplete record (what comes before it is\n"
    "printed), 2 usage, 3 the file cannot be read.\n";

enum : int { EXIT_DONE = 0, EXIT_DAMAGED = 1, EXIT_USAGE = 2, EXIT_UNREADABLE = 3 };

enum : uint32_t {
    MSG_UNREADABLE = 0x0CC05019u,
    MSG_INCOMPLETE = 0x0CC0601Eu,
};

constexpr size_t MAX_FILE = size_t(1) << 30;

// One line in the console's format, to standard error.
void say(uint32_t id, uint32_t msn, ...) {
    char line[2048];
    uint32_t size = sizeof line;
    va_list inserts;
    va_start(inserts, msn);
    SupER_FormatMessageVar(line, &size, SUPER_FORMAT_WHOLE, SUPER_SYSTEM_LOG, id, msn, inserts);
    va_end(inserts);
    std::fprintf(stderr, "%s\n", line);
}

// The whole file, or false with errno.
bool readWhole(const char *path, std::string *out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > MAX_FILE) {
        const int err = !S_ISREG(st.st_mode) ? EINVAL : EFBIG;
        close(fd);
        errno = err;
        return false;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return false;
        }
        if (n == 0) break;
        if (out->size() + size_t(n) > MAX_FILE) {
            close(fd);
            errno = EFBIG;
            return false;
        }
        out->append(chunk, size_t(n));
    }
    close(fd);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    bool csv = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
        if (std::strcmp(argv[i], "--csv") == 0 && !csv) {
            csv = true;
        } else if (argv[i][0] != '-' && path == nullptr) {
            path = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
    }
    if (path == nullptr) {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    std::string bytes;
    errno = 0;
    if (!readWhole(path, &bytes)) {
        say(MSG_UNREADABLE, 1, path, int(errno));
        return EXIT_UNREADABLE;
    }
    size_t bad = 0;
    const int32_t rc = InfST_PrintFile(stdout, bytes.data(), bytes.size(), csv ? 1 : 0, &bad);
    std::fflush(stdout);
    if (rc != 0) {
        say(MSG_INCOMPLETE, 2, path, int(bad));
        return EXIT_DAMAGED;
    }
    return EXIT_DONE;
}
