// Values on the diagnostic screens: the display text of each display type and width, and overtyped text
// parsed back, with the screen text that explains a refusal and the bytes that stay as they were.
#include "tas/ed/tased.h"
#include "tas/ed/tased_value.h"

#include "tas/ed/test/tased_session_fixture.h"

#include "base/procwords.h"
#include "pin/ca/pinca.h"
#include "tas/ta/tasta_tca.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The session fixture with a value's display text.
class TasEDValue : public edtest::Session {
  protected:
    std::string show(const void *value, uint16_t size, uint16_t width, uint8_t type) {
        char out[161] = "untouched";
        EXPECT_EQ(TasED_TranslateValue(session_, value, size, width, type, out), 0u);
        return out;
    }
};

TEST_F(TasEDValue, EachDisplayTypeShowsItsDecimalCharacterOrHexadecimalFormAndLongTextIsCut) {
    const char chars[] = "ABCDEFGHIJ";
    const int16_t minus1 = -1;
    const uint8_t one = 200;
    const int32_t big = -123456;
    const uint8_t packed[3] = {0x00, 0x12, 0x3D};
    const uint32_t address = 0x7000ABCD;
    const uint8_t text[4] = {'a', 0x01, 0xC1, 'z'};
    struct Row {
        const void *value;
        uint16_t size, width;
        uint8_t type;
        const char *want;
    } rows[] = {
        {chars, 10, 12, TASED_FTYPE_CHAR, "'ABCDEFGHIJ'"},
        {chars, 10, 10, TASED_FTYPE_CHAR, "'ABCDE'..."},
        {chars, 10, 12, TASED_FTYPE_CHAR | TASED_FTYPE_HEX, "X'414243'..."},
        {chars, 10, 14, TASED_FTYPE_CHAR | TASED_FTYPE_PAREN, "('ABCDEFGHIJ')"},
        {&minus1, 2, 10, TASED_FTYPE_BINARY, "-1"},
        {&minus1, 2, 10, TASED_FTYPE_BINARY | TASED_FTYPE_HEX, "X'FFFF'"},
        {&one, 1, 10, TASED_FTYPE_BINARY, "200"}, // one byte is unsigned
        {&big, 4, 12, TASED_FTYPE_BINARY | TASED_FTYPE_PAREN, "(-123456)"},
        {&big, 4, 12, TASED_FTYPE_RAW_BINARY | TASED_FTYPE_HEX, "FFFE1DC0"},
        {packed, 3, 10, TASED_FTYPE_PACKED, "-123"},
        {packed, 3, 10, TASED_FTYPE_PACKED | TASED_FTYPE_HEX, "X'00123D'"},
        {&address, 4, 10, TASED_FTYPE_POINTER, "7000ABCD"},
        {&address, 4, 12, TASED_FTYPE_POINTER | TASED_FTYPE_HEX, "X'7000ABCD'"},
        {text, 4, 4, TASED_FTYPE_TEXT, "a..z"},
        {text, 4, 4, TASED_FTYPE_TEXT | TASED_FTYPE_HEX, "6101"}, // two bytes fit in hexadecimal
    };
    for (const Row &r : rows)
        EXPECT_EQ(show(r.value, r.size, r.width, r.type), r.want) << r.want;
    EXPECT_EQ(show(nullptr, 0, 10, TASED_FTYPE_PAREN), "()");
    EXPECT_EQ(show(nullptr, 0, 10, TASED_FTYPE_CHAR), "untouched");
}

TEST_F(TasEDValue, APackedValueWithABadDigitFailsInDecimalAndIsShownWithText77InHexadecimal) {
    const uint8_t bad[3] = {0x00, 0x00, 0x1A};
    char out[161];
    EXPECT_EQ(TasED_TranslateValue(session_, bad, 3, 10, TASED_FTYPE_PACKED, out), TASED_ETRANSLATE);
    EXPECT_EQ(session_->PendingMessage, 0u);
    EXPECT_EQ(show(bad, 3, 10, TASED_FTYPE_PACKED | TASED_FTYPE_HEX), "X'00001A'");
    EXPECT_EQ(session_->PendingMessage, 77u);
}

