// kovastat: prints a region's statistics file, each production with its kind and times and each record with
// the catalogue's titles and labels, or with --csv one row per item for a spreadsheet. A file that ends in
// an incomplete record (a production cut short) is printed up to it.
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "inf/st/infst.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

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

} // namespace

int main(int argc, char **argv) {
    bool csv = false;
    const char *path = nullptr;
    if (const int rc = kovaFileArgs(argc, argv, "--csv", kUsage, &csv, &path); rc >= 0) return rc;
    std::string bytes;
    errno = 0;
    if (!kovaReadFile(path, &bytes)) {
        kovaSay(stderr, kova::msg::QMV051006E, 1, path, int(errno));
        return EXIT_UNREADABLE;
    }
    size_t bad = 0;
    const int32_t rc = InfST_PrintFile(stdout, bytes.data(), bytes.size(), csv ? 1 : 0, &bad);
    std::fflush(stdout);
    if (rc != 0) {
        kovaSay(stderr, kova::msg::QMV051007W, 2, path, int(bad));
        return EXIT_DAMAGED;
    }
    return EXIT_DONE;
}
