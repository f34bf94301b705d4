// The classes' attribute tables: row counts, every class's template default stanza converting to an entry
// and back to the same text, the value limits and keyword codes that the class modules rely on.
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_conv.h"
#include "reg/dc/regdc_tables.h"
#include "sup/pr/suppr_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tablestest {

// What the tests expect of one class. Rows is an exact count, so a row added to or taken from an
// attribute table has to be matched here.
struct ClassRow {
    int32_t Class;
    // Also names the template: templateText builds both the directory and the file name from it.
    const char *Name;
    uint32_t Rows;
};

// The tests that cover every class walk this list, so a class left out of it is checked by none of
// them.
const ClassRow kClasses[] = {
    {REGDC_CLASS_CO, "CD", 23},  {REGDC_CLASS_FI, "FD", 25},  {REGDC_CLASS_PR, "PD", 15},
    {REGDC_CLASS_RE, "RD", 135}, {REGDC_CLASS_TS, "TSD", 10}, {REGDC_CLASS_TE, "WD", 37},
    {REGDC_CLASS_TR, "TD", 32},  {REGDC_CLASS_TD, "TDD", 24}, {REGDC_CLASS_XA, "XAD", 9},
    {REGDC_CLASS_US, "UD", 10},  {REGDC_CLASS_MO, "MD", 11},  {REGDC_CLASS_JO, "JD", 12},
    {REGDC_CLASS_LI, "LD", 24},  {REGDC_CLASS_GA, "GD", 7},   {REGDC_CLASS_OD, "OD", 14},
};

// A table has no stored length: it ends at the first row whose FieldOffset is 0, which means no
// real attribute can sit at offset 0 of an entry.
uint32_t rowCount(const ConvTab *t) {
    uint32_t n = 0;
    while (t[n].FieldOffset != 0)
        ++n;
    return n;
}

// Bytes taken by one element of a row, not by the whole row: an array takes Bounds times this. For
// character rows the width is NumChars; a type not named here counts as 4 bytes.
uint32_t slotWidth(const ConvTab &r) {
    if (REGDC_ISCHAR(r.Type)) return r.NumChars;
    if (REGDC_IS64BIT(r.Type)) return 8;
    if (r.Type == REGDC_ATTRIB_BYTE || r.Type == REGDC_ATTRIB_UBYTE) return 1;
    if (r.Type == REGDC_ATTRIB_SHORT || r.Type == REGDC_ATTRIB_USHORT) return 2;
    return 4;
}

// Matches the keyword exactly, case included. Null for an absent keyword is a result that the row
// test relies on, for instance to show that a singleton has no GroupName.
const ConvTab *findRow(const ConvTab *t, const char *kw) {
    for (; t->FieldOffset != 0; ++t)
        if (std::strcmp(t->Keyword, kw) == 0) return t;
    return nullptr;
}

// Reads below KOVAPATH, or below the current directory when that is unset. A file that can't be
// opened gives an empty string, which the round-trip test asserts against.
std::string templateText(const char *name) {
    const char *stage = std::getenv("KOVAPATH");
    std::string path =
        std::string(stage != nullptr ? stage : ".") + "/templates/database/" + name + "/" + name + ".stanza";
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    // The default stanza only: the template's definitions (the built-in transactions) follow it.
    const std::string all = s.str();
    // The search starts at 1 so that a blank line opening the file isn't taken for the end of the
    // stanza. Both newlines are kept, since the writer's output is compared with this text to the
    // last character.
    const size_t end = all.find("\n\n", 1);
    return end == std::string::npos ? all : all.substr(0, end + 2);
}

// A class's entry converted from text: the conversion's and the mandatory check's codes.
struct Converted {
    // Raw bytes of the class's entry size, owned here; fields are reached through the offsets in
    // the class's table.
    std::unique_ptr<char[]> Entry;
    uint32_t Rc = 0, Mand = 0;
};

// text is a whole stanza: its attribute lines follow the key line.
Converted convert(int32_t Class, const std::string &stanza) {
    Converted c;
    const size_t key = stanza.find(':');
    // Drops everything up to the end of the key line. Without a colon the search for the newline
    // starts at 0, so the first line goes in that case too.
    std::string text = stanza.substr(key == std::string::npos ? 0 : stanza.find('\n', key) + 1);
    ConvTab *t = RegDC_ConvTabOf(Class);
    const uint32_t size = RegDC_ClassEntrySize(uint32_t(Class));
    c.Entry.reset(new char[size]);
    RegDC_ConvInit(uint32_t(Class), t, size, c.Entry.get());
    c.Rc = RegDC_EEntryToIEntry(text.data(), t, c.Entry.get(), uint32_t(Class));
    c.Mand = RegDC_CheckMand(t, uint32_t(Class), "");
    return c;
}

