// Listing dump files: a dump written through the writer is listed record by record with its names and
// decoded fields, counted by id, and read by the kovadump tool; cut, damaged and bit-flipped copies are
// listed up to the damage without reading beyond the file.
#include "inf/du/infdu_read.h"
#include "inf/du/test/dumpfile.h"
#include "pin/ca/kova_api.h"
#include "pin/cb/pincb.h"
#include "sup/er/super.h"
#include "sup/er/super_data.h"
#include "test/support/execargs.h"
#include "test/support/realregion.h"
#include "test/support/tempregion.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace infdu_read_test {

// Pairs the printed text with the lister's own account (why it stopped, at which offset, after how
// many records), so a test can check the two against each other.
struct Listing {
    std::string Text;
    InfDU_ListResult Result;
};

// Runs the lister over bytes in memory and captures what it prints. The third argument is passed
// straight on as the listing mode: 0 gives the full listing, INFDU_LIST_COUNTS and
// INFDU_LIST_SUMMARY the short forms.
Listing list(const std::string &bytes, int32_t summary = 0) {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    Listing l;
    l.Result = InfDU_ListDump(out, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), summary);
    // The stream has to be closed before text and size are read: open_memstream brings them up to
    // date only on a flush or close. The buffer then belongs to the caller, hence the free after
    // the copy.
    std::fclose(out);
    l.Text.assign(text, size);
    std::free(text);
    return l;
}

// A dump with the header records, a task part and records of other modules, as its bytes.
std::string writeDump(const std::string &path = "") {
    dumptest::DumpDir dir;
    EXPECT_EQ(dir.open(7), 0u);
    const uint32_t kind = 4;
    // Layout of the task part's 20 bytes: the server number in bytes 0-3, the transaction from
    // byte 4 and the user from byte 9. The copied lengths 5 and 6 take in each name's terminating
    // NUL.
    uint8_t task[20] = {};
    const uint32_t server = 3;
    std::memcpy(task, &server, 4);
    std::memcpy(task + 4, "TRN1", 5);
    std::memcpy(task + 9, "ALICE", 6);
    // 42 bytes without the NUL, so the hex listing needs three lines of 16, 16 and 10 bytes. The
    // two control characters must show up as dots in the text column.
    const char area[] = "storage\x01\x02 of a block, longer than one line";
    EXPECT_EQ(InfDU_Write(INFDU_REC_FILE_START, nullptr, 0), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_FILE_NAME, "SNAP0007.dmp", 12), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_KIND, &kind, 4), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_DATE, "29/12/26", 8), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_TASK_START, task, 20), 0u);
    EXPECT_EQ(InfDU_Write(0x921, area, sizeof area - 1), 0u); // task control's area record
    // The same id a second time, with 3 bytes, so that the counts have something to add up: 2
    // records and 42 + 3 = 45 bytes.
    EXPECT_EQ(InfDU_Write(0x921, area, 3), 0u);
    EXPECT_EQ(InfDU_Write(4000, area, 5), 0u); // an id no module writes
    EXPECT_EQ(InfDU_Write(INFDU_REC_TASK_END, nullptr, 0), 0u);
    size_t size = 0;
    dir.records(&size);
    const std::string bytes = kovatest::readFile(dir.file());
    // The size reported by the record reader must agree with the length of the file itself; the
    // tests below compute offsets from these bytes.
    EXPECT_EQ(bytes.size(), size);
    // A copy under a name of the caller's choosing, for the test that runs the tool on a file; the
    // other callers need only the bytes.
    if (!path.empty()) {
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return bytes;
}

