// Attribute conversion: the parsers and the entry conversion as one table of lines, the writer's forms, the
// checks on the latest conversion, and the table lock under threads.
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_tables.h"
#include "reg/dc/test/regdc_stanza_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace stanzatest;

namespace regdc_conv_test {

// One line of the conversion table: the text goes in, then the return code, the log and the
// converted state are compared. The code alone is not enough, because a line may be accepted with
// a warning (S=1,2 gives 0 and QMV034110W) and a refused one may leave part of its value behind.
struct Case {
    const char *Text;
    uint32_t Result;
    // An empty name switches the log comparison off; it does not assert that the conversion was
    // silent.
    const char *Message; // a message name the conversion logs, or ""
    // Takes the entry and the table, since the values land in the entry while the mark that an
    // attribute was given is kept in the table's rows.
    std::function<bool(TestEntry &, const std::vector<ConvTab> &)> Check;
};

// Tells "given with an empty value" from "not given", which the entry's field alone cannot show:
// after List= the count is 0 and the row is marked, while after L= the preset 42 stays and the row
// is unmarked.
bool present(const std::vector<ConvTab> &t, const char *kw) {
    // Rows with field offset 0 are passed over before their keyword is compared.
    for (const ConvTab &r : t)
        if (r.FieldOffset != 0 && std::strcmp(r.Keyword, kw) == 0) return r.Present != 0;
    // A keyword that no row holds also ends here, so a misspelt name in a case reads as not given.
    return false;
}

TEST(RegDCConversion, LinesConvertAsTheTableSays) {
    // The checks count from the presets made in the loop below. A refused line ends the
    // conversion: after US=-5 the line L=7 is not reached and L keeps 42. What was stored before
    // the refusal stays, as in List=1,2, with a count of 2. Bit names count from 1, so 1|2|3 is
    // 1+2+4 = 7, and in the two-word list 33 is the lowest bit of the second word.
    const std::vector<Case> cases = {
        {"US=0x10", 0, "", [](TestEntry &e, auto &) { return e.US == 16; }},
        {"UB=0x1F", REGDC_ECONV_REFUSED, "QMV034039E", [](TestEntry &e, auto &) { return e.UB == 0; }},
        {"US=12ab", 0, "", [](TestEntry &e, auto &) { return e.US == 12; }},
        {"UB=256", REGDC_ECONV_REFUSED, "QMV034047E", [](TestEntry &, auto &t) { return !present(t, "UB"); }},
        {"US=-5\nL=7", REGDC_ECONV_REFUSED, "QMV034039E",
         [](TestEntry &e, auto &t) { return e.L == 42 && !present(t, "L"); }},
        {"S=1,2", 0, "QMV034110W", [](TestEntry &e, auto &) { return e.S == 1; }},
        {"B=-128\nL=-2147483648", 0, "",
         [](TestEntry &e, auto &) { return e.B == -128 && e.L == INT32_MIN; }},
        {"UL=4294967296", REGDC_ECONV_REFUSED, "QMV034048E", [](TestEntry &, auto &) { return true; }},
        {"UL=4294967295", 0, "", [](TestEntry &e, auto &) { return e.UL == UINT32_MAX; }},
        {"List=5, 7", 0, "", [](TestEntry &e, auto &) { return e.ListCount == 2 && e.List[1] == 7; }},
        {"List=200", REGDC_ECONV_REFUSED, "QMV034047E",
         [](TestEntry &e, auto &) { return e.ListCount == 0; }},
        {"List=1,2,", REGDC_ECONV_REFUSED, "QMV034039E",
         [](TestEntry &e, auto &) { return e.ListCount == 2; }},
        {"US=5 x", 0, "QMV034049W", [](TestEntry &e, auto &) { return e.US == 5; }},
        {"Permanent=Yes", REGDC_ECONV_REFUSED, "QMV034040E", [](TestEntry &, auto &) { return true; }},
        {"Permanent=yes", 0, "", [](TestEntry &e, auto &) { return e.Permanent == 1; }},
        {"Enum=beta", 0, "", [](TestEntry &e, auto &) { return e.Enum == 2; }},
        {"Enum=delta", REGDC_ECONV_REFUSED, "QMV034040E", [](TestEntry &, auto &) { return true; }},
        {"BitList32=1|2|3", 0, "", [](TestEntry &e, auto &) { return e.BitList32 == 7; }},
        {"BitList32=1 2 3", 0, "", [](TestEntry &e, auto &) { return e.BitList32 == 7; }},
        {"BitList32=all|3", 0, "", [](TestEntry &e, auto &) { return e.BitList32 == 0x00FFFFFF; }},
        {"BitList32=none|3", 0, "", [](TestEntry &e, auto &) { return e.BitList32 == 0; }},
        {"BitList32=1|", REGDC_ECONV_REFUSED, "QMV034040E", [](TestEntry &, auto &) { return true; }},
        {"Bit32=1|2", REGDC_ECONV_REFUSED, "QMV034040E", [](TestEntry &, auto &) { return true; }},
        {"BitList64=33|2", 0, "",
         [](TestEntry &e, auto &) { return e.BitList64[0] == 2 && e.BitList64[1] == 1; }},
        {"Ascii=a b  ", 0, "", [](TestEntry &e, auto &) { return std::strcmp(e.Ascii, "a b") == 0; }},
        {"Ascii=\"a\"\"b\"", 0, "", [](TestEntry &e, auto &) { return std::strcmp(e.Ascii, "a\"b") == 0; }},
        {"Ascii=a\"b", REGDC_ECONV_REFUSED, "QMV034044E", [](TestEntry &, auto &) { return true; }},
        {"Ascii=\"abc", REGDC_ECONV_REFUSED, "QMV034043E", [](TestEntry &, auto &) { return true; }},
        {"Ascii=123456789", REGDC_ECONV_REFUSED, "QMV034042E",
         [](TestEntry &e, auto &) { return std::strcmp(e.Ascii, "12345678") == 0; }},
        {"Ascii=a\xC3\xA9", REGDC_ECONV_REFUSED, "QMV034052E",
         [](TestEntry &e, auto &) { return std::strcmp(e.Ascii, "a") == 0; }},
        {"NonAscii=x, \xC3\xA9", 0, "",
         [](TestEntry &e, auto &) { return std::strcmp(e.NonAscii, "x, \xC3\xA9") == 0; }},
        {"Names=\"a,b\", c", 0, "",
         [](TestEntry &e, auto &) {
             // The comma inside the quotes does not separate, so there are two names and not
             // three, and the blank after the separating comma is not part of the second.
             return e.NamesCount == 2 && std::strcmp(e.Names[0], "a,b") == 0 &&
                    std::strcmp(e.Names[1], "c") == 0;
         }},
        {"Names=a,b,", 0, "",
         [](TestEntry &e, auto &) { return e.NamesCount == 3 && e.Names[2][0] == '\0'; }},
        {"Names=a,b,c,d", 0, "QMV034110W", [](TestEntry &e, auto &) { return e.NamesCount == 3; }},
        {"# comment\n\n   US=5\r\n", 0, "", [](TestEntry &e, auto &) { return e.US == 5; }},
        {"Bad name=5", REGDC_ECONV_REFUSED, "QMV034084W", [](TestEntry &, auto &) { return true; }},
        {"Nothing=5", 0, "QMV034084W", [](TestEntry &, auto &) { return true; }},
        {"Old=5", 0, "QMV034112E", [](TestEntry &e, auto &) { return e.Old == 0; }},
        {"PD1:", REGDC_ECONV_REFUSED, "QMV034045E", [](TestEntry &, auto &) { return true; }},
        {"L=", 0, "", [](TestEntry &e, auto &t) { return e.L == 42 && !present(t, "L"); }},
        {"List=", 0, "", [](TestEntry &e, auto &t) { return e.ListCount == 0 && present(t, "List"); }},
        {"Ascii=", 0, "", [](TestEntry &e, auto &t) { return e.Ascii[0] == '\0' && present(t, "Ascii"); }},
        {"Permanent=", REGDC_ECONV_REFUSED, "QMV034086E", [](TestEntry &, auto &) { return true; }},
    };
    for (const Case &c : cases) {
        // A new table for each case, because the marks of given attributes live in it and would
        // otherwise carry over into the next case's check.
        std::vector<ConvTab> table = makeTable();
        EntryBuffer e;
        RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
        // Presets that differ from what the cases expect to be stored, so that a field left alone
        // can be told from one that was emptied: List=200 must bring the count from 9 to 0, and
        // Ascii= must clear "dflt".
        e->L = 42;
        e->ListCount = 9;
        std::strcpy(e->Ascii, "dflt");
        // The converter is handed a mutable pointer, and c.Text points at a literal, so it works
        // on a copy.
        std::string text = c.Text;
        uint32_t rc = 0;
        std::string log = captureStderr(
            [&] { rc = RegDC_EEntryToIEntry(text.data(), table.data(), e.get(), REGDC_CLASS_PR); });
        EXPECT_EQ(rc, c.Result) << c.Text;
        if (c.Message[0] != '\0') {
            EXPECT_NE(log.find(c.Message), std::string::npos) << c.Text << ": " << log;
        }
        EXPECT_TRUE(c.Check(*e.operator->(), table)) << c.Text;
        // The signature at the head of the record must survive refused lines as well as accepted
        // ones.
        EXPECT_EQ(std::memcmp(e.get(), "QMV34PRR", 8), 0);
    }
}

TEST(RegDCConversion, SecretValuesNeverShowInMessages) {
    std::vector<ConvTab> table = makeTable();
    EntryBuffer e;
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
    // The value is refused for its length, with the same message as the nine-character Ascii text
    // above.
    std::string text = "Secret=hunter2isfartoolong";
    std::string log =
        captureStderr([&] { RegDC_EEntryToIEntry(text.data(), table.data(), e.get(), REGDC_CLASS_PR); });
    // The message has to be there first; without it the search for the value would pass on an
    // empty log.
    EXPECT_NE(log.find("QMV034042E"), std::string::npos) << log;
    // Looks for the start of the value only, so that a shortened echo is found too.
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
}

// A listener's service text carries an IIOP listener's password: a refused one is never shown.
TEST(RegDCConversion, AListenerServiceTextIsNeverShownInMessages) {
    // This is the class's own table and not a private copy from makeTable, which is why the loop
    // takes the table lock around its use.
    ConvTab *table = RegDC_ConvTabOf(REGDC_CLASS_LI);
    const std::string overLong = "IIOP/PORT=9100/U=USER1/P=hunter2pw/T=OBJ1" + std::string(100, 'x');
    // Two roads to a refusal: a closed text of 141 characters, and a short one whose quote is
    // never closed. The password stands in the middle of the first and at the end of the second.
    const std::string lines[] = {"TCPService=\"" + overLong + "\"\n", "TCPService=\"IIOP/P=hunter2pw\n"};
    for (const std::string &line : lines) {
        std::vector<char> entry(RegDC_ClassEntrySize(REGDC_CLASS_LI));
        // Held from the initialisation to the end of the conversion, since both work on the shared
        // table's rows.
        RegDC_ConvLock(table);
        RegDC_ConvInit(REGDC_CLASS_LI, table, uint32_t(entry.size()), entry.data());
        std::string text = line;
        uint32_t rc = 0;
        std::string log = captureStderr(
            [&] { rc = RegDC_EEntryToIEntry(text.data(), table, entry.data(), REGDC_CLASS_LI); });
        RegDC_ConvUnlock(table);
        EXPECT_EQ(rc, REGDC_ECONV_REFUSED) << line;
        EXPECT_NE(log.find("QMV034"), std::string::npos) << log;
        EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;
    }
}

TEST(RegDCConversion, EntryIsWrittenInTableOrderAndReadsBack) {
    std::vector<ConvTab> table = makeTable();
    EntryBuffer e;
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
    // The lines are deliberately not in table order: UL comes last here and is written after B.
    // Its 0x10 comes back as decimal 16, and all|17 comes back as all, because bit 17 (0x10000)
    // already lies within 0x00FFFFFF. Attributes that were not given, such as US, are not written.
    std::string text =
        "Permanent=yes\nAmendCounter=3\nB=-4\nList=\nBitList32=all|17\nBit32=none\nBit64=public\n"
        "BitList64=1|2|33\nEnum=gamma\nAscii=\"q\"\"\"\nNames=x,\"y,z\"\nUL=0x10\n";
    ASSERT_EQ(RegDC_EEntryToIEntry(text.data(), table.data(), e.get(), REGDC_CLASS_PR), 0u);
    char *out = nullptr;
    ASSERT_EQ(RegDC_IEntryToEEntry("PROG1", e.get(), table.data(), &out), 0u);
    ASSERT_NE(out, nullptr);
    // Bit32 0 with "none" and "private": the first row in table order; Bit64 1: "1" before "public"; a list
    // takes combination rows first.
    EXPECT_STREQ(out,
                 "\nPROG1:\nPermanent=yes\nAmendCounter=3\nB=-4\nUL=16\nList=\nBit32=none\nBitList32=all\n"
                 "Bit64=1\nBitList64=public|2|33\nEnum=gamma\nAscii=\"q\"\"\"\nNames=\"x\",\"y,z\"\n\n");
    // Reading the text back gives the same entry.
    EntryBuffer again;
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, again.get());
    // Steps over the leading newline and the key line to the first attribute. The key line must
    // not be passed on, as the converter refuses a line like "PD1:".
    char *body = std::strchr(out + 1, '\n') + 1;
    EXPECT_EQ(RegDC_EEntryToIEntry(body, table.data(), again.get(), REGDC_CLASS_PR), 0u);
    // Compares the whole record, so fields that no line named must agree as well.
    EXPECT_EQ(std::memcmp(e.get(), again.get(), sizeof(TestEntry)), 0);
    // The written text belongs to the caller and is released with free; body points into it, so
    // this has to follow the second conversion.
    std::free(out);