// The writer allocates the text and it is freed here after copying. A failure comes back as "rc"
// and its number, which can't equal a stanza and so shows up in the caller's comparison.
std::string write(int32_t Class, const void *entry) {
    char *out = nullptr;
    uint32_t rc = RegDC_IEntryToEEntry("", entry, RegDC_ConvTabOf(Class), &out);
    std::string s = out != nullptr ? out : "";
    std::free(out);
    return rc == 0 ? s : "rc " + std::to_string(rc);
}

TEST(RegDCTables, EveryClassHasItsRowsAndItsEntrySize) {
    for (const ClassRow &c : kClasses) {
        SCOPED_TRACE(c.Name);
        const ConvTab *t = RegDC_ConvTabOf(c.Class);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(rowCount(t), c.Rows);
        EXPECT_EQ(RegDC_ClassConvTab(c.Class), t);
        EXPECT_NE(findRow(t, "AmendCounter"), nullptr);
        // The region and monitoring classes carry Modifiable where the others carry Permanent, and
        // they alone have no GroupName.
        const bool singleton = c.Class == REGDC_CLASS_RE || c.Class == REGDC_CLASS_MO;
        EXPECT_NE(findRow(t, singleton ? "Modifiable" : "Permanent"), nullptr);
        EXPECT_EQ(findRow(t, "GroupName") != nullptr, !singleton);
        // Each row must end inside its entry: a 2-byte row with Bounds 3 at offset 100 needs an
        // entry of at least 106 bytes.
        for (const ConvTab *r = t; r->FieldOffset != 0; ++r)
            EXPECT_LE(r->FieldOffset + uint32_t(r->Bounds) * slotWidth(*r),
                      RegDC_ClassEntrySize(uint32_t(c.Class)))
                << r->Keyword;
    }
    EXPECT_EQ(RegDC_ConvTabOf(15), nullptr);
    EXPECT_EQ(RegDC_ConvTabOf(-1), nullptr);
    EXPECT_GE(RegDC_LargestEntrySize(), RegDC_ClassEntrySize(REGDC_CLASS_RE));
}

TEST(RegDCTables, TemplateDefaultStanzaConvertsAndWritesBackTheSameText) {
    SupPR_InitNames(nullptr); // the level line the writer puts on a default stanza
    for (const ClassRow &c : kClasses) {
        SCOPED_TRACE(c.Name);
        const std::string text = templateText(c.Name);
        ASSERT_FALSE(text.empty());
        RegDC_ConvLock(RegDC_ConvTabOf(c.Class));
        Converted e = convert(c.Class, text);
        EXPECT_EQ(e.Rc, 0u);
        EXPECT_EQ(e.Mand, 0u);
        // Compared as whole text, so attribute order, quoting and spacing count as well as values.
        EXPECT_EQ(write(c.Class, e.Entry.get()), text);
        RegDC_ConvUnlock(RegDC_ConvTabOf(c.Class));
    }
}

TEST(RegDCTables, SecretRowsAreMarked) {
    struct {
        int32_t Class;
        const char *Keyword;
    } secrets[] = {{REGDC_CLASS_LI, "SSLKeyPassword"},
                   {REGDC_CLASS_LI, "TCPService"},
                   {REGDC_CLASS_XA, "XAOpen"},
                   {REGDC_CLASS_XA, "XAClose"},
                   {REGDC_CLASS_US, "KOVAPassword"}};
    // The total and the named rows work together: five marks in all, with each of the five listed
    // rows holding one, leave none for any other row. A newly marked row needs both the count and
    // the list extended.
    uint32_t marked = 0;
    for (const ClassRow &c : kClasses)
        for (const ConvTab *r = RegDC_ConvTabOf(c.Class); r->FieldOffset != 0; ++r)
            marked += r->Secret;
    EXPECT_EQ(marked, 5u);
    for (const auto &s : secrets)
        EXPECT_EQ(findRow(RegDC_ConvTabOf(s.Class), s.Keyword)->Secret, 1u) << s.Keyword;
}

// One attribute line over a class's template: the conversion's code and the field afterwards.
struct LineCase {
    int32_t Class;
    const char *Line;
    bool Accepted;
    const char *Keyword; // field to read back, or null
    uint32_t Value;      // its 32-bit (or 16-bit) value when accepted
};

// Reads 2 bytes for the short types, widened without sign, and 4 for anything else, so a LineCase
// should name only numeric fields of those widths.
uint32_t fieldValue(int32_t Class, const char *entry, const char *kw) {
    const ConvTab *r = findRow(RegDC_ConvTabOf(Class), kw);
    uint32_t v = 0;
    if (r->Type == REGDC_ATTRIB_USHORT || r->Type == REGDC_ATTRIB_SHORT) {
        uint16_t s;
        std::memcpy(&s, entry + r->FieldOffset, 2);
        v = s;
    } else {
        std::memcpy(&v, entry + r->FieldOffset, 4);
    }
    return v;
}