TEST(InfDURead, ListsEachRecordWithNumberNameAndDecodedFields) {
    const std::string bytes = writeDump();
    const Listing l = list(bytes);
    EXPECT_EQ(l.Result.Why, INFDU_LIST_WHOLE);
    // One for each InfDU_Write in writeDump, including the record with the unknown id: an id
    // without a name is still listed and counted.
    EXPECT_EQ(l.Result.Records, 9u);
    EXPECT_EQ(l.Result.Stop, bytes.size());
    for (const char *want :
         {"00000000 #1      3248 dump file start", "#2      3249 dump file name", "\"SNAP0007.dmp\"",
          "kind 4 (SNAP)", "\"29/12/26\"", "#5      3257 task part start",
          "server 3 transaction \"TRN1\" user \"ALICE\"", "#6      2337 tasta area",
          " 73 74 6F 72 61 67 65 01 02 20 6F 66 20 61 20 62  |storage.. of a b|",
          "    0020  6E 20 6F 6E 65 20 6C 69 6E 65", "|n one line|", "4000 unknown",
          "#9      3258 task part end"})
        EXPECT_NE(l.Text.find(want), std::string::npos) << want << "\n" << l.Text;
    const Listing s = list(bytes, INFDU_LIST_COUNTS);
    EXPECT_EQ(s.Result.Why, INFDU_LIST_WHOLE);
    char line[128];
    // Built with the column widths the lister is expected to use, so a change of its format has to
    // be made here too.
    std::snprintf(line, sizeof line, "%4u %-34s records %8u bytes %10u", 2337u, "tasta area", 2u, 42u + 3u);
    EXPECT_NE(s.Text.find(line), std::string::npos) << line << "\n" << s.Text;
    EXPECT_NE(s.Text.find("records 9"), std::string::npos) << s.Text;
    EXPECT_EQ(s.Text.find("SNAP0007"), std::string::npos) << "a summary lists no data";
}

// A dump of the object broker's area, whole and cut short, and of object request support's records.
std::string writeOrbDump() {
    dumptest::DumpDir dir;
    EXPECT_EQ(dir.open(8), 0u);
    // Zeroed first, so the strings copied in are terminated and unset fields are the same on each
    // run. The eyecatcher is 8 bytes without a NUL, hence memcpy.
    PinCB_OrbArea area{};
    std::memcpy(area.Eyecatcher, "QMVB4ORB", 8);
    std::strcpy(area.GroupUUID, "grp");
    std::strcpy(area.HostName, "orbhost");
    std::strcpy(area.GatewayIOR, "IOR:0100");
    area.GroupPort = 9000;
    area.GroupSSLPort = 9001;
    area.AddHWM = 3;
    area.UpdateHWM = 1;
    EXPECT_EQ(InfDU_Write(INFDU_REC_FILE_START, nullptr, 0), 0u);
    EXPECT_EQ(InfDU_Write(80, nullptr, 0), 0u);
    EXPECT_EQ(InfDU_Write(94, &area, sizeof area), 0u);
    // The same record id with only the first 100 bytes of the area: too short to be decoded, so
    // the lister must fall back to hexadecimal.
    EXPECT_EQ(InfDU_Write(94, &area, 100), 0u);
    EXPECT_EQ(InfDU_Write(81, nullptr, 0), 0u);
    // Empty records are enough here, as only the names are looked up. The end record 91 comes
    // before 92 and 93, which does no harm: the test searches for each name without regard to
    // order.
    for (uint16_t id : {83, 84, 85, 86, 87, 88, 90, 91, 92, 93})
        EXPECT_EQ(InfDU_Write(id, nullptr, 0), 0u);
    dir.records();
    return kovatest::readFile(dir.file());
}

// The object broker's and object request support's records by name; the broker's area decoded, a damaged
// (short) one shown as its bytes.
TEST(InfDURead, NamesTheObjectRequestRecordsAndDecodesTheBrokersArea) {
    const Listing l = list(writeOrbDump());
    EXPECT_EQ(l.Result.Why, INFDU_LIST_WHOLE);
    for (const char *want :
         {"80 pincb region start", "94 pincb area",
          "group \"grp\" host \"orbhost\" port 9000 ssl port 9001 ior 8 characters add 3 update 1",
          "  51 4D 56 42 34 4F 52 42", "81 pincb region end", "83 comcb task start", "85 comcb task area",
          "86 comcb reply header", "87 comcb query area", "88 comcb socket send data",
          "90 comcb region start", "92 comcb section", "93 comcb request record", "91 comcb region end"})
        EXPECT_NE(l.Text.find(want), std::string::npos) << want << "\n" << l.Text;
    // Also covers id 84, which is written but has no entry of its own in the list above.
    EXPECT_EQ(l.Text.find("unknown"), std::string::npos) << l.Text;
    size_t decoded = 0;
    // Counts the decoded areas by a phrase that each prints once. Record 94 was written twice,
    // whole and short, so the count must be 1.
    for (size_t at = l.Text.find("ssl port"); at != std::string::npos; at = l.Text.find("ssl port", at + 1))
        ++decoded;
    EXPECT_EQ(decoded, 1u) << "the short record is not decoded";
}