    // The default stanza's key line carries the level.
    ASSERT_EQ(RegDC_IEntryToEEntry("", e.get(), table.data(), &out), 0u);
    const std::string head = std::string("\n:") + SupPR_GetNames(SUPPR_NAME_STANZA_LEVEL) + "\n";
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(std::string(out).rfind(head, 0), 0u) << out;
    std::free(out);
}

TEST(RegDCConversion, WriterRefusesValuesItCannotName) {
    std::vector<ConvTab> table = makeTable();
    EntryBuffer e;
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
    e->Enum = 77;     // no keyword
    e->ListCount = 1; // 0 is outside the list's range 1..100
    e->List[0] = 0;
    char *out = nullptr;
    std::string log;
    uint32_t rc = 0;
    // No text is converted in this test, so the mark a line would have set is set by hand. Rows
    // are addressed by position: a row inserted earlier in makeTable moves this index and the one
    // used below.
    table[13].Present = 1;
    log = captureStderr([&] { rc = RegDC_IEntryToEEntry("K", e.get(), table.data(), &out); });
    EXPECT_EQ(rc, REGDC_ECONV_REFUSED);
    // A refused write still delivers a text, which the caller must free.
    ASSERT_NE(out, nullptr);
    EXPECT_NE(std::string(out).find("Ascii=\"\"\n"), std::string::npos) << "later rows are still written";
    std::free(out);

    // A mask that the bit table cannot name is refused, not a halt.
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
    // The names 1, 2 and 3 cover the mask 0x7; this is the next bit up.
    e->BitList32 = 0x8;
    table[10].Present = 1;
    log = captureStderr([&] { rc = RegDC_IEntryToEEntry("K", e.get(), table.data(), &out); });
    EXPECT_EQ(rc, REGDC_ECONV_REFUSED);
    EXPECT_NE(log.find("QMV034040E"), std::string::npos);
    std::free(out);
}

