// Listing of dump files. Every length is checked against the bytes left before it is used, so a cut or
// damaged file lists the records before the damage and says where it stopped.
#include "inf/du/infdu_read.h"

#include "inf/du/infdu.h"

#include "pin/ca/pinca.h"
#include "pin/cb/pincb.h"
#include "sup/er/super.h"
#include "sup/er/super_data.h"
#include "tas/ta/tasta_tca.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <map>
#include <string>

namespace {

// Walks a dump held in memory record by record and reports it in one of three forms: a full
// listing with decoded fields, totals per record id, or a short summary of the transaction.
// InfDU_ListDump owns the walk: it splits a header, makes sure the data is there, and hands the
// data to printData, the totals map or Summary::take. The decoders work on raw bytes and do not
// check the record's length themselves, so their callers compare it with the expected layout
// first. Totals and summary are printed after the walk, even when damage ended it early.
enum : size_t { HEADER = 8, HEX_LINE = 16 };
// Records of other modules that the listing decodes: task control's EIB block (its 8-byte tag, then the EIB)
// and the error component's abend information.
enum : uint16_t { REC_ORB_AREA = 94, REC_EIB_BLOCK = 2340, REC_ABEND_INFO = 3371 };
enum : size_t { EIB_TAG = 8, EIB_BLOCK = 100 };
// printEib and Summary::take read an EIB that starts 8 bytes into a block known only to be 100
// bytes long. An EIB larger than the remaining 92 bytes would take both past the record, so it
// stops the build instead.
static_assert(EIB_TAG + sizeof(EIB) <= EIB_BLOCK);

// A record header after unpacking. This is not the layout in the file: there Id and LowBits share
// one 16-bit word, so the 8 bytes cannot be copied straight into it.
struct Header {
    uint16_t Id;
    uint16_t Length;
    uint32_t Address;
    uint16_t LowBits; // bits 0-3 of the first word, 0 in every record a writer makes
};

// Undoes the packing in InfDU_WriteFrom, which stores the id shifted left by four. A first word of
// 0x05E0 gives Id 94 and LowBits 0. The caller must have 8 readable bytes at this address.
Header header(const uint8_t *at) {
    uint16_t word[2];
    uint32_t address;
    std::memcpy(word, at, 4);
    std::memcpy(&address, at + 4, 4);
    return {uint16_t(word[0] >> 4), word[1], address, uint16_t(word[0] & 0xF)};
}

// Copies the bytes instead of casting the pointer, so the field may lie at any alignment. The
// value is taken in this machine's byte order, as the writer stored it.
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
        // The quote and the backslash are escaped too, as \x22 and \x5C, so a quote in the output
        // can only be a delimiter and a backslash can only begin an escape.
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            std::fputc(c, out);
        else
            std::fprintf(out, "\\x%02X", unsigned(c));
    }
    std::fputc('"', out);
}

