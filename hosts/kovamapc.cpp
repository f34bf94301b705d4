// kovamapc: compiles a map-set source (doc/maps.md) into the map-set image a region loads and a C header of
// its symbolic maps. A fault in the source is reported with its line and column and nothing is written;
// each output is written whole under a temporary name and renamed, so a failed run leaves no half file.
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "ter/bm/terbm_mapc.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kUsage[] =
    "usage: kovamapc SOURCE IMAGE [HEADER]\n"
    "  compiles the map-set source SOURCE into the map-set image IMAGE, which a region loads as a\n"
    "  program of type map, and, when HEADER is given, a C header of the symbolic maps\n"
    "Exit codes: 0 compiled, 1 the source has a fault (its line and column are reported; nothing\n"
    "is written), 2 usage, 3 the source cannot be read, 4 an output cannot be written.\n";
enum : int { EXIT_DONE = 0, EXIT_FAULT = 1, EXIT_USAGE = 2, EXIT_UNREADABLE = 3, EXIT_UNWRITABLE = 4 };

// Writes bytes to path through a new file beside it (owner read/write, group read), renamed over path.
bool writeWhole(const std::string &path, const std::string &bytes) {
    const std::string temp = path + ".kovamapc." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    int error = done == bytes.size() ? 0 : errno != 0 ? errno : EIO;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv) {
    const char *args[3] = {nullptr, nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return EXIT_DONE;
        }
        if (argv[i][0] == '-' || argv[i][0] == 0 || count == 3) {
            kovaSayUnknown(argv[0], argv[i]);
            std::fputs(kUsage, stderr);
            return EXIT_USAGE;
        }
        args[count++] = argv[i];
    }
    if (count < 2) {
        std::fputs(kUsage, stderr);
        return EXIT_USAGE;
    }
    std::string source;
    errno = 0;
    if (!kovaReadFile(args[0], &source)) {
        kovaSay(stderr, kova::msg::QMV062061E, 1, args[0], int(errno));
        return EXIT_UNREADABLE;
    }
    std::string image, header;
    TerBM_MapFault fault{};
    const char *base = std::strrchr(args[0], '/');
    if (!TerBM_CompileMapSet(source.data(), source.size(), base != nullptr ? base + 1 : args[0], &image,
                             args[2] != nullptr ? &header : nullptr, &fault)) {
        kovaSay(stderr, kova::msg::QMV062060E, 2, args[0], int(fault.Line), int(fault.Column),
                fault.Text.c_str());
        return EXIT_FAULT;
    }
    for (int k = 1; k < count; ++k) {
        errno = 0;
        if (!writeWhole(args[k], k == 1 ? image : header)) {
            kovaSay(stderr, kova::msg::QMV062062E, 3, args[k], int(errno));
            return EXIT_UNWRITABLE;
        }
    }
    return EXIT_DONE;
}
