// kovamon: prints the monitoring records of a region's monitoring queue file, one line per record, or as
// comma-separated values for a spreadsheet. A damaged record is reported and skipped; a truncated end of
// file ends the listing.
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "inf/ev/infev_fields.h"
#include "inf/ev/infev_reader.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: kovamon [--csv] QUEUEFILE\n"
    "Prints each monitoring record of QUEUEFILE (the extrapartition file of the monitoring queue): the\n"
    "transaction, terminal and user ids, the start letter, the elapsed and the processor time of the "
    "record's\n"
    "period in seconds, the record type letter and the value of every count field the record carries, as\n"
    "field-id=value.\n"
    "  --csv   one header line, then one line of comma-separated values per record\n"
    "Exit codes: 0 every record read, 1 a damaged or truncated record (reported on standard error; the\n"
    "records before and after a damaged one are printed), 2 usage, 3 the file cannot be read.\n";

enum : int { EXIT_DONE = 0, EXIT_DAMAGED = 1, EXIT_USAGE = 2, EXIT_NO_FILE = 3 };
enum : uint32_t {
    MSG_NO_FILE = 0x0C840401u,
    MSG_DAMAGED = 0x0C841405u,
    MSG_TRUNCATED = 0x0C842409u,
};

// A string field without its padding; "-" when the record has none.
std::string text(const infev::Record &r, uint32_t id) {
    std::string s = r.Text(id);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ',') c = '?';
    return s.empty() ? "-" : s;
}

// An interval field as seconds with six decimals.
std::string seconds(uint64_t us) {
    char b[32];
    std::snprintf(b, sizeof b, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return b;
}
uint64_t micros(const infev::Record &r, uint32_t id) {
    const infev::Entry *e = r.Field(id);
    return e == nullptr ? 0 : uint64_t(e->Word(0)) * 1000000u + e->Word(1);
}

void print(const infev::Record &r, bool csv) {
    const std::string cols[] = {text(r, INFEV_F_TRANID),
                                text(r, INFEV_F_TERMID),
                                text(r, INFEV_F_USERID),
                                text(r, INFEV_F_START_LETTER),
                                seconds(micros(r, INFEV_F_ELAPSED)),
                                seconds(micros(r, INFEV_F_USER_CPU) + micros(r, INFEV_F_SYSTEM_CPU)),
                                text(r, INFEV_F_RECORD_TYPE)};
    std::string line;
    for (const std::string &c : cols)
        line += (line.empty() ? "" : (csv ? "," : " ")) + c;
    std::string counts;
    for (const infev::Entry &e : r.Entries) {
        if (e.Type != INFEV_TYPE_COUNT << 16) continue;
        counts += (counts.empty() ? "" : (csv ? ";" : " ")) + std::to_string(e.Id) + "=" +
                  std::to_string(e.Word(0));
    }
    line += (csv ? "," : " ") + counts;
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char **argv) {
    bool csv = false;
    const char *path = nullptr;
    if (const int rc = kovaFileArgs(argc, argv, "--csv", kUsage, &csv, &path); rc >= 0) return rc;
    std::string file;
    if (!kovaReadFile(path, &file)) {
        kovaSay(stderr, MSG_NO_FILE, 1, path, std::strerror(errno));
        return EXIT_NO_FILE;
    }
    if (csv) std::printf("transaction,terminal,user,start,elapsed,cpu,type,counts\n");
    int rc = EXIT_DONE;
    size_t at = 0;
    infev::Record r;
    std::string why;
    for (;;) {
        const infev::Read got = infev::NextRecord(file, &at, &r, &why);
        if (got == infev::Read::End) break;
        if (got == infev::Read::Record) {
            print(r, csv);
            continue;
        }
        rc = EXIT_DAMAGED;
        if (got == infev::Read::Truncated) {
            kovaSay(stderr, MSG_TRUNCATED, 2, path, static_cast<unsigned>(at), why.c_str());
            break;
        }
        kovaSay(stderr, MSG_DAMAGED, 3, path, static_cast<unsigned>(r.Offset), why.c_str());
    }
    std::fflush(stdout);
    return rc;
}