// A fixed-width text field: up to its first NUL.
void printField(FILE *out, const uint8_t *at, size_t width) {
    // A field filled to its full width has no NUL, and then the width is the length. The search is
    // bounded, so it never runs into the next field.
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

// A packed decimal field's digits (the sign's half-byte left out); "?" for a half-byte that is no digit.
std::string packed(const uint8_t *at, size_t n) {
    std::string digits;
    const auto digit = [&](unsigned d) { digits += d < 10 ? char('0' + d) : '?'; };
    for (size_t i = 0; i < n; ++i) {
        digit(at[i] >> 4u);
        // The low half of the last byte is the sign and is skipped, so n bytes give 2n - 1
        // characters. The bytes 01 23 45 6C give "0123456".
        if (i + 1 < n) digit(at[i] & 0xFu);
    }
    return digits;
}

uint16_t word16(const uint8_t *at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}

// A command's name from its EIBFN, or "" for a code no command has.
std::string commandName(const uint8_t *fn) {
    const char *name = PinCA_EIBfnToStr(fn);
    return name != nullptr ? name : "";
}

// The EIB field by field, in its order; the packed fields as their digits, the names as text.
void printEib(FILE *out, const uint8_t *e) {
    // Both helpers take offsets into the raw bytes, so the EIB is never read through a typed
    // pointer and its alignment does not matter.
    const auto text = [&](const char *name, size_t at, size_t width) {
        std::fprintf(out, "    %-9s ", name);
        printField(out, e + at, width);
        std::fputc('\n', out);
    };
    const auto byte = [&](const char *name, size_t at) {
        std::fprintf(out, "    %-9s X'%02X'\n", name, unsigned(e[at]));
    };
    std::fprintf(out, "    %-9s %s\n", "EIBTIME", packed(e + offsetof(EIB, EIBTIME), 4).c_str());
    std::fprintf(out, "    %-9s %s\n", "EIBDATE", packed(e + offsetof(EIB, EIBDATE), 4).c_str());
    text("EIBTRNID", offsetof(EIB, EIBTRNID), 4);
    std::fprintf(out, "    %-9s %s\n", "EIBTASKN", packed(e + offsetof(EIB, EIBTASKN), 4).c_str());
    text("EIBTRMID", offsetof(EIB, EIBTRMID), 4);
    std::fprintf(out, "    %-9s %u\n", "EIBCPOSN", unsigned(word16(e + offsetof(EIB, EIBCPOSN))));
    std::fprintf(out, "    %-9s %u\n", "EIBCALEN", unsigned(word16(e + offsetof(EIB, EIBCALEN))));
    byte("EIBAID", offsetof(EIB, EIBAID));
    const uint8_t *fn = e + offsetof(EIB, EIBFN);
    std::fprintf(out, "    %-9s X'%02X%02X' %s\n", "EIBFN", unsigned(fn[0]), unsigned(fn[1]),
                 commandName(fn).c_str());
    const uint8_t *rc = e + offsetof(EIB, EIBRCODE);
    std::fprintf(out, "    %-9s X'%02X%02X%02X%02X%02X%02X'\n", "EIBRCODE", unsigned(rc[0]), unsigned(rc[1]),
                 unsigned(rc[2]), unsigned(rc[3]), unsigned(rc[4]), unsigned(rc[5]));
    text("EIBDS", offsetof(EIB, EIBDS), 8);
    text("EIBREQID", offsetof(EIB, EIBREQID), 8);
    text("EIBRSRCE", offsetof(EIB, EIBRSRCE), 8);
    const struct {
        const char *name;
        size_t at;
    } flags[] = {{"EIBSYNC", offsetof(EIB, EIBSYNC)},   {"EIBFREE", offsetof(EIB, EIBFREE)},
                 {"EIBRECV", offsetof(EIB, EIBRECV)},   {"EIBATT", offsetof(EIB, EIBATT)},
                 {"EIBEOC", offsetof(EIB, EIBEOC)},     {"EIBFMH", offsetof(EIB, EIBFMH)},
                 {"EIBCOMPL", offsetof(EIB, EIBCOMPL)}, {"EIBSIG", offsetof(EIB, EIBSIG)},
                 {"EIBCONF", offsetof(EIB, EIBCONF)},   {"EIBERR", offsetof(EIB, EIBERR)}};
    for (const auto &f : flags)
        byte(f.name, f.at);
    const uint8_t *cd = e + offsetof(EIB, EIBERRCD);
    std::fprintf(out, "    %-9s X'%02X%02X%02X%02X'\n", "EIBERRCD", unsigned(cd[0]), unsigned(cd[1]),
                 unsigned(cd[2]), unsigned(cd[3]));
    byte("EIBSYNRB", offsetof(EIB, EIBSYNRB));
    byte("EIBNODAT", offsetof(EIB, EIBNODAT));
    std::fprintf(out, "    %-9s %" PRIu32 "\n", "EIBRESP", word32(e + offsetof(EIB, EIBRESP)));
    std::fprintf(out, "    %-9s %" PRIu32 "\n", "EIBRESP2", word32(e + offsetof(EIB, EIBRESP2)));
    byte("EIBRLDBK", offsetof(EIB, EIBRLDBK));
}

// An abend code as its four characters, "-" for none.
std::string abendText(uint32_t code) {
    if (code == 0) return "-";
    char text[6] = {};
    SupER_AbToStr(text, code);
    return text;
}

// Needs sizeof(SupER_AbendInfo) readable bytes. The numbers come from an aligned copy, while the
// text fields are printed from the record itself, where printField copes with a missing NUL.
void printAbendInfo(FILE *out, const uint8_t *data) {
    SupER_AbendInfo info;
    std::memcpy(&info, data, sizeof info);
    std::fprintf(out, "    latest abend %s first abend %s program ", abendText(info.LatestAbend).c_str(),
                 abendText(info.FirstAbend).c_str());
    printField(out, data + offsetof(SupER_AbendInfo, Program), sizeof info.Program);
    std::fputs(" transaction ", out);
    printField(out, data + offsetof(SupER_AbendInfo, TranId), sizeof info.TranId);
    std::fprintf(out, "%s\n", info.Secondary != 0 ? " (a further abend followed the first)" : "");
}

// The object broker's area: its group, the length of its gateway reference and its tables' numbers.
void printOrbArea(FILE *out, const uint8_t *a) {
    std::fputs("    group ", out);
    printField(out, a + offsetof(PinCB_OrbArea, GroupUUID), sizeof PinCB_OrbArea::GroupUUID);
    std::fputs(" host ", out);
    printField(out, a + offsetof(PinCB_OrbArea, HostName), sizeof PinCB_OrbArea::HostName);
    const void *ior = a + offsetof(PinCB_OrbArea, GatewayIOR);
    // Only the reference's length is printed here. Without a NUL it counts as filling the whole
    // field; its content can be read in the hexadecimal lines that printData adds for this record.
    const void *nul = std::memchr(ior, 0, sizeof PinCB_OrbArea::GatewayIOR);
    std::fprintf(out, " port %u ssl port %u ior %zu characters add %" PRIu32 " update %" PRIu32 "\n",
                 unsigned(word16(a + offsetof(PinCB_OrbArea, GroupPort))),
                 unsigned(word16(a + offsetof(PinCB_OrbArea, GroupSSLPort))),
                 nul != nullptr
                     ? size_t(static_cast<const uint8_t *>(nul) - static_cast<const uint8_t *>(ior))
                     : sizeof PinCB_OrbArea::GatewayIOR,
                 word32(a + offsetof(PinCB_OrbArea, AddHWM)), word32(a + offsetof(PinCB_OrbArea, UpdateHWM)));
}

// The index is the kind number given to InfDU_NameDump, whose fixed codes begin at kind 2. The
// names from "ASRA" on must keep the same order as that table; kind 4 is "SNAP" in both. A number
// past the end, as a damaged record may hold, becomes "unknown".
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
        // The layout read here is the server in bytes 0 to 3, the transaction in 4 to 8 and the
        // user in 9 to 17. The last two bytes are not shown.
        if (n == 20) {
            std::fprintf(out, "    server %" PRIu32 " transaction ", word32(data));
            printField(out, data + 4, 5);
            std::fputs(" user ", out);
            printField(out, data + 9, 9);
            std::fputc('\n', out);
            return;
        }
        break;
    case REC_EIB_BLOCK:
        if (n == EIB_BLOCK) {
            printEib(out, data + EIB_TAG);
            return;
        }
        break;
    case REC_ORB_AREA:
        if (n == sizeof(PinCB_OrbArea)) {
            printOrbArea(out, data);
            break; // its bytes follow
        }
        break;
    case REC_ABEND_INFO:
        if (n == sizeof(SupER_AbendInfo)) {
            printAbendInfo(out, data);
            return;
        }
        break;
    default:
        break;
    }
    printHex(out, data, n); // a record of another length than its layout's is shown as it is
}

