// kovadump: lists a dump file as readable records, or counts its records by id. A damaged or cut file is
// listed up to the damage, and the tool says where it stopped.
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "inf/du/infdu_read.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kUsage[] =
    "usage: kovadump [--summary | --counts] FILE\n"
    "  Lists the records of the dump file FILE, one line each: its offset in the file (hexadecimal), its\n"
    "  number from 1, its record id and name, its data length and the address the data had. The fields of\n"
    "  the records whose layout is known follow it decoded (the EIB field by field, the abend record), the\n"
    "  data of the others as hexadecimal with the characters beside it. The address is the low 32 bits of\n"
    "  the data's address: exact for region and task storage, cut for a stack's or a loaded module's data.\n"
    "  --summary  a transaction dump's few lines instead: abend code, program, transaction, terminal, user,\n"
    "             task number and its start, the time of the dump, the last command (EIBFN), its resource\n"
    "             and its EIBRESP; \"-\" for what the file does not hold\n"
    "  --counts   one line per record id instead: its name, how many records and how many data bytes\n"
    "Exit codes: 0 the whole file was read, 1 the file is damaged or cut (the records before the damage are\n"
    "listed, and where it stopped is written to standard error), 2 usage, 3 the file cannot be read.\n";

enum : int { EXIT_WHOLE = 0, EXIT_DAMAGED = 1, EXIT_USAGE = 2, EXIT_UNREADABLE = 3 };

} // namespace

int main(int argc, char **argv) {
    int mode = -1;
    const char *path = nullptr;
    if (const int rc = kovaFileArgs(argc, argv, {"--summary", "--counts"}, kUsage, &mode, &path); rc >= 0)
        return rc;
    std::string bytes;
    if (!kovaReadFile(path, &bytes)) {
        const int error = errno;
        kovaSay(stderr, kova::msg::QMV052040E, 1, path, error, std::strerror(error));
        return EXIT_UNREADABLE;
    }
    const InfDU_ListResult r =
        InfDU_ListDump(stdout, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                       mode == 0   ? INFDU_LIST_SUMMARY
                       : mode == 1 ? INFDU_LIST_COUNTS
                                   : INFDU_LIST_RECORDS);
    std::fflush(stdout);
    char stop[24]; // as the listing shows offsets
    std::snprintf(stop, sizeof stop, "0x%08llX", static_cast<unsigned long long>(r.Stop));
    switch (r.Why) {
    case INFDU_LIST_WHOLE:
        return EXIT_WHOLE;
    case INFDU_LIST_SHORT_HEADER:
        kovaSay(stderr, kova::msg::QMV052041E, 2, path, stop);
        break;
    case INFDU_LIST_SHORT_DATA:
        kovaSay(stderr, kova::msg::QMV052042E, 3, path, stop);
        break;
    case INFDU_LIST_BAD_HEADER:
        kovaSay(stderr, kova::msg::QMV052043E, 4, path, stop);
        break;
    default:
        kovaSay(stderr, kova::msg::QMV052044W, 5, path);
        break;
    }
    return EXIT_DAMAGED;
}