// A transaction dump's task part with the task's EIB block and its abend information: the listing decodes
// both field by field, and the summary is the few lines of the abend.
TEST(InfDURead, DecodesTheEibAndTheAbendAndSummarisesATransactionDump) {
    dumptest::DumpDir dir;
    ASSERT_EQ(dir.open(8), 0u);
    uint8_t task[20] = {};
    std::memcpy(task + 4, "ASKB", 5);
    std::memcpy(task + 9, "CLERK", 6);
    uint8_t block[100] = {};
    std::memcpy(block, "QMV14EIB", 8);
    // The EIB proper starts after the 8-byte eyecatcher; the KOVA_EIB_ offsets count from here,
    // not from the start of the record.
    uint8_t *eib = block + 8;
    // Packed decimal, two digits a byte with the sign in the last half byte: 01 54 81 8C is
    // 0154818, the time 15:48:18; 01 26 36 5C is 0126365, day 365 of year 26; 00 00 04 2C is task
    // 42.
    const uint8_t time[4] = {0x01, 0x54, 0x81, 0x8C}, date[4] = {0x01, 0x26, 0x36, 0x5C},
                  taskn[4] = {0x00, 0x00, 0x04, 0x2C}, fn[2] = {0x0E, 0x02};
    std::memcpy(eib + KOVA_EIB_TIME, time, 4);
    std::memcpy(eib + KOVA_EIB_DATE, date, 4);
    std::memcpy(eib + KOVA_EIB_TRNID, "ASKB", 4);
    std::memcpy(eib + KOVA_EIB_TASKN, taskn, 4);
    std::memcpy(eib + KOVA_EIB_TRMID, "T001", 4);
    std::memcpy(eib + KOVA_EIB_FN, fn, 2);
    std::memcpy(eib + KOVA_EIB_RSRCE, "BALANCE ", 8);
    const uint32_t resp = 27, resp2 = 3;
    std::memcpy(eib + KOVA_EIB_RESP, &resp, 4);
    std::memcpy(eib + KOVA_EIB_RESP2, &resp2, 4);
    SupER_AbendInfo abend = {};
    // The latest and the first abend differ, so a listing that swapped the two would fail.
    abend.LatestAbend = SupER_StrToAb("BALN", 0);
    abend.FirstAbend = SupER_StrToAb("AEIL", 0);
    std::memcpy(abend.Program, "ASKB", 5);
    std::memcpy(abend.TranId, "ASKB", 5);
    EXPECT_EQ(InfDU_Write(INFDU_REC_FILE_START, nullptr, 0), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_DATE, "31/12/26", 8), 0u);
    // One second later than EIBTIME, so the summary's start time and dump time cannot be mistaken
    // for each other.
    EXPECT_EQ(InfDU_Write(INFDU_REC_TIME, "15:48:19", 8), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_TASK_START, task, 20), 0u);
    EXPECT_EQ(InfDU_Write(2340, block, sizeof block), 0u);
    EXPECT_EQ(InfDU_Write(3371, &abend, sizeof abend), 0u);
    EXPECT_EQ(InfDU_Write(INFDU_REC_TASK_END, nullptr, 0), 0u);
    size_t size = 0;
    dir.records(&size);
    const std::string bytes = kovatest::readFile(dir.file());

    const Listing l = list(bytes);
    // Most entries include the indentation and the newline, so a longer value does not pass for
    // the expected one. EIBRLDBK was never set and shows the block's zero.
    for (const char *want :
         {"    EIBTIME   0154818\n", "    EIBDATE   0126365\n", "    EIBTRNID  \"ASKB\"\n",
          "    EIBTASKN  0000042\n", "    EIBTRMID  \"T001\"\n", "    EIBFN     X'0E02' LINK\n",
          "    EIBRSRCE  \"BALANCE \"\n", "    EIBRESP   27\n", "    EIBRESP2  3\n", "    EIBRLDBK  X'00'\n",
          "    latest abend BALN first abend AEIL program \"ASKB\" transaction \"ASKB\"\n"})
        EXPECT_NE(l.Text.find(want), std::string::npos) << want << l.Text;
    EXPECT_EQ(l.Text.find(" 0E 02 "), std::string::npos) << "no EIB in hexadecimal\n" << l.Text;

    const Listing s = list(bytes, INFDU_LIST_SUMMARY);
    // The whole text is compared, so line order and spacing count too. The lines draw on several
    // records: the user comes from the task part, the terminal and task number from the EIB, the
    // abend codes from the abend information.
    EXPECT_EQ(s.Text,
              "abend        BALN (first AEIL)\n"
              "program      ASKB\n"
              "transaction  ASKB\n"
              "terminal     T001\n"
              "user         CLERK\n"
              "task number  42\n"
              "task started 15:48:18\n"
              "dumped       31/12/26 15:48:19\n"
              "last command LINK (EIBFN X'0E02') in program ASKB, resource BALANCE, EIBRESP 27 EIBRESP2 3\n");
    // Of a dump without a task part, a line each all the same.
    const Listing none = list(bytes.substr(0, 8 + 8 + 8 + 8 + 8), INFDU_LIST_SUMMARY);
    EXPECT_NE(none.Text.find("abend        -\n"), std::string::npos) << none.Text;
    EXPECT_NE(none.Text.find("last command -\n"), std::string::npos) << none.Text;
}