TEST(RegDCConversion, MandatoryAndFieldChecksReadTheLatestConversion) {
    std::vector<ConvTab> table = makeTable();
    EntryBuffer e;
    RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
    // Ascii is left out on purpose. The conversion still returns 0, because missing mandatory
    // attributes are found by RegDC_CheckMand and not by the converter.
    std::string text = "Permanent=no\nAmendCounter=0\nList=1\nUS=4";
    ASSERT_EQ(RegDC_EEntryToIEntry(text.data(), table.data(), e.get(), REGDC_CLASS_PR), 0u);
    uint32_t rc = 0;
    std::string log = captureStderr([&] { rc = RegDC_CheckMand(table.data(), REGDC_CLASS_PR, "PROG1"); });
    EXPECT_EQ(rc, REGDC_ECONV_MISSING);
    EXPECT_NE(log.find("QMV034097E"), std::string::npos);
    EXPECT_NE(log.find("Ascii"), std::string::npos) << log;
    // A field is looked up by its offset in the entry, and the answer depends on whether the text
    // gave it: US was given, S was not.
    EXPECT_EQ(RegDC_CheckField(table.data(), offsetof(TestEntry, US)), 0u);
    EXPECT_EQ(RegDC_CheckField(table.data(), offsetof(TestEntry, S)), REGDC_ECONV_MISSING);
}

