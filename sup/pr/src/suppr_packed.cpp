// Packed-decimal conversions to and from integers and text. The integer reader takes a short field two
// digits a byte through a table and a longer one as one word whose digits it checks and converts together;
// a field it refuses is read again a digit at a time, which decides the answer and what is left in the
// result. The writer makes the field's bytes in a word, two
// digits a byte through a table. The text readers walk the field as a run of 2n - 1 four-bit
// digits followed by the sign part, so each check (digit above 9, sign value) sits in one place. A field is
// validated before anything is written wherever the caller could otherwise be left with half a result; the
// text formats that show a bad field still write it to its full length.
#include "sup/pr/suppr_packed.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr int64_t kMaxMagnitude = 2147483647;

// Four-bit part i of the field, counted from the first byte's high part; part 2n - 1 is the sign.
unsigned part(const uint8_t *field, size_t i) {
    const uint8_t b = field[i / 2];
    return i % 2 == 0 ? b >> 4 : b & 0x0Fu;
}

char hexDigit(unsigned v) {
    return "0123456789ABCDEF"[v & 0x0Fu];
}

bool negativeSign(unsigned sign) {
    return sign == 0xB || sign == 0xD;
}

// Writes digit parts [from, to) as characters; a part above 9 shows as its hex digit. False when one was.
bool writeDigits(const uint8_t *field, size_t from, size_t to, char *&out) {
    bool valid = true;
    for (size_t i = from; i < to; ++i) {
        const unsigned d = part(field, i);
        valid = valid && d <= 9;
        *out++ = hexDigit(d);
    }
    return valid;
}

// Formats 1, 2 and 0x80.
uint32_t decimalText(const uint8_t *field, size_t n, char *text, uint16_t format) {
    const unsigned sign = field[n - 1] & 0x0Fu;
    const size_t digits = 2 * n - 1;
    bool valid = true;
    char *out = text;
    if (format == SUPPR_PACKED_SIGNED) {
        if (negativeSign(sign))
            *out++ = '-';
        else if (sign >= 0xA)
            *out++ = '+';
        else
            valid = false;
    } else if (negativeSign(sign)) {
        *out++ = '-';
    }
    size_t first = 0;
    if (format == SUPPR_PACKED_SHORT) {
        // Zero bytes before the first non-zero one go; the last byte's digit always stays.
        size_t byte = 0;
        while (byte < n - 1 && field[byte] == 0)
            ++byte;
        first = 2 * byte;
        if (byte < n - 1 && (field[byte] >> 4) == 0) ++first;
    }
    valid = writeDigits(field, first, digits, out) && valid;
    *out = 0;
    return valid ? 0u : uint32_t(SUPPR_PACKED_INVALID);
}

// Format 0x40: every part as it stands.
uint32_t rawText(const uint8_t *field, size_t n, char *text) {
    char *out = text;
    *out++ = 'X';
    *out++ = '\'';
    bool valid = writeDigits(field, 0, 2 * n - 1, out);
    const unsigned sign = field[n - 1] & 0x0Fu;
    valid = valid && sign >= 0xA;
    *out++ = hexDigit(sign);
    *out++ = '\'';
    *out = 0;
    return valid ? 0u : uint32_t(SUPPR_PACKED_INVALID);
}

// Formats 4 to 0x20: the integer value in hexadecimal; nothing written when the field has no such value.
uint32_t hexText(const uint8_t *field, uint16_t n, char *text, uint16_t format) {
    int32_t value = 0;
    if (SupPR_PackedToInt(field, n, &value) != 0) return SUPPR_PACKED_INVALID;
    const unsigned v = static_cast<uint32_t>(value);
    constexpr size_t kRoom = 12; // "X'FFFFFFFF'" and its terminator
    switch (format) {
    case SUPPR_PACKED_HEX:
        std::snprintf(text, kRoom, "%X", v);
        break;
    case SUPPR_PACKED_HEX_X:
        std::snprintf(text, kRoom, "X%X", v);
        break;
    case SUPPR_PACKED_HEX_ALT:
        std::snprintf(text, kRoom, "%#X", v);
        break;
    default:
        std::snprintf(text, kRoom, "X'%X'", v);
        break;
    }
    return 0;
}

