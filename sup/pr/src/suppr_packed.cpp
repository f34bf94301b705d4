// Packed-decimal conversions to and from integers and text. The integer conversions go two digits a byte
// through tables; a field they refuse, or one over 10 bytes, is read again a digit at a time, which decides
// the answer and what is left in the result. The text readers walk the field as a run of 2n - 1 four-bit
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

// A byte of two digit parts as its two-digit value, kInvalidPair when a part is above 9.
constexpr uint8_t kInvalidPair = 0xFF;
constexpr auto kPairValue = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = (b >> 4) <= 9 && (b & 0x0Fu) <= 9 ? uint8_t((b >> 4) * 10 + (b & 0x0Fu)) : kInvalidPair;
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

// The longest field the fast reader takes: its 19 digits cannot wrap a 64-bit magnitude.
constexpr size_t kFastBytes = 10;
// A pair value's bit that only kInvalidPair has among the table's values.
constexpr unsigned kInvalidBit = 0x80;
static_assert((kInvalidPair & kInvalidBit) != 0 && 99 < kInvalidBit);

// SupPR_PackedToInt with its arguments checked. Two digits a byte through a table, the bad pairs gathered
// in one bit and the range tested once at the end; a field with a bad digit or a value out of range, and a
// field longer than kFastBytes, goes to the digit-wise reader, which tells which answer it is.
inline uint32_t packedToInt(const uint8_t *field, size_t n, int32_t *result) {
    *result = 0;
    const unsigned sign = field[n - 1] & 0x0Fu;
    if (sign != 0xC && sign != 0xF && sign != 0xD) return SUPPR_PACKED_INVALID;
    if (__builtin_expect(n > kFastBytes, 0)) return packedToIntByDigit(field, n, result);
    uint64_t magnitude = 0;
    unsigned pairs = 0; // every pair value or-ed: kInvalidBit when one was bad
    for (const uint8_t *p = field, *end = field + n - 1; p != end; ++p) {
        const unsigned pair = kPairValue[*p];
        pairs |= pair;
        magnitude = magnitude * 100 + pair;
    }
    const unsigned lastDigit = field[n - 1] >> 4;
    const uint64_t value = magnitude * 10 + lastDigit;
    const bool negative = sign == 0xD;
    if (__builtin_expect(
            (pairs & kInvalidBit) != 0 || lastDigit > 9 || value > uint64_t(kMaxMagnitude) + negative, 0))
        return packedToIntByDigit(field, n, result);
    *result = static_cast<int32_t>(negative ? 0u - uint32_t(value) : uint32_t(value));
    return 0;
}

// SupPR_IntToPacked with its arguments checked. The digits are made in a local field of the widest value
// first, so a value that does not fit leaves the caller's field untouched.
uint32_t intToPacked(int32_t value, int32_t *length, uint8_t *field) {
    constexpr size_t kWidest = 6; // ten digits and the sign
    const bool negative = value < 0;
    uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    uint8_t bytes[kWidest];
    size_t first = kWidest - 1;
    bytes[first] = static_cast<uint8_t>((magnitude % 10) << 4 | (negative ? 0xDu : 0xCu));
    for (magnitude /= 10; magnitude != 0; magnitude /= 100)
        bytes[--first] = kPairBytes[magnitude % 100];
    const size_t needed = kWidest - first;
    if (needed > size_t(*length)) {
        *length = int32_t(needed);
        return SUPPR_PACKED_TOO_BIG;
    }
    // Byte moves, not library calls: the fields are a few bytes long.
    uint8_t *out = field + size_t(*length);
    for (size_t i = kWidest; i > first;)
        *--out = bytes[--i];
    while (out != field)
        *--out = 0;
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
