// kovamon: prints the monitoring records of a region's monitoring queue file, one line per record, or as
// comma-separated values for a spreadsheet. A damaged record is reported and skipped; a truncated end of
// file ends the listing.
#include "hosts/hostfile.h"
#include "hosts/hostsay.h"
#include "inf/ev/infev_fields.h"
#include "inf/ev/infev_reader.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ctime>
#include <set>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] =
    "usage: kovamon [--csv] QUEUEFILE\n"
    "Prints each monitoring record of QUEUEFILE (the extrapartition file of the monitoring queue), one line\n"
    "each: the transaction, terminal and user ids, the task number, the start of the record's period (local\n"
    "time), the start letter, the elapsed and the processor time of the period in seconds, the record type\n"
    "letter, the task's latest abend code (\"-\" for none) and the value of every count field the record\n"
    "carries, as field-id=value.\n"
    "  --csv   one header line, then one line of comma-separated values per record: a column for each of\n"
    "          the fields above and one for each count field that a record of the file carries\n"
    "          (field_ID; empty where a record does not carry it)\n"
    "Exit codes: 0 every record read, 1 a damaged or truncated record (reported on standard error; the\n"
    "records before and after a damaged one are printed), 2 usage, 3 the file cannot be read.\n";

enum : int { EXIT_DONE = 0, EXIT_DAMAGED = 1, EXIT_USAGE = 2, EXIT_NO_FILE = 3 };

// A string field without its padding; "-" when the record has none.
std::string text(const infev::Record &r, uint32_t id) {
    // The padding goes first, because a trailing NUL would otherwise turn into a question mark
    // below. A field of nothing but padding ends up empty and is shown as "-".
    std::string s = r.Text(id);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    // Control characters and commas would break the line or add a CSV column, so "AB,1" becomes
    // "AB?1". The cast keeps bytes above 0x7F, which are negative where char is signed, from
    // counting as control characters.
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ',') c = '?';
    return s.empty() ? "-" : s;
}

// An interval field as seconds with six decimals.
std::string seconds(uint64_t us) {
    char b[32];
    // The remainder is padded to six digits, or 5000 microseconds would read as 0.5000 instead of
    // 0.005000.
    std::snprintf(b, sizeof b, "%llu.%06llu", static_cast<unsigned long long>(us / 1000000),
                  static_cast<unsigned long long>(us % 1000000));
    return b;
}
// Word 0 holds seconds and word 1 microseconds. The product is formed in 64 bits, since 5000
// seconds already exceed 32 bits as microseconds. A missing field counts as 0, so it prints as
// 0.000000 and not as "-".
uint64_t micros(const infev::Record &r, uint32_t id) {
    const infev::Entry *e = r.Field(id);
    return e == nullptr ? 0 : uint64_t(e->Word(0)) * 1000000u + e->Word(1);
}

// A timestamp field as local time, "-" when the record has none.
std::string timestamp(const infev::Record &r, uint32_t id) {
    const infev::Entry *e = r.Field(id);
    // Both words are needed, the seconds and the microseconds, so a shorter value is treated like
    // a missing one.
    if (e == nullptr || e->Value.size() < 8) return "-";
    const time_t seconds = time_t(e->Word(0));
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) return "-";
    char b[48];
    const size_t n = std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S", &local);
    // The fraction is appended where strftime stopped; the modulo keeps it to six digits whatever
    // the word holds.
    std::snprintf(b + n, sizeof b - n, ".%06u", unsigned(e->Word(1) % 1000000u));
    return b;
}

// The type sits in the upper half of the entry's Type word, and the lower half must be zero to
// match. The task number is left out because it has a fixed column of its own.
bool isCount(const infev::Entry &e) {
    return e.Type == INFEV_TYPE_COUNT << 16 && e.Id != INFEV_F_TASK_NUMBER;
}

