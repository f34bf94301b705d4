// The ASCII form's tables and its translation to and from EBCDIC through a real UTF-8/IBM037 converter:
// orders and addresses through the tables, text through the converter, cut orders refused; and the
// upper-case mode over task storage.
#include "ter/bm/test/terbm_region.h"

#include <gtest/gtest.h>

using namespace terbmtest;

namespace {

// Checks the lookup tables on their own, then the translation built on them in both directions,
// and last the upper-case conversion that plugs into the same walk. A stream is handled in two
// ways: orders, addresses and attributes go through the tables, while the text between them goes
// through the converter. The same character can therefore come out as two different EBCDIC bytes.
// The helpers toEBCDIC and fromEBCDIC return the translated bytes, or the text rc and a number
// when a stream is refused.
class Translate : public TerminalTest {};

TEST(TerBMTables, TheTablesAreInverseWhereTheyMustBe) {
    for (uint32_t v = 0; v < 64; ++v)
        EXPECT_EQ(TerBM_GraphicToBinary[TerBM_BinaryToGraphic[v]], v);
    uint32_t produced = 0;
    for (uint32_t a = 0; a < 256; ++a) {
        // These 124 codes have no EBCDIC counterpart and give 0, so they cannot round-trip. The
        // remaining 126 below 0x7E and 6 from 0xFA on make up the 132 counted below.
        if (a >= 0x7E && a < 0xFA) {
            EXPECT_EQ(TerBM_ASCIIToEBCDIC[a], 0) << a;
            continue;
        }
        ++produced;
        EXPECT_EQ(TerBM_EBCDICToASCII[TerBM_ASCIIToEBCDIC[a]], a) << a;
    }
    EXPECT_EQ(produced, 132u);
    // The 3270 code-table characters, not code page 037's.
    EXPECT_EQ(TerBM_ASCIIToEBCDIC['['], 0x4A);
    EXPECT_EQ(TerBM_ASCIIToEBCDIC['!'], 0x4F);
    EXPECT_EQ(TerBM_ASCIIToEBCDIC['|'], 0x6A);
    // This direction has no inverse: the tilde is 0x7E, the first code of the range that gives 0
    // above.
    EXPECT_EQ(TerBM_EBCDICToASCII[0xA1], '~');
    EXPECT_EQ(TerBM_EBCDICToASCII[0x07], 0x7F);
    uint16_t offset = 0, row = 0, column = 0;
    const uint8_t address[2] = {'B', '0'};
    // B is 2 and 0 is 48, so the offset is 2 * 64 + 48 = 176. On 80 columns that is two full rows
    // and 16 positions, and since row and column count from 1 the result is row 3, column 17.
    TerBM_CursorConversion(address, 80, &offset, &row, &column);
    EXPECT_EQ(offset, 176);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(column, 17);
}

TEST_F(Translate, OutboundStreamsKeepOrdersInTheTablesAndTextInTheCodePage) {
    struct Case {
        const char *what;
        std::string ascii, ebcdic;
    };
    // The command byte is translated but the WCC is not: C stays 0x43 here, while the same letter
    // as an address or text would change. Brackets and the exclamation mark show the split most
    // clearly, as text gives 0xBA, 0xBB and 0x5A where the table has 0x4A for [ and 0x4F for !.
    // Order codes change as well, such as 0x14 to 0x3C and 0x10 to 0x29.
    const Case cases[] = {
        {"empty", "", ""},
        {"command and WCC unchanged", std::string("1C"),
         "\xF1"
         "C"},
        {"SBA, SF and text",
         std::string("5C\x11 J\x1D"
                     "0A[b]!",
                     12),
         std::string("\xF5"
                     "C\x11\x40\xD1\x1D\xF0\xC1\xBA\x82\xBB\x5A",
                     12)},
        {"two SBAs in a row", std::string("1C\x11 A\x11 Bx", 9),
         std::string("\xF1"
                     "C\x11\x40\xC1\x11\x40\xC2\xA7",
                     9)},
        {"RA with GE takes 5 bytes",
         std::string("1C\x14 \x41\x08"
                     "A",
                     7),
         std::string("\xF1"
                     "C\x3C\x40\xC1\x08\xC1",
                     7)},
        {"RA with a plain character",
         std::string("1C\x14 \x41"
                     "a",
                     6),
         std::string("\xF1"
                     "C\x3C\x40\xC1\x81",
                     6)},
        {"SFE character set 8 and a raw F8",
         std::string("1C\x10\x02\x43"
                     "8\x43\xF8",
                     8),
         std::string("\xF1"
                     "C\x29\x02\x43\xF8\x43\xF8",
                     8)},
        {"a form feed travels with the text", std::string("1C\x13\x0Cx", 5),
         std::string("\xF1"
                     "C\x13\x0C\xA7",
                     5)},
        {"a NUL between orders", std::string("1C\x13\x00\x13", 5),
         std::string("\xF1"
                     "C\x13\x00\x13",
                     5)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(toEBCDIC(c.ascii), c.ebcdic) << c.what;
}

TEST_F(Translate, CutOrdersAreRefused) {
    // Each stream stops inside its last order. The second announces three attribute pairs, 6
    // bytes, but carries only 2; the last has one address byte and no fill character.
    const std::string cut[] = {std::string("1C\x11 ", 4), std::string("1C\x10\x03\x41\x31", 6),
                               std::string("1C\x1F\x41", 4), std::string("1C\x14\x40", 4)};
    for (const std::string &s : cut)
        EXPECT_EQ(toEBCDIC(s), "rc " + std::to_string(TERBM_EINCOMPLETE_ORDER)) << s.size();
}

TEST_F(Translate, InboundStreamsComeBackInTheASCIIForm) {
    // ENTER with the cursor at 84 and "abc" typed into the field at 80.
    EXPECT_EQ(fromEBCDIC("\x7D\xC1\xD4\x11\xC1\xD1\x81\x82\x83"), std::string("'AM\x11"
                                                                              "AJabc",
                                                                              9));
    // Replies without field data: an AID with the cursor at 0, a lone AID such as CLEAR, and a
    // function key with the cursor at 84.
    EXPECT_EQ(fromEBCDIC("\x7D\x40\x40"), "'  ");
    EXPECT_EQ(fromEBCDIC("\x6D"), "_");
    EXPECT_EQ(fromEBCDIC("\xF3\xC1\xD4"), "3AM");
    // A Read Buffer's reply carries SF orders, attribute bytes and text.
    EXPECT_EQ(fromEBCDIC(std::string("\x7D\xC1\xD4\x1D\xF0\xC1\x1D\x40\x81", 9)), std::string("'AM\x1D"
                                                                                              "0A\x1D a",
                                                                                              9));
}

TEST_F(Translate, UpperCaseModeLeavesOrdersAndTheAIDAlone) {
    void *block = nullptr;
    // The cursor and SBA address are in lower case on purpose, since upper-casing them by mistake
    // would not show with capitals.
    const std::string in("'am\x11"
                         "ajabc\xc3\xa9",
                         11);
    ASSERT_EQ(TerBM_Alloc(uint32_t(in.size()), &block), QMV_OK);
    std::memcpy(block, in.data(), in.size());
    uint8_t *p = static_cast<uint8_t *>(block);
    uint16_t n = uint16_t(in.size());
    // TerBM_ConvUpper takes the place of the code-page converter, so the walk that keeps orders
    // apart from text is the one used for translation.
    ASSERT_EQ(TerBM_Translate(&p, &n, 0, 0, 0, TerBM_Alloc, TerBM_Free, TerBM_ConvUpper,
                              reinterpret_cast<void *>(TERBM_UPPER_HANDLE), 0, nullptr),
              QMV_OK);
    EXPECT_EQ(p, block); // not longer: in place
    EXPECT_EQ(bytes(p, n), std::string("'am\x11"
                                       "ajABC\xc3\x89",
                                       11));
    // Freeing the original pointer is right only because the result was written in place, as
    // checked above.
    TerBM_Free(block);
}

TEST_F(Translate, ToUpperTakesEveryCharacterOrNone) {
    struct Case {
        std::string in, out;
        uint32_t rc;
    };
    // One bad character leaves the whole text as it was, even the valid letters before it. A NUL
    // is an ordinary character, because the length and not a terminator ends the text.
    const Case cases[] = {
        {"", "", QMV_OK},
        {"abc", "ABC", QMV_OK},
        {std::string("a\0b", 3), std::string("A\0B", 3), QMV_OK},
        {"ab\xc3", "ab\xc3", TERBM_EBAD_CHARACTER},
        {"\xff"
         "a",
         "\xff"
         "a",
         TERBM_EBAD_CHARACTER},
    };
    for (const Case &c : cases) {
        // The conversion writes into its input, so it works on a copy of the constant case.
        std::string text = c.in;
        uint8_t *p = reinterpret_cast<uint8_t *>(text.data());
        uint16_t n = uint16_t(text.size());
        EXPECT_EQ(TerBM_ToUpper(&p, &n), c.rc) << c.in;
        EXPECT_EQ(bytes(p, n), c.out);
    }
    // The converter form cuts at its room.
    char out[2];
    uint16_t got = 0;
    std::string text = "xyz";
    // Running out of room is not an error: QMV_OK comes back with 2 of 3 characters, and only the
    // returned count tells the caller.
    EXPECT_EQ(TerBM_ConvUpper(nullptr, text.data(), 3, out, 2, &got), QMV_OK);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(out, 2), "XY");
}

} // namespace
