// Packed decimal: the 32-bit boundaries both ways, digits and signs that are refused, fields too short, the
// text formats with the exact buffer each needs, and numeric texts of every shape. Every field and text
// sits in a larger buffer filled with a guard byte, so a write past its end shows.
#include "sup/pr/suppr_packed.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace suppr_packed_test {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kGuard = 0x55;

std::string hex(const uint8_t *bytes, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", bytes[i]);
        s += b;
    }
    return s;
}
std::string hex(const Bytes &bytes) {
    return hex(bytes.data(), bytes.size());
}

// A field of n bytes with guard bytes after it.
struct Field {
    explicit Field(size_t n) : n(n), buffer(n + 8, kGuard) {}
    uint8_t *data() { return buffer.data(); }
    Bytes bytes() const { return Bytes(buffer.begin(), buffer.begin() + long(n)); }
    bool guardsIntact() const {
        for (size_t i = n; i < buffer.size(); ++i)
            if (buffer[i] != kGuard) return false;
        return true;
    }
    size_t n;
    Bytes buffer;
};

// ---- SupPR_PackedToInt ----

TEST(SupPRPacked, PackedToIntReadsDigitsAndSign) {
    struct {
        Bytes field;
        uint32_t rc;
        int32_t value;
    } cases[] = {
        {{0x12, 0x34, 0x5C}, 0, 12345},
        {{0x12, 0x34, 0x5F}, 0, 12345},
        {{0x00, 0x7D}, 0, -7},
        {{0x7C}, 0, 7},
        {{0x0D}, 0, 0},
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x7C}, 0, INT_MAX},
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}, 0, INT_MIN}, // fits, though its magnitude is above INT_MAX
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x8C}, SUPPR_PACKED_TOO_BIG, 214748364},
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x9D}, SUPPR_PACKED_TOO_BIG, 214748364},
        {{0x05, 0x00, 0x00, 0x00, 0x00, 0x0C}, SUPPR_PACKED_TOO_BIG, 500000000},
        // Leading zeros of a long field are no overflow; many digits never wrap the accumulator.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x9C}, 0, 19},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9C},
         SUPPR_PACKED_TOO_BIG,
         999999999},
        {{0x12, 0x3A}, SUPPR_PACKED_INVALID, 0}, // sign 0xA is not read as a number
        {{0x12, 0x3B}, SUPPR_PACKED_INVALID, 0},
        {{0x12, 0x33}, SUPPR_PACKED_INVALID, 0}, // a digit in the sign place
        {{0x1A, 0x3C}, SUPPR_PACKED_INVALID, 1}, // the digits before the bad one
        {{0x12, 0xF4, 0x5C}, SUPPR_PACKED_INVALID, 12},
        {{0x12, 0x34, 0xBC}, SUPPR_PACKED_INVALID, 1234}, // the last byte's digit
        // A bad digit after the value already overflowed is still found.
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0xA9, 0x9C}, SUPPR_PACKED_INVALID, 999999999},
    };
    for (const auto &c : cases) {
        int32_t value = -99;
        EXPECT_EQ(SupPR_PackedToInt(c.field.data(), int32_t(c.field.size()), &value), c.rc) << hex(c.field);
        EXPECT_EQ(value, c.value) << hex(c.field);
    }
}

TEST(SupPRPacked, PackedToIntRefusesMissingArguments) {
    const uint8_t field[] = {0x1C};
    int32_t value = 5;
    EXPECT_EQ(SupPR_PackedToInt(nullptr, 1, &value), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_PackedToInt(field, 1, nullptr), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_PackedToInt(field, 0, &value), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_PackedToInt(field, -3, &value), SUPPR_PACKED_INVALID);
}

// ---- SupPR_IntToPacked ----