TEST(InfDURead, StopsAtTheFirstRecordThatCannotBeReadWhole) {
    const std::string bytes = writeDump();
    // The start record is a bare 8-byte header; the name record is a header and 12 bytes of data,
    // which need no padding. The third record, the dump kind, therefore begins at 28.
    const size_t third = 8 + 8 + 12; // offset of the third record
    std::string badBits = bytes;
    // The id sits in the upper 12 bits of the first 16-bit word, low byte first, so this sets one
    // of the four bits below it, which are zero in a good header.
    badBits[third] = char(badBits[third] | 1);
    std::string zeroId = bytes;
    zeroId[third] = zeroId[third + 1] = 0;
    std::string noStart = bytes.substr(8);
    std::string longer = bytes;
    // Sets the length field, bytes 2 and 3 of the header, to 65535, far more than the file holds.
    longer[third + 2] = longer[third + 3] = char(0xFF);
    struct Case {
        const char *what;
        std::string bytes;
        uint32_t why;
        uint64_t stop, records;
    };
    // For a record that cannot be read, Stop is the offset where it begins and Records the number
    // listed before it. Missing padding is no damage: dropping the 8-byte last record and the 3
    // padding bytes before it leaves the 5 data bytes of record 8 complete, so the result is still
    // whole. Without the start record the other eight are listed to the end, and only the reason
    // tells.
    for (const Case &c :
         {Case{"cut in a header", bytes.substr(0, third + 5), INFDU_LIST_SHORT_HEADER, third, 2},
          Case{"cut in the data", bytes.substr(0, third + 9), INFDU_LIST_SHORT_DATA, third, 2},
          Case{"cut in the padding", bytes.substr(0, bytes.size() - 8 - 3), INFDU_LIST_WHOLE,
               bytes.size() - 8 - 3, 8},
          Case{"bits 0-3 of the id word", badBits, INFDU_LIST_BAD_HEADER, third, 2},
          Case{"id 0", zeroId, INFDU_LIST_BAD_HEADER, third, 2},
          Case{"a length past the end", longer, INFDU_LIST_SHORT_DATA, third, 2},
          Case{"no first record", noStart, INFDU_LIST_NO_START, noStart.size(), 8},
          Case{"empty", "", INFDU_LIST_NO_START, 0, 0}}) {
        const Listing l = list(c.bytes);
        EXPECT_EQ(l.Result.Why, c.why) << c.what;
        EXPECT_EQ(l.Result.Stop, c.stop) << c.what;
        EXPECT_EQ(l.Result.Records, c.records) << c.what;
    }
}