TEST_F(TasEDValue, OvertypedInputIsStoredOrRefusedWithItsScreenTextAndTheValueKept) {
    struct Row {
        uint8_t type;
        std::vector<uint8_t> before;
        const char *input;
        uint32_t rc, message;
        std::vector<uint8_t> after;
    } rows[] = {
        {TASED_FTYPE_BINARY, {0, 0}, "-12", 0, 0, {0xF4, 0xFF}},
        {TASED_FTYPE_BINARY, {7, 0}, "40000", TASED_EUPDATE, 14, {7, 0}},
        {TASED_FTYPE_BINARY, {7, 0}, "1x", TASED_EUPDATE, 13, {7, 0}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, {7, 0}, "X'8000'", TASED_EUPDATE, 14, {7, 0}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, {7, 0}, "x'7FFF'", 0, 0, {0xFF, 0x7F}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, {7, 0}, "'12'", TASED_EUPDATE, 80, {7, 0}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_HEX, {7, 0}, "X12", TASED_EUPDATE, 16, {7, 0}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_PAREN, {0, 0}, " (5) ", 0, 0, {5, 0}},
        {TASED_FTYPE_BINARY | TASED_FTYPE_PAREN, {0, 0}, "5", TASED_EUPDATE, 78, {0, 0}},
        {TASED_FTYPE_BINARY, {3, 0}, "   ", 0, 0, {3, 0}}, // blanks change nothing
        {TASED_FTYPE_PACKED, {1, 2, 3, 4}, "12345678", TASED_EUPDATE, 84, {1, 2, 3, 4}},
        {TASED_FTYPE_PACKED, {1, 2, 3, 4}, "+0000123", 0, 0, {0, 0, 0x12, 0x3C}},
        {TASED_FTYPE_PACKED, {1, 2, 3}, "-7", 0, 0, {0, 0, 0x7D}},
        {TASED_FTYPE_PACKED | TASED_FTYPE_HEX, {9, 9, 9}, "X'123C'", 0, 0, {0x00, 0x12, 0x3C}},
        {TASED_FTYPE_PACKED | TASED_FTYPE_HEX, {9, 9, 9}, "X'123'", TASED_EUPDATE, 77, {9, 9, 9}},
        {TASED_FTYPE_PACKED | TASED_FTYPE_HEX, {9, 9, 9}, "X'1C2C'", TASED_EUPDATE, 77, {9, 9, 9}},
        {TASED_FTYPE_CHAR, {'a', 'b', 'c', 'd'}, "'X.Y'", 0, 0, {'X', 'b', 'Y', 'd'}},
        {TASED_FTYPE_CHAR, {'a', 'b', 'c', 'd'}, "'ab'...", 0, 0, {'a', 'b', 'c', 'd'}},
        {TASED_FTYPE_CHAR, {'a', 'b'}, "'abc'", TASED_EUPDATE, 16, {'a', 'b'}},
        {TASED_FTYPE_CHAR, {'a', 'b'}, "ab", TASED_EUPDATE, 16, {'a', 'b'}},
        {TASED_FTYPE_CHAR | TASED_FTYPE_HEX, {0, 0}, "X'41G2'", 0, 71, {0x41, 0x02}},
        {TASED_FTYPE_CHAR | TASED_FTYPE_HEX, {0, 0}, "X'414243", 0, 79, {0x41, 0x42}},
        {TASED_FTYPE_TEXT, {'q'}, " z", 0, 0, {' '}}, // text is not trimmed
        {TASED_FTYPE_TEXT | TASED_FTYPE_HEX, {0x12}, "4G", 0, 71, {0x42}},
        {TASED_FTYPE_FLAG, {9, 9}, "yes", 0, 0, {1, 0}},
        {TASED_FTYPE_FLAG, {9, 9}, "maybe", TASED_EUPDATE, 75, {0xFF, 0xFF}},
        {TASED_FTYPE_POINTER, {0, 0, 0, 0}, "00402005", 0, 0, {0x05, 0x20, 0x40, 0x00}},
        {TASED_FTYPE_POINTER, {1, 1, 1, 1}, "0040200Z", TASED_EUPDATE, 71, {1, 1, 1, 1}},
        {TASED_FTYPE_POINTER | TASED_FTYPE_HEX, {0, 0, 0, 0}, "X'123456789", 0, 79, {0x78, 0x56, 0x34, 0x12}},
    };
    for (Row &r : rows) {
        session_->PendingMessage = 0;
        std::vector<uint8_t> v = r.before;
        const uint32_t rc =
            TasED_UpdateFieldValue(&TasTA_MyTCA()->Task, v.data(), r.type, uint16_t(v.size()), r.input);
        EXPECT_EQ(rc, r.rc) << r.input;
        EXPECT_EQ(session_->PendingMessage, r.message) << r.input;
        EXPECT_EQ(v, r.after) << r.input;
    }
}