// A byte of two digit parts as its two-digit value; kBadPair, a bit no such value has, when a part is
// above 9.
constexpr uint8_t kBadPair = 0x80;
constexpr auto kPairValue = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = (b >> 4) <= 9 && (b & 0x0Fu) <= 9 ? uint8_t((b >> 4) * 10 + (b & 0x0Fu)) : kBadPair;
    return table;
}();
// A value 0-99 as the byte of its two digit parts.
constexpr auto kPairBytes = [] {
    std::array<uint8_t, 100> table{};
    for (unsigned v = 0; v < 100; ++v)
        table[v] = uint8_t((v / 10) << 4 | (v % 10));
    return table;
}();

// The field read a digit at a time, for the fields the fast reader refuses or is not made for: the first bad
// digit answers invalid, an overflow too big; the accumulation stops at the overflow, the digits after it are
// still checked, and *result holds what was accumulated before the offending digit. The sign is valid.
[[gnu::noinline]] uint32_t packedToIntByDigit(const uint8_t *field, size_t n, int32_t *result) {
    const bool negative = (field[n - 1] & 0x0Fu) == 0xD;
    // -2147483648 fits although its magnitude does not fit the positive range.
    const int64_t limit = negative ? kMaxMagnitude + 1 : kMaxMagnitude;
    int64_t magnitude = 0;
    bool tooBig = false;
    for (size_t i = 0; i < 2 * n - 1; ++i) {
        const unsigned d = part(field, i);
        if (d > 9) {
            *result = static_cast<int32_t>(magnitude); // wraps only for 2147483648, read as its negative
            return SUPPR_PACKED_INVALID;
        }
        if (!tooBig && magnitude * 10 + d <= limit)
            magnitude = magnitude * 10 + d;
        else
            tooBig = true;
    }
    if (tooBig) {
        *result = static_cast<int32_t>(magnitude);
        return SUPPR_PACKED_TOO_BIG;
    }
    *result = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return 0;
}

// The four bytes at from as a big-endian number.
uint32_t load32(const uint8_t *from) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    return __builtin_bswap32(v);
}

// The word's low size bytes (size at least 1) into [to, to + size) big-endian; bytes before the last eight
// are zero.
void storeBigEndian(uint8_t *to, size_t size, uint64_t word) {
    if (size > 8) {
        std::memset(to, 0, size - 8);
        const uint64_t bytes = __builtin_bswap64(word);
        std::memcpy(to + size - 8, &bytes, 8);
    } else if (size >= 4) {
        const uint32_t head = __builtin_bswap32(uint32_t(word >> (8 * (size - 4))));
        const uint32_t tail = __builtin_bswap32(uint32_t(word));
        std::memcpy(to, &head, 4);
        std::memcpy(to + size - 4, &tail, 4);
    } else if (size >= 2) {
        const uint16_t head = __builtin_bswap16(uint16_t(word >> (8 * (size - 2))));
        const uint16_t tail = __builtin_bswap16(uint16_t(word));
        std::memcpy(to, &head, 2);
        std::memcpy(to + size - 2, &tail, 2);
    } else {
        *to = uint8_t(word);
    }
}

// Up to 16 digit parts, the last in the low four bits, as the values of its two groups of eight digits in
// the word's 32-bit halves: each step joins neighbouring groups of digits (pairs in a byte, then four and
// eight) by taking out what the wider binary place of the more significant group adds beyond its decimal
// place. Parts above 9 give meaningless values.
uint64_t digitGroups(uint64_t digits) {
    uint64_t v = digits - 6 * ((digits >> 4) & 0x0F0F0F0F0F0F0F0Full);
    v -= 156 * ((v >> 8) & 0x00FF00FF00FF00FFull);
    return v - 55536 * ((v >> 16) & 0x0000FFFF0000FFFFull);
}

// The high bit of each digit part above 9 (its high bit and one of the two below it); none when all are
// digits.
uint64_t badDigits(uint64_t digits) {
    return digits & (digits << 1 | digits << 2) & 0x8888888888888888ull;
}