// Limits are tried at their edge: 262143 is refused for MaxRegionPool and 262144 accepted. Stored
// codes need not resemble the text: TClass=3 is held as 4, while OutService=no and InService=yes
// both give 73. TransDumpTrace=yes and TSListeningThreads=7 are accepted, yet their fields read 0.
TEST(RegDCTables, LimitsAndCodes) {
    const LineCase cases[] = {
        {REGDC_CLASS_RE, "MaxRegionPool=262143\n", false, nullptr, 0},
        {REGDC_CLASS_RE, "MaxRegionPool=262144\n", true, "MaxRegionPool", 262144},
        {REGDC_CLASS_RE, "CWASize=3585\n", false, nullptr, 0},
        {REGDC_CLASS_RE, "FileSystemType=Oracle\n", true, "FileSystemType", 2},
        {REGDC_CLASS_RE, "FileSystemType=JORV\n", false, nullptr, 0},
        {REGDC_CLASS_RE, "DateForm=yyyy-mm-dd\n", false, nullptr, 0},
        {REGDC_CLASS_RE, "TransDumpTrace=yes\n", true, "TransDumpTrace", 0},
        {REGDC_CLASS_RE, "TSListeningThreads=7\n", true, "TSListeningThreads", 0},
        {REGDC_CLASS_TE, "NumLines=11\n", false, nullptr, 0},
        {REGDC_CLASS_TE, "NumColumns=161\n", false, nullptr, 0},
        {REGDC_CLASS_TE, "OutService=no\n", true, "OutService", 73},
        {REGDC_CLASS_CO, "InService=yes\n", true, "InService", 73},
        {REGDC_CLASS_JO, "CrucialFlag=no\n", true, "CrucialFlag", 1},
        {REGDC_CLASS_TR, "TSLKey=public\n", true, "TSLKey", 1},
        {REGDC_CLASS_TR, "TClass=3\n", true, "TClass", 4},
        {REGDC_CLASS_TR, "InvocationMode=any_facility|at_startup\n", true, "InvocationMode", 0x10F},
        {REGDC_CLASS_FI, "RSLKey=public\n", true, "RSLKey", 0x1000000},
        {REGDC_CLASS_FI, "RemoteSysId=TOOLONG\n", false, nullptr, 0},
    };
    for (const LineCase &lc : cases) {
        SCOPED_TRACE(lc.Line);
        const char *name = nullptr;
        for (const ClassRow &c : kClasses)
            if (c.Class == lc.Class) name = c.Name;
        RegDC_ConvLock(RegDC_ConvTabOf(lc.Class));
        // The line under test follows the template's attributes, so an accepted value must win
        // over one the template already gave.
        Converted e = convert(lc.Class, templateText(name) + lc.Line);
        EXPECT_EQ(e.Rc == 0, lc.Accepted);
        // Refused lines carry no keyword, so the entry is not read after a failed conversion.
        if (lc.Keyword != nullptr) {
            EXPECT_EQ(fieldValue(lc.Class, e.Entry.get(), lc.Keyword), lc.Value);
        }
        RegDC_ConvUnlock(RegDC_ConvTabOf(lc.Class));
    }
}

TEST(RegDCTables, ListsKeepTheirBoundsAndReplacedRowsAreNotWritten) {
    RegDC_ConvLock(RegDC_ConvTabRD);
    // Eleven names for a list that holds ten: the count must stop at 10 and the last name kept is
    // A10.
    std::string names = "Groups=A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11\nCATSDelayMinutes=5\n";
    Converted e = convert(REGDC_CLASS_RE, templateText("RD") + names);
    EXPECT_EQ(e.Mand, 0u);
    const ConvTab *groups = findRow(RegDC_ConvTabRD, "Groups");
    uint16_t count = 0;
    std::memcpy(&count, e.Entry.get() + groups->CountOffset, 2);
    EXPECT_EQ(count, 10);
    // Names lie in fixed slots of NumChars bytes, so the tenth starts at 9 times NumChars.
    EXPECT_STREQ(e.Entry.get() + groups->FieldOffset + 9 * groups->NumChars, "A10");
    const std::string out = write(REGDC_CLASS_RE, e.Entry.get());
    EXPECT_EQ(out.find("CATSDelayMinutes"), std::string::npos);
    // The names were given without quotes; the writer puts them on.
    EXPECT_NE(out.find("Groups=\"A1\",\"A2\""), std::string::npos);
    EXPECT_EQ(findRow(RegDC_ConvTabRD, "ClassTableSize")->Bounds, 15);
    RegDC_ConvUnlock(RegDC_ConvTabRD);
}

} // namespace tablestest