TEST(RegDCConversion, ConcurrentConversionsThroughOneTableKeepTheirAttributes) {
    // Static, so that both threads share the one table and the worker can use it without a
    // capture.
    static std::vector<ConvTab> table = makeTable();
    auto worker = [](const char *line, const char *expect, bool *ok) {
        for (int i = 0; i < 300 && *ok; ++i) {
            EntryBuffer e;
            // The entry is the thread's own, but the marks are in the shared table, so the lock
            // spans initialisation, conversion and writing. If it were released in between, the
            // other thread's round could change the marks and US=7 could be missing from the text.
            RegDC_ConvLock(table.data());
            RegDC_ConvInit(REGDC_CLASS_PR, table.data(), 1024, e.get());
            std::string text = std::string("Permanent=no\nAmendCounter=0\nList=1\nAscii=a\n") + line;
            RegDC_EEntryToIEntry(text.data(), table.data(), e.get(), REGDC_CLASS_PR);
            // Gives the other thread a chance to run between conversion and writing, the moment at
            // which an ineffective lock would show.
            std::this_thread::yield();
            char *out = nullptr;
            RegDC_IEntryToEEntry("K", e.get(), table.data(), &out);
            RegDC_ConvUnlock(table.data());
            *ok = out != nullptr && std::strstr(out, expect) != nullptr;
            std::free(out);
        }
    };
    bool ok1 = true, ok2 = true;
    // Each thread gives an attribute that the other does not, and looks for it with its newline,
    // so that a longer number such as 77 would not match.
    std::thread a(worker, "US=7", "US=7\n", &ok1), b(worker, "Enum=alpha", "Enum=alpha\n", &ok2);
    // Both joins come before the flags are read, since the threads write them without any other
    // synchronisation.
    a.join();
    b.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

} // namespace regdc_conv_test