TEST(SupPRPacked, IntToPackedFillsTheFieldOrSaysWhatItNeeds) {
    struct {
        int32_t value, length;
        uint32_t rc;
        Bytes field;    // when rc is 0
        int32_t needed; // when it is not
    } cases[] = {
        {12345, 4, 0, {0x00, 0x12, 0x34, 0x5C}, 0},
        {12345, 3, 0, {0x12, 0x34, 0x5C}, 0},
        {12345, 2, SUPPR_PACKED_TOO_BIG, {}, 3},
        {0, 3, 0, {0x00, 0x00, 0x0C}, 0},
        {0, 1, 0, {0x0C}, 0},
        {9, 1, 0, {0x9C}, 0},
        {10, 1, SUPPR_PACKED_TOO_BIG, {}, 2},
        {-7, 2, 0, {0x00, 0x7D}, 0},
        {-100, 2, 0, {0x10, 0x0D}, 0},
        {INT_MAX, 6, 0, {0x02, 0x14, 0x74, 0x83, 0x64, 0x7C}, 0},
        {INT_MIN, 6, 0, {0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}, 0},
        {INT_MIN, 5, SUPPR_PACKED_TOO_BIG, {}, 6},
        {INT_MIN, 7, 0, {0x00, 0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}, 0},
    };
    for (const auto &c : cases) {
        Field f(size_t(c.length));
        int32_t length = c.length;
        EXPECT_EQ(SupPR_IntToPacked(c.value, &length, f.data()), c.rc) << c.value << " in " << c.length;
        if (c.rc == 0) {
            EXPECT_EQ(hex(f.bytes()), hex(c.field)) << c.value;
            EXPECT_EQ(length, c.length);
        } else {
            EXPECT_EQ(length, c.needed) << c.value;
            EXPECT_EQ(hex(f.bytes()), hex(Bytes(size_t(c.length), kGuard))) << "field written: " << c.value;
        }
        EXPECT_TRUE(f.guardsIntact()) << c.value << " in " << c.length;
    }
}

TEST(SupPRPacked, IntToPackedRefusesMissingArguments) {
    Field f(2);
    int32_t length = 2, zero = 0, negative = -1;
    EXPECT_EQ(SupPR_IntToPacked(1, nullptr, f.data()), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_IntToPacked(1, &length, nullptr), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_IntToPacked(1, &zero, f.data()), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_IntToPacked(1, &negative, f.data()), SUPPR_PACKED_INVALID);
    EXPECT_EQ(hex(f.bytes()), hex(Bytes(2, kGuard)));
}

// Every writer and reader agree at the boundaries: the integer writer, the text writer, the integer reader
// and the short text form give back the same number.
TEST(SupPRPacked, ConversionsAgreeOnBoundaryValues) {
    const int32_t values[] = {0,        1,       -1,          9,          10,         -10,
                              99,       100,     999999999,   1000000000, -999999999, -1000000000,
                              12345678, INT_MAX, INT_MAX - 1, INT_MIN,    INT_MIN + 1};
    for (int32_t v : values) {
        const std::string digits = std::to_string(v);
        // The length the value needs, as the writer reports it for a field of one byte.
        int32_t length = 1;
        Bytes scratch(8);
        if (SupPR_IntToPacked(v, &length, scratch.data()) == SUPPR_PACKED_TOO_BIG) {
            ASSERT_EQ(SupPR_IntToPacked(v, &length, scratch.data()), 0u) << v;
        }
        EXPECT_EQ(size_t(length), (std::strlen(digits.c_str() + (v < 0)) + 2) / 2) << v;

        Field fromInt{size_t(length)}, fromText{size_t(length)};
        int32_t l = length;
        ASSERT_EQ(SupPR_IntToPacked(v, &l, fromInt.data()), 0u) << v;
        ASSERT_EQ(SupPR_StrToPacked(digits.c_str(), uint16_t(length), fromText.data()), 0u) << v;
        EXPECT_EQ(hex(fromText.bytes()), hex(fromInt.bytes())) << v;

        int32_t back = 0;
        EXPECT_EQ(SupPR_PackedToInt(fromInt.data(), length, &back), 0u) << v;
        EXPECT_EQ(back, v);

        if (length >= 2) {
            char text[32];
            EXPECT_EQ(SupPR_PackedToStr(fromInt.data(), uint16_t(length), text, SUPPR_PACKED_SHORT), 0u);
            EXPECT_EQ(std::string(text), digits);
        }
    }
}