// The fixed columns of a record, in the header's order.
std::vector<std::string> columns(const infev::Record &r) {
    const infev::Entry *task = r.Field(INFEV_F_TASK_NUMBER);
    // Both output forms use this list, and its order must stay that of kHeader. The processor time
    // is the sum of user and system time. No element is ever empty, which the printers rely on
    // when they place separators.
    return {text(r, INFEV_F_TRANID),
            text(r, INFEV_F_TERMID),
            text(r, INFEV_F_USERID),
            task == nullptr ? "-" : std::to_string(task->Word(0)),
            timestamp(r, INFEV_F_PERIOD_START),
            text(r, INFEV_F_START_LETTER),
            seconds(micros(r, INFEV_F_ELAPSED)),
            seconds(micros(r, INFEV_F_USER_CPU) + micros(r, INFEV_F_SYSTEM_CPU)),
            text(r, INFEV_F_RECORD_TYPE),
            text(r, INFEV_F_LATEST_ABEND)};
}
const char kHeader[] = "transaction,terminal,user,task,start,start_type,elapsed,cpu,record_type,abend";

void printLine(const infev::Record &r) {
    std::string line;
    for (const std::string &c : columns(r))
        line += (line.empty() ? "" : " ") + c;
    // Count fields follow in the order the record holds them, so a field with id 7 and value 3
    // adds " 7=3".
    for (const infev::Entry &e : r.Entries)
        if (isCount(e)) line += " " + std::to_string(e.Id) + "=" + std::to_string(e.Word(0));
    std::printf("%s\n", line.c_str());
}

// One row: the fixed columns, then a value for each of counts (empty where the record has none).
void printRow(const infev::Record &r, const std::set<uint32_t> &counts) {
    std::string line;
    for (const std::string &c : columns(r))
        line += (line.empty() ? "" : ",") + c;
    // The set runs in ascending id order, the same order main uses for the header. The comma is
    // written even without a value, so columns stay aligned: with counts 5 and 9, a record
    // carrying just 9=4 ends in ",,4".
    for (const uint32_t id : counts) {
        line += ",";
        for (const infev::Entry &e : r.Entries)
            if (e.Id == id && isCount(e)) {
                line += std::to_string(e.Word(0));
                break;
            }
    }
    std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char **argv) {
    bool csv = false;
    const char *path = nullptr;
    // A result of 0 or more is an exit code that ends the run here; a negative one means the
    // arguments are in csv and path.
    if (const int rc = kovaFileArgs(argc, argv, "--csv", kUsage, &csv, &path); rc >= 0) return rc;
    std::string file;
    if (!kovaReadFile(path, &file)) {
        kovaSay(stderr, kova::msg::QMV050256E, 1, path, std::strerror(errno));
        return EXIT_NO_FILE;
    }
    // The rows of a spreadsheet need every record's count fields first: the records are read, then printed.
    int rc = EXIT_DONE;
    size_t at = 0;
    infev::Record r;
    std::string why;
    std::vector<infev::Record> records;
    std::set<uint32_t> counts;
    // The position in at carries over from call to call. Plain lines are printed as they are read,
    // while CSV records are copied, because r is filled again by the next call.
    for (;;) {
        const infev::Read got = infev::NextRecord(file, &at, &r, &why);
        if (got == infev::Read::End) break;
        if (got == infev::Read::Record) {
            if (!csv) {
                printLine(r);
                continue;
            }
            for (const infev::Entry &e : r.Entries)
                if (isCount(e)) counts.insert(e.Id);
            records.push_back(r);
            continue;
        }
        // Set for either kind of damage and never reset, so later good records do not hide it from
        // the exit code. Truncation ends the loop, whereas a damaged record is reported by its own
        // offset and reading goes on.
        rc = EXIT_DAMAGED;
        if (got == infev::Read::Truncated) {
            kovaSay(stderr, kova::msg::QMV050258E, 2, path, static_cast<unsigned>(at), why.c_str());
            break;
        }
        kovaSay(stderr, kova::msg::QMV050257E, 3, path, static_cast<unsigned>(r.Offset), why.c_str());
    }
    // The header comes out even when no record was read; it then has just the fixed columns.
    if (csv) {
        std::string header = kHeader;
        for (const uint32_t id : counts)
            header += ",field_" + std::to_string(id);
        std::printf("%s\n", header.c_str());
        for (const infev::Record &each : records)
            printRow(each, counts);
    }
    std::fflush(stdout);
    return rc;
}