// Keeps a null name from reaching the %s conversions in the listing, so records with an id that
// has no name are still listed.
const char *nameOf(uint16_t id) {
    const char *name = InfDU_RecordName(id);
    return name != nullptr ? name : "unknown";
}

// A fixed-width text field up to its first NUL, without trailing blanks; bytes that are not printable as "?".
std::string plain(const uint8_t *at, size_t width) {
    std::string t;
    for (size_t i = 0; i < width && at[i] != 0; ++i)
        t += at[i] >= 0x20 && at[i] < 0x7F ? char(at[i]) : '?';
    // Blanks go only from the end. A field of nothing but blanks becomes empty, which
    // Summary::print shows as "-" and treats as a missing value.
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    return t;
}

// What a person wants first of a transaction dump, from the first record of each kind that holds it.
struct Summary {
    std::string Date, Time, User, Tran;
    bool HasAbend = false, HasEib = false;
    uint8_t Abend[sizeof(SupER_AbendInfo)] = {};
    uint8_t Eib[sizeof(EIB)] = {};

    void take(uint16_t id, const uint8_t *data, size_t n) {
        // Emptiness is the test for "not yet seen", so a blank date does not block a later one. At
        // most 32 characters are kept, whatever length the record claims.
        if (id == INFDU_REC_DATE && Date.empty()) Date = plain(data, std::min<size_t>(n, 32));
        if (id == INFDU_REC_TIME && Time.empty()) Time = plain(data, std::min<size_t>(n, 32));
        // The user is taken together with the transaction and only the transaction is tested, so
        // both come from the same record. If the transaction is blank, a later task start record
        // replaces both.
        if (id == INFDU_REC_TASK_START && n == 20 && Tran.empty())
            Tran = plain(data + 4, 5), User = plain(data + 9, 9);
        // A flag is needed here, since a record of zeros is valid content and could not be told
        // from an untouched array.
        if (id == REC_ABEND_INFO && n == sizeof Abend && !HasAbend)
            std::memcpy(Abend, data, n), HasAbend = true;
        if (id == REC_EIB_BLOCK && n == EIB_BLOCK && !HasEib)
            std::memcpy(Eib, data + EIB_TAG, sizeof Eib), HasEib = true;
    }