uint32_t longPackedToInt(const uint8_t *field, size_t n, int32_t *result);

// SupPR_PackedToInt with its arguments checked. The sign is tested first. A field of up to four bytes is
// read a byte at a time through the table, each byte loaded on its own so that no step waits for another;
// one of five to eight bytes as one word, by two loads that overlap when its length is not eight (a short
// field is never read past its end), whose digits are checked and converted together. A field with a bad
// digit or a value out of range goes to the digit-wise reader, which tells which answer it is.
inline uint32_t packedToInt(const uint8_t *field, size_t n, int32_t *result) {
    const unsigned last = field[n - 1];
    const unsigned sign = last & 0x0Fu;
    if (sign < 0xC || sign == 0xE) {
        *result = 0;
        return SUPPR_PACKED_INVALID;
    }
    if (n == 1) {
        const int32_t digit = int32_t(last >> 4);
        if (__builtin_expect(digit > 9, 0)) return packedToIntByDigit(field, n, result);
        *result = sign == 0xD ? -digit : digit;
        return 0;
    }
    const uint32_t positive = sign != 0xD;
    uint32_t value;
    if (n <= 4) {
        // Seven digits at most, which always fit.
        const unsigned p1 = kPairValue[field[n - 2]], p2 = n >= 3 ? kPairValue[field[n - 3]] : 0,
                       p3 = n == 4 ? kPairValue[field[0]] : 0, d = last >> 4;
        if (__builtin_expect(((p1 | p2 | p3) & kBadPair) != 0 || d > 9, 0))
            return packedToIntByDigit(field, n, result);
        value = p3 * 100000 + p2 * 1000 + p1 * 10 + d;
    } else if (__builtin_expect(n <= 8, 1)) {
        const uint64_t digits = (uint64_t(load32(field)) << (8 * (n - 4)) | load32(field + n - 4)) >> 4;
        const uint64_t groups = digitGroups(digits);
        const uint64_t wide = (groups >> 32) * 100000000 + uint32_t(groups);
        // One test for a bad digit and the range: the sum passes 32 bits just when the value is above
        // 2147483647 with a positive sign or above 2147483648 with a negative one.
        if (__builtin_expect((badDigits(digits) | (wide + positive + kMaxMagnitude) >> 32) != 0, 0))
            return packedToIntByDigit(field, n, result);
        value = uint32_t(wide);
    } else {
        return longPackedToInt(field, n, result);
    }
    *result = static_cast<int32_t>(positive ? value : 0u - value);
    return 0;
}

// A field over eight bytes: its value lies in its last eight bytes when the bytes before them are zero,
// which leave the digit-wise reader's answer and result as they are.
[[gnu::noinline]] uint32_t longPackedToInt(const uint8_t *field, size_t n, int32_t *result) {
    for (size_t i = 0; i < n - 8; ++i)
        if (field[i] != 0) return packedToIntByDigit(field, n, result);
    return packedToInt(field + n - 8, 8, result);
}

// SupPR_IntToPacked with its arguments checked. The field's bytes are made in a word, two digits a byte
// from a table, so a value that does not fit leaves the caller's field untouched.
uint32_t intToPacked(int32_t value, int32_t *length, uint8_t *field) {
    const bool negative = value < 0;
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    uint64_t bytes = (magnitude % 10) << 4 | (negative ? 0xDu : 0xCu);
    unsigned shift = 8;
    for (magnitude /= 10; magnitude != 0; magnitude /= 100, shift += 8)
        bytes |= uint64_t(kPairBytes[magnitude % 100]) << shift;
    const size_t needed = shift / 8;
    if (needed > size_t(*length)) {
        *length = int32_t(needed);
        return SUPPR_PACKED_TOO_BIG;
    }
    storeBigEndian(field, size_t(*length), bytes);
    return 0;
}

