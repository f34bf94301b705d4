// The rowid's text form: what formatRowid writes parses back to the same fields, and any other byte in any
// place is refused.
#include "platform/sqlrt/src/sqlrt_int.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// The text spends eight hex digits on block, four on offset and six on serial, 18 in all, most
// significant digit first.
struct Fields {
    uint32_t block;
    uint16_t offset;
    // Only the low 24 bits fit the six digits, so the cases stay at or below 0xFFFFFF.
    uint32_t serial;
};

// formatRowid fills a bare array; the string built from its exact size gives parseRowid the
// terminator that c_str() needs.
std::string format(const Fields &f) {
    char text[SQLRT_ROWID_LENGTH];
    sqlrt::formatRowid(f.block, f.offset, f.serial, text);
    return std::string(text, sizeof text);
}

TEST(SqlRtRowid, ParsesBackEveryFieldItsFormatWrote) {
    // The fixed seed makes a failing case come back on every run.
    std::mt19937_64 rng(20270102);
    std::vector<Fields> cases = {{0, 0, 0},
                                 {0xFFFFFFFFu, 0xFFFF, 0xFFFFFF},
                                 {0x0A0B0C0D, 0xABCD, 0x9FA0F1},
                                 {0x12345678, 0x0001, 0x000001},
                                 {0x80000000u, 0x8000, 0x800000}};
    for (int i = 0; i < 2000; ++i)
        cases.push_back({uint32_t(rng()), uint16_t(rng()), uint32_t(rng() & 0xFFFFFF)});
    for (const Fields &f : cases) {
        const std::string text = format(f);
        // Starting at 1 shows that parsing really stores the zeros of the {0, 0, 0} case.
        uint32_t block = 1, serial = 1;
        uint16_t offset = 1;
        ASSERT_TRUE(sqlrt::parseRowid(text.c_str(), &block, &offset, &serial)) << text;
        EXPECT_EQ(block, f.block) << text;
        EXPECT_EQ(offset, f.offset) << text;
        EXPECT_EQ(serial, f.serial) << text;
    }
}

TEST(SqlRtRowid, RefusesEveryByteButAnUpperCaseHexDigitInEveryPlace) {
    const std::string good = format({0x0123ABCD, 0xEF45, 0x6789AB});
    const char *digits = "0123456789ABCDEF";
    for (size_t at = 0; at < good.size(); ++at)
        for (int v = 0; v < 256; ++v) {
            std::string text = good;
            text[at] = char(v);
            // strchr would find the terminator of digits for byte 0 and count it as a digit, so 0
            // is ruled out first.
            const char *d = v != 0 ? std::strchr(digits, v) : nullptr;
            uint32_t block = 0, serial = 0;
            uint16_t offset = 0;
            const bool ok = sqlrt::parseRowid(text.c_str(), &block, &offset, &serial);
            ASSERT_EQ(ok, d != nullptr) << "byte " << v << " at " << at;
            if (!ok) continue;
            // The digit lands in its own field and place.
            const uint32_t field = at < 8 ? block : at < 12 ? offset : serial;
            // Index of the field's lowest digit: '7' at 9 makes the offset 0xE745, and shifting by
            // 4 * (11 - 9) = 8 bits leaves 7 in the low four.
            const size_t last = at < 8 ? 7 : at < 12 ? 11 : 17;
            EXPECT_EQ((field >> (4 * (last - at))) & 0xF, uint32_t(d - digits))
                << "byte " << v << " at " << at;
        }
}

} // namespace
