// The map compiler on good and bad sources, and map-set images at load: relocation to where the image was
// read, the refusal of damaged or foreign images, and a bounded fuzz run of the compiler and the image
// check over mutated input.
#include "ter/bm/terbm_map.h"
#include "ter/bm/terbm_mapc.h"

#include "sto/re/store.h"
#include "sto/re/test/store_region.h"
#include "reg/te/regte.h"
#include "ter/bm/terbm_stream.h"
#include "ter/bm/test/terbm_orders.h"
#include "test/support/execargs.h"
#include "test/support/tempregion.h"

#include "test/support/fuzzmutate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <random>
#include <vector>

namespace terbm_mapset_test {

// Many tests below count on this source: two maps, seven fields and a symbolic map of 36 bytes for
// M1. A field's at= is the place of its attribute byte, so NAME at 3,10 holds its data in columns
// 11 to 20, and the askip field at column 21 ends it. The two fields of M2 are one group with a
// single entry, A. A change here moves the offsets, counts and screen positions the tests name.
const char kSource[] = "# The enquiry screen.\n"
                       "mapset MS1 usage=inout\n"
                       "map M1 size=24,80 control=freekb ext=colour\n"
                       "  field at=1,30 length=16 attr=askip,bright initial=\"CUSTOMER ENQUIRY\"\n"
                       "  field NAME at=3,10 length=10 attr=unprot,ic colour=blue\n"
                       "  field at=3,21 length=1 attr=askip\n"
                       "  field AMT at=4,10 length=6 attr=unprot,num\n"
                       "  field at=4,17 length=1 attr=askip\n"
                       "map M2 size=2,40 at=23,1\n"
                       "  field A at=1,1 length=5 group=start\n"
                       "  field at=1,8 length=5 group=next\n";

// Gives the image, or an empty string when the compiler refuses the source, so callers compare
// with "". The fault is copied out on a refusal and left untouched on success; both fault and
// header may be null.
std::string compile(const std::string &source, TerBM_MapFault *fault = nullptr,
                    std::string *header = nullptr) {
    std::string image;
    TerBM_MapFault f{};
    if (!TerBM_CompileMapSet(source.data(), source.size(), "t.map", &image, header, &f)) {
        if (fault != nullptr) *fault = f;
        return "";
    }
    return image;
}

TEST(TerBMMapCompiler, LaysOutMapsFieldsSymbolicOffsetsAndTheHeader) {
    std::string header;
    const std::string image = compile(kSource, nullptr, &header);
    ASSERT_FALSE(image.empty());
    const char *reason = nullptr;
    ASSERT_EQ(TerBM_CheckImage(image.data(), uint32_t(image.size()), &reason), QMV_OK) << reason;
    const auto *h = reinterpret_cast<const TerBM_MapSet *>(image.data());
    EXPECT_STREQ(h->Name, "MS1");
    EXPECT_EQ(h->Usage, TERBM_USAGE_INOUT);
    // Until TerBM_FixUp has run, the pointer words of an image are offsets from its start. They
    // are added to the image's own address here and must not be followed as pointers.
    const auto at = [&](uint32_t w) { return image.data() + w; };
    const auto *m1 = reinterpret_cast<const TerBM_Map *>(at(h->FirstMap.word()));
    EXPECT_STREQ(m1->Name, "M1");
    EXPECT_EQ(m1->Control.WCC, TERBM_WCC_FREEKB);
    EXPECT_EQ(m1->ExtCount, 1);
    // The entry starts with a two-byte length and the attribute byte, so the first extended byte
    // is at 2 + 1 = 3.
    EXPECT_EQ(m1->ExtOffset[2], 3); // colour, the entry's first extended byte
    EXPECT_EQ(m1->FieldSlots, 5);
    // Prefix 12, NAME 3 + 1 + 10, AMT 3 + 1 + 6.
    EXPECT_EQ(m1->SymbolicLength, 12 + 14 + 10);
    const auto *f = reinterpret_cast<const TerBM_Field *>(at(m1->FirstField.word()));
    // askip is protected plus numeric (0x20 + 0x10) and bright adds 0x08.
    EXPECT_EQ(f->Attribute, 0x38);
    // The text is taken by DataLength, so nothing here needs a NUL after it in the image.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(at(f->InitialData.word())), f->DataLength),
              "CUSTOMER ENQUIRY");
    const auto *name = reinterpret_cast<const TerBM_Field *>(at(f->Next.word()));
    EXPECT_EQ(name->SymbolicOffset, 12u);
    // unprot adds no bit of its own, so the mark from ic is all that is left in the attribute.
    EXPECT_EQ(name->Attribute, TERBM_ATTR_CURSOR);
    EXPECT_EQ(name->ExtDefault[2], '1'); // blue in the ASCII form
    const auto *m2 = reinterpret_cast<const TerBM_Map *>(at(m1->NextMap.word()));
    EXPECT_EQ(m2->Line, 23);
    const auto *a = reinterpret_cast<const TerBM_Field *>(at(m2->FirstField.word()));
    const auto *second = reinterpret_cast<const TerBM_Field *>(at(a->Next.word()));
    // The members of a group are told apart by position, counted from 1. The second has no entry
    // of its own and points at the first member's offset.
    EXPECT_EQ(a->GroupPosition, 1);
    EXPECT_EQ(second->GroupPosition, 2);
    EXPECT_EQ(second->SymbolicOffset, a->SymbolicOffset);
    EXPECT_EQ(m2->SymbolicLength, 12 + 3 + 10); // the group's data in its first member's entry
    EXPECT_NE(header.find("#define MS1_M1_LENGTH 36"), std::string::npos) << header;
    // The struct has to match the offsets in the image: NAMEL at 12, NAMEA at 14, NAMEC at 15 and
    // NAME from 16 to 25, which puts AMT's entry at 26.
    EXPECT_NE(header.find("    int16_t NAMEL;\n    char NAMEA;\n    char NAMEC;\n    char NAME[10];"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("#define MS1_M1_AMT_OFFSET 26"), std::string::npos);
    // Two members of 5 bytes each become one array under the name of the first.
    EXPECT_NE(header.find("    char A[10];"), std::string::npos) << header;
}

TEST(TerBMMapCompiler, BadSourcesAreRefusedWithTheirLineAndColumn) {
    const std::string head = "mapset MS1\nmap M1 size=24,80\n";
    struct Case {
        std::string source;
        uint32_t line, column;
        const char *text;
    } cases[] = {
        {head + "field at=3,10 length=10\nfield at=3,15 length=2\n", 4, 10, "overlaps"},
        {head + "field at=3,75 length=10\n", 3, 10, "pass the map's width"},
        {head + "field at=25,1 length=1\n", 3, 10, "outside its map"},
        {head + "field TOOLONGNAME at=1,1 length=1\n", 3, 7, "longer than 7"},
        {head + "field X at=1,1 length=1 attr=unprot,shiny\n", 3, 37, "unknown attribute 'shiny'"},
        {head + "field at=1,1 length=2 initial=\"ABCDE\"\n", 3, 31, "initial data longer"},
        {head + "field at=1,1 length=2 color=red\n", 3, 23, "unknown option 'color'"},
        {head + "field at=1,1 length=2 initial=\"AB\n", 3, 31, "closing quote"},
        {head + "field at=1,x length=2\n", 3, 12, "needs a number"},
        {"map M1 size=24,80\n", 1, 1, "before the mapset"},
        {"mapset MS1\nmap M1 size=24,80\nmap m1 size=1,1\n", 3, 5, "a second map named M1"},
        {head + "field at=1,1 length=1 group=next\n", 3, 1, "without a group"},
        {head + "frobnicate\n", 3, 1, "unknown keyword"},
        {"mapset MS1\nmap M1 at=1,1\n", 2, 1, "needs size"},
        {"mapset MS1\nmap M1 size=1,80 at=24,1 bottom\n", 2, 1, "bottom map"},
        {"", 1, 1, "no mapset"},
    };
    for (const Case &c : cases) {
        TerBM_MapFault fault{};
        EXPECT_EQ(compile(c.source, &fault), "") << c.source;
        EXPECT_EQ(fault.Line, c.line) << c.source << fault.Text;
        EXPECT_EQ(fault.Column, c.column) << c.source << fault.Text;
        // Just a part of the message is compared, so the words around it can change without
        // breaking the table.
        EXPECT_NE(fault.Text.find(c.text), std::string::npos) << c.source << fault.Text;
    }
}

// kovamapc as a user runs it: its help, its exit codes, the fault's line in the console's format, and no
// output left behind by a failed run.
TEST(TerBMMapCompiler, KovamapcWritesBothFilesOrNothingAndSaysWhy) {
    // Checked first because building a std::string from a null pointer is undefined.
    ASSERT_NE(std::getenv("KOVAPATH"), nullptr);
    const std::string tool = std::string(std::getenv("KOVAPATH")) + "/bin/kovamapc";
    // A writable array, since mkdtemp puts the name it made in place of the X characters.
    char dir[] = "/tmp/kovamapc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir, src = d + "/ms1.map", image = d + "/MS1", header = d + "/ms1.h";
    // The unnamed stream is closed at the end of the statement, so the whole source is on disk
    // before the tool runs.
    std::ofstream(src) << kSource;
    const kovatest::Ran help = kovatest::runCaptured({tool, "--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("Exit codes"), std::string::npos);
    EXPECT_EQ(kovatest::runCaptured({tool, src}).exit, 2);
    const kovatest::Ran ok = kovatest::runCaptured({tool, src, image, header});
    EXPECT_EQ(ok.exit, 0) << ok.err;
    EXPECT_EQ(ok.err, "");
    // The tool and the library call must give the same bytes, though they are given different
    // source names: the name must not find its way into the image.
    EXPECT_EQ(kovatest::readFile(image), compile(kSource));
    EXPECT_NE(kovatest::readFile(header).find("typedef struct"), std::string::npos);
    // From here the source on disk is a bad one, until it is written again further down.
    std::ofstream(src) << "mapset MS1\nmap M1 size=24,80\nfield at=3,75 length=10\n";
    const kovatest::Ran bad = kovatest::runCaptured({tool, src, d + "/OTHER"});
    EXPECT_EQ(bad.exit, 1);
    EXPECT_NE(bad.err.find("QMV062060E"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("line 3, column 10"), std::string::npos) << bad.err;
    EXPECT_NE(access((d + "/OTHER").c_str(), F_OK), 0);
    // A binary file (an image given as the source) is refused as a source, not a crash.
    EXPECT_EQ(kovatest::runCaptured({tool, image, d + "/OTHER"}).exit, 1);
    EXPECT_EQ(kovatest::runCaptured({tool, d + "/missing.map", d + "/OTHER"}).exit, 3);
    // Both the source and the output path are bad here. Exit code 1 shows that the source's fault
    // is the one reported; with the good source written back, the same path gives 4.
    EXPECT_EQ(kovatest::runCaptured({tool, src, d + "/nodir/OTHER"}).exit, 1);
    std::ofstream(src) << kSource;
    EXPECT_EQ(kovatest::runCaptured({tool, src, d + "/nodir/OTHER"}).exit, 4);
    for (const char *f : {"ms1.map", "MS1", "ms1.h"})
        unlink((d + "/" + f).c_str());
    // rmdir refuses a directory that is not empty, so this also catches a temporary or
    // half-written file under a name the test does not know.
    EXPECT_EQ(rmdir(dir), 0) << "nothing else left";
}

TEST(TerBMJustify, FillsTruncatesAndCountsDoubleByteRuns) {
    // The double-byte cases hold UTF-8 text, so the locale must be a UTF-8 one for its characters
    // to be recognised.
    std::setlocale(LC_ALL, "C.UTF-8");
    // room is the size of the output in bytes and display the columns the data may take; what lies
    // past display is filled with NULs. With display 4, "a" and one double-byte character need 1 +
    // 2 columns and the run costs 2 more, 5 in all, so the character is dropped whole and blanks
    // take its place. In a field of character set 0xF8 the run costs nothing, 3 columns fit, and
    // its three bytes stay.
    struct Case {
        const char *name;
        std::string data;
        uint32_t bits;
        int32_t numericDefault;
        uint8_t attribute, charSet;
        uint16_t room, display;
        std::string out;
        uint32_t rc, fill;
    } cases[] = {
        {"numeric unprotected input", "42", 0, 1, TERBM_ATTR_NUMERIC, 0, 6, 6, "000042", QMV_OK, 4},
        {"numeric protected input", "42", 0, 1, TERBM_ATTR_NUMERIC | TERBM_ATTR_PROTECTED, 0, 6, 6,
         std::string("42    "), QMV_OK, 0},
        {"zero fill alone: right", "7", TERBM_JUST_ZERO, 0, 0, 0, 3, 3, "007", QMV_OK, 2},
        {"blank fill alone: left", "ab", TERBM_JUST_BLANK, 0, 0, 0, 4, 4, "ab  ", QMV_OK, 0},
        {"as is with blank fill: no fill", "ab", TERBM_JUST_NONE | TERBM_JUST_BLANK, 0, 0, 0, 4, 4,
         std::string("ab\0\0", 4), QMV_OK, 0},
        {"no justification", "ab", 0, 0, 0, 0, 4, 4, std::string("ab\0\0", 4), QMV_OK, 0},
        {"exactly the display length", "abcd", TERBM_JUST_LEFT, 0, 0, 0, 8, 4, std::string("abcd\0\0\0\0", 8),
         QMV_OK, 0},
        {"one byte more", "abcde", TERBM_JUST_LEFT, 0, 0, 0, 8, 4, std::string("abcd\0\0\0\0", 8),
         TERBM_WDATA_TRUNCATED, 0},
        {"a double-byte run costs two columns", "a\xe6\x97\xa5", TERBM_JUST_LEFT, 0, 0, 0, 8, 4,
         std::string("a   \0\0\0\0", 8), TERBM_WDATA_TRUNCATED, 0},
        {"in a double-byte field it costs none", "a\xe6\x97\xa5", 0, 0, 0, 0xF8, 8, 4,
         std::string("a\xe6\x97\xa5\0\0\0\0", 8), QMV_OK, 0},
        {"the data ends at a NUL", std::string("ab\0cd", 5), TERBM_JUST_RIGHT, 0, 0, 0, 4, 4, "00ab", QMV_OK,
         2},
    };
    for (const Case &c : cases) {
        // Filled with a byte that no case expects, so a place TerBM_Justify leaves unwritten shows
        // up in the comparison.
        std::vector<uint8_t> out(c.room, 0xEE);
        TerBM_Just just{c.bits, 0};
        EXPECT_EQ(TerBM_Justify(reinterpret_cast<const uint8_t *>(c.data.data()), uint16_t(c.data.size()),
                                c.room, c.display, &just, c.numericDefault, c.attribute, c.charSet,
                                out.data()),
                  c.rc)
            << c.name;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.name;
        // Result counts the fill put in front of the data: "000042" gives 4, while "ab  " gives 0
        // although two blanks follow the data.
        EXPECT_EQ(just.Result, c.fill) << c.name;
    }
}

// The guide's worked example is the sample map set the build compiles and the tests load.
TEST(TerBMMapCompiler, TheGuidesExampleIsTheSampleMapSet) {
    const std::string doc = kovatest::readFile(std::string(KOVA_SOURCE_DIR) + "/doc/maps.md");
    const std::string sample = kovatest::readFile(std::string(KOVA_SOURCE_DIR) + "/samples/maps/ENQUIRY.map");
    // The fence and its newline are four characters, so the example itself starts at from + 4. The
    // search for the closing fence starts there too, or it would find the opening one again.
    const size_t from = doc.find("```\n# The enquiry screen");
    ASSERT_NE(from, std::string::npos);
    const size_t to = doc.find("```", from + 4);
    // The piece keeps the newline before the closing fence, which must match the one that ends the
    // sample file.
    EXPECT_EQ(doc.substr(from + 4, to - from - 4), sample);
    std::string header;
    EXPECT_NE(compile(sample, nullptr, &header), "");
    EXPECT_NE(header.find("#define ENQUIRY_M1_LENGTH 36"), std::string::npos);
}

// An image read into region memory (task-shared, below 4 GiB), as the loader reads it.
class TerBMMapImage : public storetest::StartedRegionTest {
  protected:
    // The blocks go back before the base class takes down what it set up.
    void TearDown() override {
        for (void *b : blocks_)
            StoRE_TaskSHFree(b);
        StartedRegionTest::TearDown();
    }
    // Copies the image as it is, without relocating it, and keeps the block for TearDown. A failed
    // allocation is noted with EXPECT, since ASSERT cannot be used in a function that returns a
    // value; the callers stop on the null pointer.
    uint8_t *load(const std::string &image) {
        void *b = nullptr;
        EXPECT_EQ(StoRE_TaskSharedAllocate(uint32_t(image.size() + 4), nullptr, &b, 0, 62), QMV_OK);
        if (b == nullptr) return nullptr;
        blocks_.push_back(b);
        std::memcpy(b, image.data(), image.size());
        return static_cast<uint8_t *>(b);
    }
    std::vector<void *> blocks_;
};

// Writes a value into the image in the machine's own byte order. memcpy allows an offset that is
// not aligned for T. There is no range check: offset + sizeof(T) must lie within the image.
template <typename T> void put(std::string &image, size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
}

TEST_F(TerBMMapImage, FixUpRelocatesEveryPointerToTheLoadAddress) {
    const std::string image = compile(kSource);
    uint8_t *p = load(image);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(TerBM_FixUp(p, uint32_t(image.size())), QMV_OK);
    const auto *h = reinterpret_cast<const TerBM_MapSet *>(p);
    EXPECT_EQ(h->BuildAddress, RegionWord(p));
    int maps = 0, fields = 0;
    // After the fix-up the words are real addresses, so both chains are followed as plain
    // pointers, unlike in the compiler test.
    for (const TerBM_Map *m = h->FirstMap; m != nullptr; m = m->NextMap, ++maps) {
        EXPECT_GE(reinterpret_cast<const uint8_t *>(m), p + sizeof(TerBM_MapSet));
        for (const TerBM_Field *f = m->FirstField; f != nullptr; f = f->Next, ++fields) {
            EXPECT_GE(f->InitialData.get(), m->InitialData.get());
            EXPECT_LT(reinterpret_cast<const uint8_t *>(f), p + image.size());
        }
    }
    EXPECT_EQ(maps, 2);
    EXPECT_EQ(fields, 7);
    // Relocated to its own address again: delta 0, nothing moves.
    std::string again(reinterpret_cast<const char *>(p), image.size());
    ASSERT_EQ(TerBM_FixUp(p, uint32_t(image.size())), QMV_OK);
    EXPECT_EQ(std::memcmp(p, again.data(), image.size()), 0);
}

TEST_F(TerBMMapImage, DamagedOrForeignImagesAreRefusedWithoutReadingPastTheirEnd) {
    const std::string good = compile(kSource);
    // These are offsets into the image, so they serve both as places to damage and as values to
    // store in a pointer word.
    const uint32_t m1 = reinterpret_cast<const TerBM_MapSet *>(good.data())->FirstMap.word();
    const uint32_t f1 = reinterpret_cast<const TerBM_Map *>(good.data() + m1)->FirstField.word();
    struct Case {
        const char *what;
        std::string image;
    };
    std::vector<Case> cases;
    // Each case starts from a fresh copy of the good image, so it carries one kind of damage and
    // cannot be refused for that of another.
    auto with = [&](const char *what, auto change) {
        std::string s = good;
        change(s);
        cases.push_back({what, s});
    };
    with("signature", [](std::string &s) { s[3] = 'X'; });
    with("version 3", [](std::string &s) { put<uint16_t>(s, 8, 3); });
    with("version 5", [](std::string &s) { put<uint16_t>(s, 8, 5); });
    with("truncated header", [](std::string &s) { s.resize(40); });
    with("truncated maps", [](std::string &s) { s.resize(s.size() / 2); });
    with("first map past the end", [&](std::string &s) { put<uint32_t>(s, 20, uint32_t(s.size())); });
    with("map chain loop", [&](std::string &s) { put<uint32_t>(s, m1 + 92, m1); });
    with("field chain loop", [&](std::string &s) { put<uint32_t>(s, f1 + 60, f1); });
    // The word points into the map's own structure, which is inside the image but is not one of
    // its fields.
    with("field outside the array", [&](std::string &s) { put<uint32_t>(s, m1 + 84, m1 + 4); });
    with("initial data outside the area", [&](std::string &s) { put<uint32_t>(s, f1 + 4, 0x7FFFFFF0u); });
    with("initial data running past the area", [&](std::string &s) {
        const auto *m = reinterpret_cast<const TerBM_Map *>(good.data() + m1);
        // 24 * 80 * 2 - 2 is 3838 bytes into the area, so the first field's 16 bytes of text would
        // run on to 3854.
        put<uint32_t>(s, f1 + 4, m->InitialData.word() + 24 * 80 * 2 - 2);
    });
    with("symbolic offset past the map", [&](std::string &s) {
        const uint32_t f2 = reinterpret_cast<const TerBM_Field *>(good.data() + f1)->Next.word();
        put<uint32_t>(s, f2 + 56, 60000);
    });
    with("field slots past the image", [&](std::string &s) { put<uint16_t>(s, m1 + 56, 60000); });
    // Fills the ten bytes from offset 10 up to the first-map word at 20, leaving no NUL to end the
    // name.
    with("name without its end", [](std::string &s) { std::memset(s.data() + 10, 'A', 10); });
    for (const Case &c : cases) {
        const char *reason = nullptr;
        EXPECT_EQ(TerBM_CheckImage(c.image.data(), uint32_t(c.image.size()), &reason), TERBM_EBAD_MAPSET)
            << c.what;
        uint8_t *p = load(c.image);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(TerBM_FixUp(p, uint32_t(c.image.size())), TERBM_EBAD_MAPSET) << c.what;
        // A refusal must come before the first word is relocated: the block has to be byte for
        // byte what was loaded.
        EXPECT_EQ(std::memcmp(p, c.image.data(), c.image.size()), 0) << c.what << ": changed";
    }
}

// Mutated sources through the compiler and mutated images through the check, each in a heap block of
// exactly its size; an image the check passes is relocated in region memory and walked.
class TerBMMapFuzz : public TerBMMapImage {};

TEST_F(TerBMMapFuzz, MutatedSourcesAndImagesAreRefusedOrStayInsideTheirBounds) {
    const std::string image = compile(kSource);
    ASSERT_FALSE(image.empty());
    // A fixed seed, so each run goes through the same mutations in the same order.
    std::mt19937 random(98);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0, passed = 0;
    // The run ends at whichever comes first, the count or the time, so a slow build does fewer
    // rounds.
    for (; rounds < 20000 && std::chrono::steady_clock::now() < until; ++rounds) {
        const std::string src = kovatest::mutate(kSource, random);
        // The copy has no NUL behind it, so the compiler has to go by the length it is given.
        std::vector<char> exact(src.begin(), src.end());
        std::string out, header;
        TerBM_MapFault fault{};
        // Whatever the compiler accepts must pass the check as well, and whatever it refuses must
        // name a place, counted from 1.
        if (TerBM_CompileMapSet(exact.data(), exact.size(), "f.map", &out, &header, &fault)) {
            EXPECT_EQ(TerBM_CheckImage(out.data(), uint32_t(out.size()), nullptr), QMV_OK);
        } else {
            EXPECT_GE(fault.Line, 1u);
            EXPECT_GE(fault.Column, 1u);
        }
        const std::string bad = kovatest::mutate(image, random, true);
        // Words rather than bytes give the block the alignment of a uint32_t. The size is rounded
        // up with one word to spare: 10 bytes take 4 words.
        std::vector<uint32_t> words((bad.size() + 3) / 4 + 1);
        std::memcpy(words.data(), bad.data(), bad.size());
        if (TerBM_CheckImage(words.data(), uint32_t(bad.size()), nullptr) != QMV_OK) continue;
        ++passed;
        uint8_t *p = load(bad);
        ASSERT_NE(p, nullptr);
        // An image that passed the check has to relocate, so a refusal here means the two
        // disagree.
        ASSERT_EQ(TerBM_FixUp(p, uint32_t(bad.size())), QMV_OK);
        const uint8_t *end = p + bad.size();
        for (const TerBM_Map *m = reinterpret_cast<TerBM_MapSet *>(p)->FirstMap; m != nullptr;
             m = m->NextMap) {
            ASSERT_LE(reinterpret_cast<const uint8_t *>(m + 1), end);
            uint32_t n = 0;
            // The count ends the walk even if the chain loops. With 5 slots, a chain that is too
            // long stops at n = 6 and fails the assertion below.
            for (const TerBM_Field *f = m->FirstField; f != nullptr && n <= m->FieldSlots; f = f->Next, ++n)
                ASSERT_LE(reinterpret_cast<const uint8_t *>(f + 1), end);
            ASSERT_LE(n, m->FieldSlots);
        }
        // Freed in each round so that the blocks don't pile up in the region. It must also leave
        // the list, or TearDown would free it a second time.
        StoRE_TaskSHFree(blocks_.back());
        blocks_.pop_back();
    }
    // Guards against an empty success: enough rounds were made in the time, and at least one
    // mutated image got as far as the relocation.
    EXPECT_GT(rounds, 100);
    EXPECT_GT(passed, 0);
}

// Whether the walk of the orders, as the unpack makes it, gets through the stream: a broken order there is
// the task's assertion, which no fuzz round may reach.
bool ordersComplete(std::string s) {
    uint8_t *b = reinterpret_cast<uint8_t *>(s.data());
    const uint16_t n = uint16_t(s.size());
    for (uint16_t at = 0; at < n;) {
        uint8_t address[2], charSet = 0;
        if (TerBM_SkipControl(b, n, &at, address, &charSet, 0, 0) != QMV_OK) return false;
        TerBM_GetControlASCII(b, n, &at);
    }
    return true;
}

// Mutated input (AID and cursor off) unpacked into M1's symbolic map, held in a heap block of exactly its
// length: every outcome is a code, every field's length word stays within its room.
TEST_F(TerBMMapFuzz, MutatedInputIsUnpackedInsideTheSymbolicMap) {
    const std::string image = compile(kSource);
    uint8_t *p = load(image);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(TerBM_FixUp(p, uint32_t(image.size())), QMV_OK);
    TerBM_Map *map = reinterpret_cast<TerBM_MapSet *>(p)->FirstMap;
    ASSERT_NE(map, nullptr);
    RegTE_IEntry entry;
    std::memset(static_cast<void *>(&entry), 0, sizeof entry);
    entry.NumLines = 24;
    entry.NumColumns = 80;
    using terbmtest::sba;
    // Position 170 is 2 * 80 + 10, the first data column of NAME, and 250 is that of AMT. The
    // second input is too long for both fields; the third takes them in reverse order, leaves AMT
    // empty, has a NUL within NAME and ends at 1919, the last position of the screen, where M1 has
    // no field.
    const std::string inputs[] = {
        sba(170) + "xyz" + sba(250) + "42",
        sba(170) + "\xc3\xa9t\xc3\xa9 long enough to be cut" + sba(250) + "123456789",
        sba(250) + sba(170) + std::string("a\0b", 3) + sba(1919) + "end",
    };
    std::mt19937 random(99);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int rounds = 0, unpacked = 0;
    for (; rounds < 20000 && std::chrono::steady_clock::now() < until; ++rounds) {
        const std::string in = kovatest::mutate(inputs[rounds % 3], random);
        // Such a round still counts towards the limit but not towards unpacked, which is checked
        // at the end.
        if (!ordersComplete(in)) continue;
        ++unpacked;
        std::vector<uint8_t> stream(in.begin(), in.end());
        // malloc does not clear the block, so the length words read below hold good values only if
        // the unpack wrote them, whichever code it returned.
        auto *symbolic = static_cast<uint8_t *>(std::malloc(map->SymbolicLength));
        const uint32_t rc = TerBM_UnpackDatastream(&entry, stream.data(), uint16_t(stream.size()), map,
                                                   TERBM_OPERATION_READ, symbolic);
        EXPECT_TRUE(rc == QMV_OK || rc == TERBM_WSHORT_READ || rc == TERBM_EADDRESS_RANGE) << rc;
        for (const TerBM_Field *f = map->FirstField; f != nullptr; f = f->Next) {
            // A field without a name has no entry in the symbolic map, so there is no length to
            // read.
            if (!f->Named) continue;
            const uint8_t *e = symbolic + f->SymbolicOffset;
            // The length word is read low byte first and as unsigned, so a negative length fails
            // too: -1 reads as 65535.
            EXPECT_LE(uint32_t(e[0] | e[1] << 8), f->Length) << in;
        }
        std::free(symbolic);
    }
    EXPECT_GT(unpacked, 100);
}

} // namespace terbm_mapset_test