// The integer conversions with their trace hooks, out of line, named as the exported functions whose records
// they make.
namespace hooked {

[[gnu::noinline]] uint32_t SupPR_PackedToInt(const uint8_t *field, int32_t length, int32_t *result) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %d, %p)", static_cast<const void *>(field), length,
                static_cast<void *>(result));
    if (field == nullptr || result == nullptr || length < 1) INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    // The result is stored after the exit hook: with no store between them, the exit's trace test reuses
    // the entry's reads.
    int32_t value;
    const uint32_t rc = packedToInt(field, size_t(length), &value);
    INFTR_EXIT_RC(rc);
    *result = value;
    return rc;
}

[[gnu::noinline]] uint32_t SupPR_IntToPacked(int32_t value, int32_t *length, uint8_t *field) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%d, %d, %p)", value, length ? *length : -1, static_cast<void *>(field));
    if (length == nullptr || field == nullptr || *length < 1) INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    INFTR_RETURN_RC(intToPacked(value, length, field));
}

} // namespace hooked

// Whether a hook of the integer conversions could make a record. They run for each value a program exchanges:
// while none could, the conversion runs alone and keeps no registers across a record builder's call.
bool hooksWanted() {
    return INFTR_WANTED(KOVA_COMP_SUPPR, INFTR_CLASS_ENTRY | INFTR_CLASS_ERROR_EXIT);
}

} // namespace

KOVA_EXPORT uint32_t SupPR_PackedToInt(const uint8_t *field, int32_t length, int32_t *result) {
    if (hooksWanted()) return hooked::SupPR_PackedToInt(field, length, result);
    if (field == nullptr || result == nullptr || length < 1) return SUPPR_PACKED_INVALID;
    return packedToInt(field, size_t(length), result);
}

KOVA_EXPORT uint32_t SupPR_IntToPacked(int32_t value, int32_t *length, uint8_t *field) {
    if (hooksWanted()) return hooked::SupPR_IntToPacked(value, length, field);
    if (length == nullptr || field == nullptr || *length < 1) return SUPPR_PACKED_INVALID;
    return intToPacked(value, length, field);
}

KOVA_EXPORT uint32_t SupPR_PackedToStr(const uint8_t *field, uint16_t length, char *text, uint16_t format) {
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%p, %u, %p, 0x%X)", static_cast<const void *>(field), unsigned(length),
                static_cast<void *>(text), unsigned(format));
    if (field == nullptr || text == nullptr || length < 2) INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    switch (format) {
    case SUPPR_PACKED_SIGNED:
    case SUPPR_PACKED_DIGITS:
    case SUPPR_PACKED_SHORT:
        INFTR_RETURN_RC(decimalText(field, length, text, format));
    case SUPPR_PACKED_RAW:
        INFTR_RETURN_RC(rawText(field, length, text));
    case SUPPR_PACKED_HEX:
    case SUPPR_PACKED_HEX_X:
    case SUPPR_PACKED_HEX_ALT:
    case SUPPR_PACKED_HEX_QUOTE:
        INFTR_RETURN_RC(hexText(field, length, text, format));
    default:
        INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    }
}

KOVA_EXPORT uint32_t SupPR_StrToPacked(const char *text, uint16_t length, uint8_t *field) {
    // At most 40 characters: an entry text longer than its trace record holds would abend the task.
    INFTR_ENTRY(KOVA_COMP_SUPPR, "(%.40s, %u, %p)", text ? text : "(null)", unsigned(length),
                static_cast<void *>(field));
    if (text == nullptr || field == nullptr || length == 0) INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    const bool negative = *text == '-';
    const char *digits = *text == '-' || *text == '+' ? text + 1 : text;
    const size_t count = std::strlen(digits);
    if (count == 0 || std::strspn(digits, "0123456789") != count) INFTR_RETURN_RC(SUPPR_PACKED_INVALID);
    const size_t n = length;
    std::memset(field, 0, n);
    // From the last digit backwards: part 2n - 2 is the last digit's place, in front of the sign part.
    field[n - 1] = negative ? 0xD : 0xC;
    size_t place = 2 * n - 1;
    for (const char *c = digits + count; c != digits && place != 0;) {
        const uint8_t d = static_cast<uint8_t>(*--c - '0');
        --place;
        field[place / 2] |= place % 2 == 0 ? uint8_t(d << 4) : d;
    }
    INFTR_RETURN_RC(0);
}
