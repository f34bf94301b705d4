// Listing of dump files. Every length is checked against the bytes left before it is used, so a cut or
// damaged file lists the records before the damage and says where it stopped.
#include "inf/du/infdu_read.h"

#include "inf/du/infdu.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>

namespace {

enum : size_t { HEADER = 8, HEX_LINE = 16 };

struct Header {
    uint16_t Id;
    uint16_t Length;
    uint32_t Address;
    uint16_t LowBits; // bits 0-3 of the first word, 0 in every record a writer makes
};

Header header(const uint8_t *at) {
    uint16_t word[2];
    uint32_t address;
    std::memcpy(word, at, 4);
    std::memcpy(&address, at + 4, 4);
    return {uint16_t(word[0] >> 4), word[1], address, uint16_t(word[0] & 0xF)};
}

uint32_t word32(const uint8_t *at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// n bytes as text between quotes; bytes that are not printable show as \xNN.
void printText(FILE *out, const uint8_t *at, size_t n) {
    std::fputc('"', out);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = at[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            std::fputc(c, out);
        else
            std::fprintf(out, "\\x%02X", unsigned(c));
    }
    std::fputc('"', out);
}

// A fixed-width text field: up to its first NUL.
void printField(FILE *out, const uint8_t *at, size_t width) {
    const void *nul = std::memchr(at, 0, width);
    printText(out, at, nul != nullptr ? size_t(static_cast<const uint8_t *>(nul) - at) : width);
}

void printHex(FILE *out, const uint8_t *at, size_t n) {
    for (size_t line = 0; line < n; line += HEX_LINE) {
        std::fprintf(out, "    %04zX ", line);
        for (size_t i = line; i < line + HEX_LINE; ++i) {
            if (i < n)
                std::fprintf(out, " %02X", unsigned(at[i]));
            else
                std::fputs("   ", out);
        }
        std::fputs("  |", out);
        for (size_t i = line; i < line + HEX_LINE && i < n; ++i)
            std::fputc(at[i] >= 0x20 && at[i] < 0x7F ? at[i] : '.', out);
        std::fputs("|\n", out);
    }
}

const char *kindName(uint32_t kind) {
    static const char *const kNames[] = {"DUMPCODE", "abend", "ASRA", "ASRB", "SNAP", "SHUT", "SYSA", "DIRT"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// The decoded fields of a record whose layout is known; the rest as hexadecimal.
void printData(FILE *out, uint16_t id, const uint8_t *data, size_t n) {
    switch (id) {
    case INFDU_REC_FILE_NAME:
    case INFDU_REC_DATE:
    case INFDU_REC_TIME:
    case INFDU_REC_VERSION:
    case INFDU_REC_TOOLKIT_LINE:
    case INFDU_REC_ENV_STRING:
        std::fputs("    ", out);
        printText(out, data, n);
        std::fputc('\n', out);
        return;
    case INFDU_REC_KIND:
        if (n == 4) {
            std::fprintf(out, "    kind %" PRIu32 " (%s)\n", word32(data), kindName(word32(data)));
            return;
        }
        break;
    case INFDU_REC_PROCESS_START:
        if (n == 4) {
            std::fprintf(out, "    process type %" PRIu32 "\n", word32(data));
            return;
        }
        break;
    case INFDU_REC_TASK_START:
        if (n == 20) {
            std::fprintf(out, "    server %" PRIu32 " transaction ", word32(data));
            printField(out, data + 4, 5);
            std::fputs(" user ", out);
            printField(out, data + 9, 9);
            std::fputc('\n', out);
            return;
        }
        break;
    default:
        break;
    }
    printHex(out, data, n); // a record of another length than its layout's is shown as it is
}

const char *nameOf(uint16_t id) {
    const char *name = InfDU_RecordName(id);
    return name != nullptr ? name : "unknown";
}

} // namespace

KOVA_EXPORT InfDU_ListResult InfDU_ListDump(FILE *out, const uint8_t *bytes, size_t size, int32_t summary) {
    InfDU_ListResult result{0, 0, INFDU_LIST_WHOLE};
    struct Count {
        uint64_t Records = 0;
        uint64_t Bytes = 0;
    };
    std::map<uint16_t, Count> counts;
    size_t at = 0;
    while (at < size) {
        if (size - at < HEADER) {
            result.Why = INFDU_LIST_SHORT_HEADER;
            break;
        }
        const Header h = header(bytes + at);
        if (h.LowBits != 0 || h.Id == 0) {
            result.Why = INFDU_LIST_BAD_HEADER;
            break;
        }
        const size_t padded = (size_t(h.Length) + 3) & ~size_t(3);
        // The last record's padding may be missing from a file cut just after its data.
        if (size - at - HEADER < h.Length) {
            result.Why = INFDU_LIST_SHORT_DATA;
            break;
        }
        result.Records += 1;
        if (summary != 0) {
            Count &c = counts[h.Id];
            c.Records += 1;
            c.Bytes += h.Length;
        } else {
            std::fprintf(out, "%08zX #%-6" PRIu64 " %4u %-34s length %5u address 0x%08" PRIX32 "\n", at,
                         result.Records, unsigned(h.Id), nameOf(h.Id), unsigned(h.Length), h.Address);
            if (h.Length > 0) printData(out, h.Id, bytes + at + HEADER, h.Length);
        }
        if (result.Records == 1 && h.Id != INFDU_REC_FILE_START) result.Why = INFDU_LIST_NO_START;
        at += HEADER + std::min(padded, size - at - HEADER);
    }
    result.Stop = at;
    if (size == 0) result.Why = INFDU_LIST_NO_START;
    if (summary != 0) {
        for (const auto &[id, c] : counts)
            std::fprintf(out, "%4u %-34s records %8" PRIu64 " bytes %10" PRIu64 "\n", unsigned(id),
                         nameOf(id), c.Records, c.Bytes);
        std::fprintf(out, "records %" PRIu64 "\n", result.Records);
    }
    return result;
}
