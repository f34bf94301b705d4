// kovacnv: writes a conversion template file from its table (the table's form: cnvwrite.h).
//   kovacnv [-f] TABLE OUTPUT
// The output is made new, owner read-write and group read (-f replaces an existing file first); the region
// uses it only as its user's own file that others cannot write.
#include "pin/cv/tool/cnvwrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: kovacnv [-f] TABLE OUTPUT\n";
const char kHelp[] =
    "Writes the conversion template file OUTPUT from the table TABLE (doc/conversion-templates.md gives its\n"
    "form). OUTPUT is made new, owner read-write and group read; -f replaces an existing file first.\n"
    "Exit codes: 0 written; 1 the table cannot be read or has a fault, or OUTPUT cannot be made or written;\n"
    "2 usage error.\n";

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    bool replace = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "-f") == 0) {
        replace = true;
        first = 2;
    }
    for (int i = first; i < argc; ++i)
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "kovacnv: unknown option %.64s (kovacnv --help)\n", argv[i]);
            std::fputs(kUsage, stderr);
            return 2;
        }
    if (argc - first != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::ifstream in(argv[first]);
    if (!in) {
        std::fprintf(stderr, "kovacnv: %s cannot be read\n", argv[first]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pincvtool::Table t;
    std::string error;
    if (!pincvtool::parse(text, t, error)) {
        std::fprintf(stderr, "kovacnv: %s: %s\n", argv[first], error.c_str());
        return 1;
    }
    const std::vector<uint8_t> file = pincvtool::build(t);
    const char *out = argv[first + 1];
    if (replace && unlink(out) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "kovacnv: %s cannot be replaced: %s\n", out, std::strerror(errno));
        return 1;
    }
    const int fd = open(out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        std::fprintf(stderr, "kovacnv: %s cannot be made: %s\n", out, std::strerror(errno));
        return 1;
    }
    size_t done = 0;
    while (done < file.size()) {
        const ssize_t n = write(fd, file.data() + done, file.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "kovacnv: %s cannot be written: %s\n", out, std::strerror(errno));
            close(fd);
            unlink(out);
            return 1;
        }
        done += size_t(n);
    }
    if (close(fd) != 0) {
        std::fprintf(stderr, "kovacnv: %s cannot be written: %s\n", out, std::strerror(errno));
        return 1;
    }
    return 0;
}