// A reader and a writer as plain as the header says, a digit at a time, for the table below.
struct Read {
    uint32_t rc;
    int32_t value;
};
Read referenceRead(const Bytes &field) {
    const unsigned sign = field.back() & 0x0Fu;
    if (sign != 0xC && sign != 0xD && sign != 0xF) return {SUPPR_PACKED_INVALID, 0};
    const int64_t limit = sign == 0xD ? int64_t(INT_MAX) + 1 : INT_MAX;
    int64_t magnitude = 0;
    bool tooBig = false;
    for (size_t i = 0; i < 2 * field.size() - 1; ++i) {
        const unsigned d = i % 2 == 0 ? field[i / 2] >> 4 : field[i / 2] & 0x0Fu;
        if (d > 9) return {SUPPR_PACKED_INVALID, int32_t(uint32_t(magnitude))};
        if (tooBig || magnitude * 10 + d > limit)
            tooBig = true;
        else
            magnitude = magnitude * 10 + d;
    }
    if (tooBig) return {SUPPR_PACKED_TOO_BIG, int32_t(magnitude)};
    return {0, int32_t(sign == 0xD ? -magnitude : magnitude)};
}
Bytes referenceWrite(int32_t value, size_t n) {
    Bytes field(n, 0);
    field[n - 1] = value < 0 ? 0xD : 0xC;
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    for (size_t place = 2 * n - 1; place-- > 0 && magnitude != 0; magnitude /= 10)
        field[place / 2] |= uint8_t(place % 2 == 0 ? (magnitude % 10) << 4 : magnitude % 10);
    return field;
}