// Bounded: every cut of a dump and a fixed number of copies with random bits flipped, under the sanitizers.
TEST(InfDUReadFuzz, CutAndFlippedCopiesAreListedWithinTheirBytes) {
    FILE *sink = std::fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    // A failed ASSERT leaves only this lambda, so the loops below go on to the next copy.
    auto check = [&](const std::string &copy) {
        // A copy of exactly the bytes, so that a read beyond them is caught.
        std::vector<uint8_t> exact(copy.begin(), copy.end());
        for (int32_t summary : {0, 1}) {
            const InfDU_ListResult r = InfDU_ListDump(sink, exact.data(), exact.size(), summary);
            ASSERT_LE(r.Stop, exact.size());
            // Each record takes at least its 8-byte header, which bounds the count by the size; a
            // lister that counted without advancing would break this.
            ASSERT_LE(r.Records * 8, exact.size());
            if (r.Why == INFDU_LIST_WHOLE) {
                ASSERT_EQ(r.Stop, exact.size());
            }
        }
    };
    // A fixed seed gives the same copies on each run, so a failure can be repeated.
    std::mt19937 random(91);
    for (const std::string &bytes : {writeDump(), writeOrbDump()}) {
        // Runs from the empty dump up to and including the uncut one.
        for (size_t n = 0; n <= bytes.size(); ++n)
            check(bytes.substr(0, n));
        for (int i = 0; i < 3000; ++i) {
            std::string copy = bytes;
            // One to four flips; two may hit the same bit and cancel out, which only makes that
            // copy a milder case.
            for (int flips = 1 + int(random() % 4); flips > 0; --flips)
                copy[random() % copy.size()] ^= char(1u << (random() % 8));
            // The remainder is taken of size + 1, so the flipped copy may also stay uncut.
            check(copy.substr(0, random() % (copy.size() + 1)));
        }
    }
    std::fclose(sink);
}

// Runs the tool from the bin directory below KOVAPATH, or below the current directory when that is
// not set, and returns its exit code, output and error text.
kovatest::Ran kovadump(const std::vector<std::string> &args) {
    const char *stage = std::getenv("KOVAPATH");
    std::vector<std::string> all = {std::string(stage != nullptr ? stage : ".") + "/bin/kovadump"};
    all.insert(all.end(), args.begin(), args.end());
    return kovatest::runCaptured(all);
}

TEST(InfDURead, KovadumpListsAWholeFileAndSaysWhereADamagedOneStops) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kovatest.dumpfileXXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string whole = dir + "/SNAP0007.dmp01", cut = dir + "/cut.dmp01";
    const std::string bytes = writeDump(whole);
    {
        FILE *f = std::fopen(cut.c_str(), "wb");
        // 38 bytes are the first two records (28), the third's header (8) and 2 of its 4 data
        // bytes. The tool must list record 2 and report offset 28, which is the 0x0000001C
        // expected below.
        std::fwrite(bytes.data(), 1, 38, f);
        std::fclose(f);
    }
    const kovatest::Ran help = kovadump({"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("usage: kovadump"), std::string::npos) << help.out;
    const kovatest::Ran listed = kovadump({whole});
    EXPECT_EQ(listed.exit, 0) << listed.err;
    // The tool must print exactly what the library call produces, with nothing added.
    EXPECT_EQ(listed.out, list(bytes).Text);
    EXPECT_EQ(listed.err, "") << "a whole file: nothing on standard error";
    for (const auto &[flag, mode] :
         {std::pair{"--counts", INFDU_LIST_COUNTS}, {"--summary", INFDU_LIST_SUMMARY}}) {
        const kovatest::Ran r = kovadump({flag, whole});
        EXPECT_EQ(r.exit, 0) << flag;
        EXPECT_EQ(r.out, list(bytes, mode).Text) << flag;
    }
    const kovatest::Ran damaged = kovadump({cut});
    EXPECT_EQ(damaged.exit, 1);
    EXPECT_NE(damaged.out.find("#2 "), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.err.find(kovatest::messageName(0x0D02A0A9u)), std::string::npos) << damaged.err;
    EXPECT_NE(damaged.err.find("offset 0x0000001C "), std::string::npos) << damaged.err;
    // Exit code 2 stands for wrong arguments (none, an unknown flag, two files), 3 for a path that
    // cannot be read as a file (missing, or a directory). Only the latter is checked for its
    // message; a damaged file gave 1 above.
    for (const auto &[args, code] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{}, 2}, {{"--bogus", whole}, 2}, {{whole, cut}, 2}, {{dir + "/none"}, 3}, {{dir}, 3}}) {
        const kovatest::Ran r = kovadump(args);
        EXPECT_EQ(r.exit, code) << (args.empty() ? "" : args[0]);
        if (code == 3) {
            EXPECT_NE(r.err.find(kovatest::messageName(0x0D0280A1u)), std::string::npos) << r.err;
        }
    }
    // The files go first, since rmdir removes only an empty directory.
    unlink(whole.c_str());
    unlink(cut.c_str());
    rmdir(dir.c_str());
}

} // namespace infdu_read_test