    void print(FILE *out) const {
        const auto line = [&](const char *what, const std::string &value) {
            std::fprintf(out, "%-13s%s\n", what, value.empty() ? "-" : value.c_str());
        };
        SupER_AbendInfo info = {};
        if (HasAbend) std::memcpy(&info, Abend, sizeof info);
        std::string abend = HasAbend ? abendText(info.LatestAbend) : "";
        // The first abend is added only when it says something new: a zero code means none, and a
        // code equal to the latest would just repeat it.
        if (HasAbend && info.FirstAbend != 0 && info.FirstAbend != info.LatestAbend)
            abend += " (first " + abendText(info.FirstAbend) + ")";
        line("abend", abend);
        const std::string program = HasAbend ? plain(Abend + offsetof(SupER_AbendInfo, Program), 8) : "";
        line("program", program);
        // The EIB's transaction is preferred. The one from the task start record stands in when
        // the dump has no EIB or its field is blank.
        std::string tran = HasEib ? plain(Eib + offsetof(EIB, EIBTRNID), 4) : "";
        if (tran.empty()) tran = Tran;
        line("transaction", tran);
        line("terminal", HasEib ? plain(Eib + offsetof(EIB, EIBTRMID), 4) : "");
        line("user", User);
        std::string task = HasEib ? packed(Eib + offsetof(EIB, EIBTASKN), 4) : "";
        // Leading zeros go but the last digit stays: "0000042" becomes "42" and "0000000" becomes
        // "0", not an empty value that would show as "-".
        while (task.size() > 1 && task[0] == '0')
            task.erase(0, 1);
        line("task number", task);
        std::string started;
        if (HasEib) {
            const std::string t = packed(Eib + offsetof(EIB, EIBTIME), 4); // 0HHMMSS
            // The leading digit is dropped and the rest split in pairs, so "0093015" becomes
            // "09:30:15". Half-bytes that are no digits come through as "?".
            if (t.size() == 7) started = t.substr(1, 2) + ":" + t.substr(3, 2) + ":" + t.substr(5, 2);
        }
        line("task started", started);
        line("dumped", Date.empty() && Time.empty() ? "" : Date + " " + Time);
        std::string last;
        if (HasEib) {
            const uint8_t *fn = Eib + offsetof(EIB, EIBFN);
            char code[16];
            std::snprintf(code, sizeof code, "X'%02X%02X'", unsigned(fn[0]), unsigned(fn[1]));
            const std::string name = commandName(fn);
            // A code without a command name is still shown in hexadecimal, so a damaged or
            // unfamiliar EIBFN is not lost.
            last = (name.empty() ? std::string("EIBFN ") + code : name + " (EIBFN " + code + ")");
            // The program comes from the abend information, not from the EIB, so it is left out
            // here when the dump holds no such record.
            if (!program.empty()) last += " in program " + program;
            const std::string resource = plain(Eib + offsetof(EIB, EIBRSRCE), 8);
            if (!resource.empty()) last += ", resource " + resource;
            last += ", EIBRESP " + std::to_string(word32(Eib + offsetof(EIB, EIBRESP))) + " EIBRESP2 " +
                    std::to_string(word32(Eib + offsetof(EIB, EIBRESP2)));
        }
        line("last command", last);
    }
};

} // namespace