// Every field length of 1 to 16 bytes (up to 31 digits), every sign part, values of every digit count, a
// bad digit put at each place, and runs of nines and zeros round the 32-bit limits: both conversions give
// what the references give, answer and result, and the writer writes no byte past the field.
TEST(SupPRPacked, IntegerConversionsMatchTheReferenceForEveryLengthAndSign) {
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    std::vector<int32_t> values = {0, 1, -1, 9, -9, 10, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
    for (int64_t p = 10; p <= INT_MAX; p *= 10)
        for (int64_t v : {p - 1, p, p + 1, -(p - 1), -p, -(p + 1)})
            values.push_back(int32_t(v));
    for (int i = 0; i < 2000; ++i) {
        const int digits = int(next() % 10) + 1;
        int64_t v = int64_t(next() % 10'000'000'000ull);
        for (int d = digits; d < 10; ++d)
            v /= 10;
        values.push_back(int32_t(next() % 2 ? -(v % (int64_t(INT_MAX) + 1)) : v % (int64_t(INT_MAX) + 1)));
    }
    int checked = 0;
    for (size_t n = 1; n <= 16; ++n) {
        for (int32_t v : values) {
            const Bytes expected = referenceWrite(v, n);
            const Read back = referenceRead(expected);
            const bool fits = back.rc == 0 && back.value == v; // no digit dropped
            Field f(n);
            int32_t length = int32_t(n);
            const uint32_t rc = SupPR_IntToPacked(v, &length, f.data());
            ASSERT_EQ(rc, fits ? 0u : uint32_t(SUPPR_PACKED_TOO_BIG)) << v << " in " << n;
            ASSERT_TRUE(f.guardsIntact()) << v << " in " << n;
            if (fits) {
                ASSERT_EQ(hex(f.bytes()), hex(expected)) << v << " in " << n;
            } else {
                ASSERT_EQ(hex(f.bytes()), hex(Bytes(n, kGuard))) << "field written: " << v << " in " << n;
            }

            // The written field under every sign part, then with one bad digit at a random place.
            for (unsigned sign = 0; sign < 16; ++sign) {
                Bytes field = expected;
                field[n - 1] = uint8_t((field[n - 1] & 0xF0u) | sign);
                for (int bad = 0; bad < 2; ++bad) {
                    if (bad) {
                        const size_t place = size_t(next() % (2 * n - 1));
                        const uint8_t d = uint8_t(0xA + next() % 6);
                        field[place / 2] = place % 2 == 0 ? uint8_t((field[place / 2] & 0x0Fu) | d << 4)
                                                          : uint8_t((field[place / 2] & 0xF0u) | d);
                    }
                    const Read want = referenceRead(field);
                    int32_t got = -99;
                    ASSERT_EQ(SupPR_PackedToInt(field.data(), int32_t(n), &got), want.rc) << hex(field);
                    ASSERT_EQ(got, want.value) << hex(field);
                    ++checked;
                }
            }
        }
    }
    // Fields of nines, and of nines after zeros and after a leading digit, at every length.
    for (size_t n = 1; n <= 16; ++n) {
        for (size_t zeros = 0; zeros < n; ++zeros) {
            for (uint8_t lead : {uint8_t(0x00), uint8_t(0x01), uint8_t(0x10), uint8_t(0x99)}) {
                Bytes field(n, 0x99);
                for (size_t i = 0; i < zeros; ++i)
                    field[i] = 0;
                field[0] = zeros > 0 ? lead : field[0];
                field[n - 1] = 0x9D;
                const Read want = referenceRead(field);
                int32_t got = -99;
                ASSERT_EQ(SupPR_PackedToInt(field.data(), int32_t(n), &got), want.rc) << hex(field);
                ASSERT_EQ(got, want.value) << hex(field);
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100000);
}

// ---- SupPR_PackedToStr ----

size_t documentedSize(uint16_t format, size_t n) {
    switch (format) {
    case SUPPR_PACKED_SIGNED:
    case SUPPR_PACKED_DIGITS:
    case SUPPR_PACKED_SHORT:
        return 2 * n + 1;
    case SUPPR_PACKED_RAW:
        return 2 * n + 4;
    default:
        return 12;
    }
}

TEST(SupPRPacked, PackedToStrWritesEachFormatWithinItsBuffer) {
    const Bytes negative = {0x00, 0x12, 0x3D};
    const Bytes positive = {0x12, 0x34, 0x5C};
    const Bytes badDigit = {0x1A, 0x3C};
    const Bytes noSign = {0x12, 0x35};
    struct {
        Bytes field;
        uint16_t format;
        uint32_t rc;
        const char *text; // null: nothing written
    } cases[] = {
        {negative, SUPPR_PACKED_SIGNED, 0, "-00123"},
        {negative, SUPPR_PACKED_DIGITS, 0, "-00123"},
        {negative, SUPPR_PACKED_SHORT, 0, "-123"},
        {negative, SUPPR_PACKED_RAW, 0, "X'00123D'"},
        {negative, SUPPR_PACKED_HEX, 0, "FFFFFF85"},
        {negative, SUPPR_PACKED_HEX_X, 0, "XFFFFFF85"},
        {negative, SUPPR_PACKED_HEX_ALT, 0, "0XFFFFFF85"},
        {negative, SUPPR_PACKED_HEX_QUOTE, 0, "X'FFFFFF85'"},
        {positive, SUPPR_PACKED_SIGNED, 0, "+12345"},
        {positive, SUPPR_PACKED_DIGITS, 0, "12345"},
        {positive, SUPPR_PACKED_SHORT, 0, "12345"},
        {positive, SUPPR_PACKED_HEX, 0, "3039"},
        {positive, SUPPR_PACKED_RAW, 0, "X'12345C'"},
        {{0x00, 0x00, 0x0C}, SUPPR_PACKED_SIGNED, 0, "+00000"},
        {{0x00, 0x00, 0x0C}, SUPPR_PACKED_SHORT, 0, "0"},
        {{0x00, 0x00, 0x0D}, SUPPR_PACKED_SHORT, 0, "-0"},
        {{0x00, 0x00, 0x0C}, SUPPR_PACKED_HEX_ALT, 0, "0"},
        {{0x00, 0x01, 0x2C}, SUPPR_PACKED_SHORT, 0, "12"},  // the first non-zero byte's high part is 0
        {{0x00, 0x10, 0x2C}, SUPPR_PACKED_SHORT, 0, "102"}, // zeros inside the number stay
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}, SUPPR_PACKED_HEX_QUOTE, 0, "X'80000000'"},
        // Each display format's own sign values.
        {{0x12, 0x3A}, SUPPR_PACKED_SIGNED, 0, "+123"},
        {{0x12, 0x3B}, SUPPR_PACKED_SIGNED, 0, "-123"},
        {{0x12, 0x3E}, SUPPR_PACKED_SIGNED, 0, "+123"},
        {{0x12, 0x3F}, SUPPR_PACKED_SIGNED, 0, "+123"},
        {{0x12, 0x3B}, SUPPR_PACKED_DIGITS, 0, "-123"},
        {{0x12, 0x3A}, SUPPR_PACKED_RAW, 0, "X'123A'"},
        {{0x12, 0x3A}, SUPPR_PACKED_HEX, SUPPR_PACKED_INVALID, nullptr},
        {noSign, SUPPR_PACKED_SIGNED, SUPPR_PACKED_INVALID, "123"},
        {noSign, SUPPR_PACKED_DIGITS, 0, "123"},
        {noSign, SUPPR_PACKED_RAW, SUPPR_PACKED_INVALID, "X'1235'"},
        // A bad digit: the whole text, at its fixed length, and the error.
        {badDigit, SUPPR_PACKED_SIGNED, SUPPR_PACKED_INVALID, "+1A3"},
        {badDigit, SUPPR_PACKED_SHORT, SUPPR_PACKED_INVALID, "1A3"},
        {badDigit, SUPPR_PACKED_RAW, SUPPR_PACKED_INVALID, "X'1A3C'"},
        {badDigit, SUPPR_PACKED_HEX, SUPPR_PACKED_INVALID, nullptr},
        {{0xAA, 0xAC}, SUPPR_PACKED_SIGNED, SUPPR_PACKED_INVALID, "+AAA"},
        {{0xFF, 0xFC}, SUPPR_PACKED_DIGITS, SUPPR_PACKED_INVALID, "FFF"},
        // No integer value: nothing written.
        {{0x02, 0x14, 0x74, 0x83, 0x64, 0x8C}, SUPPR_PACKED_HEX_X, SUPPR_PACKED_INVALID, nullptr},
        // Unknown formats and fields too short for any text.
        {positive, 0, SUPPR_PACKED_INVALID, nullptr},
        {positive, 3, SUPPR_PACKED_INVALID, nullptr},
        {positive, 0x100, SUPPR_PACKED_INVALID, nullptr},
        {{0x7C}, SUPPR_PACKED_SIGNED, SUPPR_PACKED_INVALID, nullptr},
    };
    for (const auto &c : cases) {
        const size_t room = documentedSize(c.format, c.field.size());
        std::vector<char> text(room + 8, char(kGuard));
        EXPECT_EQ(SupPR_PackedToStr(c.field.data(), uint16_t(c.field.size()), text.data(), c.format), c.rc)
            << hex(c.field) << " format " << c.format;
        if (c.text == nullptr) {
            EXPECT_EQ(text[0], char(kGuard)) << hex(c.field) << " format " << c.format;
        } else {
            EXPECT_STREQ(text.data(), c.text) << hex(c.field) << " format " << c.format;
        }
        for (size_t i = room; i < text.size(); ++i)
            ASSERT_EQ(text[i], char(kGuard)) << "past the buffer: " << hex(c.field) << " format " << c.format;
    }
}

TEST(SupPRPacked, PackedToStrRefusesMissingArguments) {
    const uint8_t field[] = {0x12, 0x3C};
    char text[8] = "guard";
    EXPECT_EQ(SupPR_PackedToStr(nullptr, 2, text, SUPPR_PACKED_SIGNED), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_PackedToStr(field, 2, nullptr, SUPPR_PACKED_SIGNED), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_PackedToStr(field, 0, text, SUPPR_PACKED_SIGNED), SUPPR_PACKED_INVALID);
    EXPECT_STREQ(text, "guard");
}

// ---- SupPR_StrToPacked ----

TEST(SupPRPacked, StrToPackedPlacesDigitsFromTheEnd) {
    struct {
        const char *text;
        uint16_t length;
        Bytes field;
    } cases[] = {
        {"-5", 2, {0x00, 0x5D}},
        {"12345", 2, {0x34, 0x5C}}, // high-order digits that do not fit are dropped
        {"12345", 3, {0x12, 0x34, 0x5C}},
        {"+12", 2, {0x01, 0x2C}},
        {"0012", 3, {0x00, 0x01, 0x2C}},
        {"123", 1, {0x3C}},
        {"-0", 1, {0x0D}},
        {"-2147483648", 6, {0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}},
        {"99999999999999999999", 3, {0x99, 0x99, 0x9C}},
    };
    for (const auto &c : cases) {
        Field f(c.length);
        EXPECT_EQ(SupPR_StrToPacked(c.text, c.length, f.data()), 0u) << c.text;
        EXPECT_EQ(hex(f.bytes()), hex(c.field)) << c.text;
        EXPECT_TRUE(f.guardsIntact()) << c.text;
    }
}

TEST(SupPRPacked, StrToPackedRefusesAnyTextThatIsNotASignedNumber) {
    for (const char *text :
         {"", "+", "-", "12a", "1 2", " 12", "12 ", "a12", "--1", "+-1", "1.5", "1,000", "0x1F", "\t7"}) {
        Field f(4);
        EXPECT_EQ(SupPR_StrToPacked(text, 4, f.data()), SUPPR_PACKED_INVALID) << "\"" << text << "\"";
        EXPECT_EQ(hex(f.bytes()), hex(Bytes(4, kGuard))) << "field written for \"" << text << "\"";
    }
    Field f(2);
    EXPECT_EQ(SupPR_StrToPacked(nullptr, 2, f.data()), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_StrToPacked("1", 2, nullptr), SUPPR_PACKED_INVALID);
    EXPECT_EQ(SupPR_StrToPacked("1", 0, f.data()), SUPPR_PACKED_INVALID);
    EXPECT_EQ(hex(f.bytes()), hex(Bytes(2, kGuard)));
}

} // namespace suppr_packed_test
