// kovalog: prints a recovery log read-only (its control record, its restart record and every record from
// its tail, data in hexadecimal), for tests and for a user looking at a region's log directory. It opens
// the log through the log manager in read-only mode, outside any region, and changes no file.
#include "dam/jo/damjo_log.h"
#include "hosts/hostsay.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Both halves are zero-padded to eight hex digits, so LSNs line up and sort as text: extent 1 with
// offset 0x2a0 prints as 00000001.000002a0. The leading blank lets several calls share one line,
// which the caller ends.
void printLsn(const char *label, DamJO_LSN lsn) {
    std::printf(" %s %08" PRIx32 ".%08" PRIx32, label, lsn.Extent, lsn.Offset);
}

// The length is the one the log manager reported for this read, not data.size(): the buffer stays
// an extent long and may still hold the bytes of an earlier, longer record past that point.
void printHex(const std::vector<unsigned char> &data, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        std::printf("%02x", data[i]);
}

const char kUsage[] = "usage: kovalog DIRECTORY LOGNAME\n"
                      "prints the log LOGNAME of the log directory DIRECTORY read-only: its control record,\n"
                      "its restart record and its records from the tail, one a line:\n"
                      "  LSN type TYPE length LENGTH DATA-IN-HEX\n"
                      "Exit codes: 0 printed, 1 the log cannot be opened or read, 2 usage error.\n";

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 3 || argv[1][0] == '-') {
        if (argc > 1 && argv[1][0] == '-') kovaSayUnknown(argv[0], argv[1]);
        std::fputs(kUsage, stderr);
        return 2;
    }
    uint32_t rc = DamJO_LogInit(0, 1, argv[1]);
    if (rc != 0) {
        kovaSay(stderr, kova::msg::QMV010987E, 1, kovaShownPath(argv[1]).c_str(),
                DamJO_LogStatusToString(rc));
        return 1;
    }
    DamJO_LogHandle log = nullptr;
    int32_t created = 0;
    rc = DamJO_LogOpen(argv[2], nullptr, &created, &log);
    if (rc != 0) {
        kovaSay(stderr, kova::msg::QMV010988E, 2, kovaShown(argv[2]).c_str(), DamJO_LogStatusToString(rc));
        return 1;
    }
    std::printf("control");
    printLsn("last", log->Control.LastLSN);
    printLsn("tail", log->Control.TailLSN);
    printLsn("next", log->Control.NextLSN);
    std::printf("\n");
    // One buffer serves the restart record and then each log record in turn, so its contents must
    // be printed before the next read.
    std::vector<unsigned char> data(DAMJO_EXTENT_SIZE);
    uint32_t length = 0;
    rc = DamJO_LogReadRestart(log, data.data(), uint32_t(data.size()), &length);
    // A log without a restart record is a normal case: it prints no restart line and no message,
    // and the listing goes on.
    if (rc == 0) {
        std::printf("restart length %" PRIu32 " ", length);
        printHex(data, length);
        std::printf("\n");
    } else if (rc != DAMJO_LOG_NO_RESTART) {
        kovaSay(stderr, kova::msg::QMV010989E, 3, kovaShown(argv[2]).c_str(), DamJO_LogStatusToString(rc));
    }
    DamJO_LogCursor *cursor = nullptr;
    rc = DamJO_LogOpenCursor(log, DAMJO_LSN_TAIL, DAMJO_LSN_LAST, &cursor);
    uint32_t count = 0;
    // The open and the reads share rc, so a cursor that failed to open skips the loop, and
    // afterwards rc tells why the listing ended.
    while (rc == 0) {
        uint32_t type = 0;
        DamJO_LSN lsn = {0, 0};
        rc = DamJO_LogReadCursor(cursor, data.data(), uint32_t(data.size()), &length, &type, &lsn);
        if (rc != 0) break;
        std::printf("%08" PRIx32 ".%08" PRIx32 " type %" PRIu32 " length %" PRIu32 " ", lsn.Extent,
                    lsn.Offset, type, length);
        printHex(data, length);
        std::printf("\n");
        ++count;
    }
    if (cursor != nullptr) DamJO_LogCloseCursor(cursor);
    DamJO_LogClose(log);
    std::printf("records %" PRIu32 "\n", count);
    // Reaching the end of the cursor is the one good outcome. Any other status comes after the
    // records and the count already printed, so a listing cut short still shows how far it got.
    if (rc != DAMJO_LOG_END_OF_CURSOR) {
        kovaSay(stderr, kova::msg::QMV010990E, 4, kovaShown(argv[2]).c_str(), DamJO_LogStatusToString(rc));
        return 1;
    }
    return 0;
}