// The bytes must stay readable for the whole call. A summary value other than INFDU_LIST_SUMMARY
// and INFDU_LIST_COUNTS gives the full listing. Damage is reported through the result, and
// whatever was read before it is still printed.
KOVA_EXPORT InfDU_ListResult InfDU_ListDump(FILE *out, const uint8_t *bytes, size_t size, int32_t summary) {
    InfDU_ListResult result{0, 0, INFDU_LIST_WHOLE};
    struct Count {
        uint64_t Records = 0;
        uint64_t Bytes = 0;
    };
    // The map is ordered, so the totals come out by ascending record id and not in file order.
    std::map<uint16_t, Count> counts;
    Summary person;
    size_t at = 0;
    while (at < size) {
        if (size - at < HEADER) {
            result.Why = INFDU_LIST_SHORT_HEADER;
            break;
        }
        const Header h = header(bytes + at);
        // Without the test for id 0, a stretch of zero bytes would pass as one empty record after
        // another, every 8 bytes, up to the end of the file.
        if (h.LowBits != 0 || h.Id == 0) {
            result.Why = INFDU_LIST_BAD_HEADER;
            break;
        }
        // Data is padded to a multiple of 4: length 5 takes 8 bytes and length 8 stays 8. The sum
        // is made in size_t because 65535 rounds up to 65536, which 16 bits cannot hold.
        const size_t padded = (size_t(h.Length) + 3) & ~size_t(3);
        // The last record's padding may be missing from a file cut just after its data.
        if (size - at - HEADER < h.Length) {
            result.Why = INFDU_LIST_SHORT_DATA;
            break;
        }
        // Counted only once header and data are known to be complete, so the total excludes a cut
        // record. The listing's # numbers therefore start at 1.
        result.Records += 1;
        if (summary == INFDU_LIST_SUMMARY) {
            person.take(h.Id, bytes + at + HEADER, h.Length);
        } else if (summary == INFDU_LIST_COUNTS) {
            Count &c = counts[h.Id];
            c.Records += 1;
            c.Bytes += h.Length;
        } else {
            std::fprintf(out, "%08zX #%-6" PRIu64 " %4u %-34s length %5u address 0x%08" PRIX32 "\n", at,
                         result.Records, unsigned(h.Id), nameOf(h.Id), unsigned(h.Length), h.Address);
            if (h.Length > 0) printData(out, h.Id, bytes + at + HEADER, h.Length);
        }
        // A wrong first record is noted but does not end the walk, so a file without its start is
        // still listed. Damage found later overwrites this reason.
        if (result.Records == 1 && h.Id != INFDU_REC_FILE_START) result.Why = INFDU_LIST_NO_START;
        // Limiting the step to the bytes left keeps the offset from passing size, which would make
        // the unsigned size - at wrap. With length 5 and 13 bytes left, the step is 8 + 5 instead
        // of 8 + 8, and the file ends as whole.
        at += HEADER + std::min(padded, size - at - HEADER);
    }
    // This equals size when the walk reached the end. Otherwise it is the offset of the header
    // where it stopped, also when it was that record's data that was short.
    result.Stop = at;
    // The loop never runs for an empty file, so the missing start record has to be reported here.
    if (size == 0) result.Why = INFDU_LIST_NO_START;
    if (summary == INFDU_LIST_SUMMARY) person.print(out);
    if (summary == INFDU_LIST_COUNTS) {
        for (const auto &[id, c] : counts)
            std::fprintf(out, "%4u %-34s records %8" PRIu64 " bytes %10" PRIu64 "\n", unsigned(id),
                         nameOf(id), c.Records, c.Bytes);
        std::fprintf(out, "records %" PRIu64 "\n", result.Records);
    }
    return result;
}