TEST_F(TasEDValue, ATruncatedCharacterValueTypedBackUnchangedChangesNoByte) {
    uint8_t value[10];
    std::memcpy(value,
                "AB\x01"
                "DEFGHIJ",
                10);
    const std::string shown = show(value, 10, 10, TASED_FTYPE_CHAR);
    EXPECT_EQ(shown, "'AB.DE'...");
    uint8_t copy[10];
    std::memcpy(copy, value, 10);
    EXPECT_EQ(TasED_UpdateFieldValue(&TasTA_MyTCA()->Task, value, TASED_FTYPE_CHAR, 10, shown.c_str()), 0u);
    EXPECT_EQ(std::memcmp(value, copy, 10), 0);
}

// How many bytes of a data argument a command's screen shows: the length option the command's sizing rows
// name (a FEPI list's count in 8-byte entries), a fixed length, at most 80.
TEST(TasEDGetLength, ALengthOptionAFixedLengthOrAListCountSizesTheDataArgument) {
    enum : uint32_t { READ = 62, FEPI_INSTALL_NODELIST = 124, RIDFLD = 337, NODELIST = 463 };
    enum : uint32_t { KEYLENGTH = 170, RBA = 314 };
    PinCA_SizeInfo info{};
    ASSERT_EQ(PinCA_SizeOps(int32_t(FEPI_INSTALL_NODELIST), NODELIST, &info), 1);
    const uint32_t nodenum = info.Pairs[0].LengthOp;
    const int16_t twelve = 12, fiveHundred = 500;
    const int32_t two = 2;
    const struct {
        const char *name;
        uint32_t fn, dataOp, lengthOp, kind;
        const void *value;
        uint16_t want;
        uint8_t type;
    } cases[] = {
        {"FEPI INSTALL NODELIST NODENUM(2)", FEPI_INSTALL_NODELIST, NODELIST, nodenum, 5, &two, 16, 0},
        {"READ RIDFLD KEYLENGTH(12)", READ, RIDFLD, KEYLENGTH, 3, &twelve, 12, 0},
        {"READ RIDFLD KEYLENGTH(500)", READ, RIDFLD, KEYLENGTH, 3, &fiveHundred, 80, 0},
        {"READ RIDFLD RBA", READ, RIDFLD, RBA, 0, nullptr, 4, 0x41},
    };
    for (const auto &c : cases) {
        alignas(PinCA_CmdData) uint8_t storage[sizeof(PinCA_CmdData) + sizeof(PinCA_CmdEntry)] = {};
        auto *cmd = reinterpret_cast<PinCA_CmdData *>(storage);
        cmd->Count = 2;
        cmd->Function = c.fn;
        cmd->Entries[0].OpCode = c.dataOp;
        cmd->Entries[0].Kind = 7;
        cmd->Entries[1].OpCode = c.lengthOp;
        cmd->Entries[1].Kind = c.kind;
        cmd->Entries[1].Value = c.value;
        uint8_t type = 0;
        EXPECT_EQ(TasED_GetLength(c.fn, cmd, 0, &type), c.want) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
}

} // namespace
