// Packed decimal: the numbers application programs exchange (EIB task numbers, times, dates, lengths), and
// their conversions to and from 32-bit integers and text.
// A field of n bytes holds 2n - 1 digits and a sign, two four-bit parts a byte, the more significant first;
// the last byte holds the last digit in its high four bits and the sign in its low four bits. 0xC is written
// for positive and 0xD for negative; each reader names the sign values it accepts. +12345 in three bytes is
// 0x12 0x34 0x5C, -7 in two bytes 0x00 0x7D.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

enum : uint32_t {
    SUPPR_PACKED_INVALID = 0x1C200004u, // an argument, a digit, a sign or a text is not valid
    SUPPR_PACKED_TOO_BIG = 0x1C200005u, // the value does not fit
};

// Text formats of SupPR_PackedToStr, and the buffer each needs for a field of n bytes.
enum : uint16_t {
    SUPPR_PACKED_SIGNED = 0x01,    // '+' or '-', then all 2n - 1 digits: 2n + 1 bytes
    SUPPR_PACKED_DIGITS = 0x02,    // '-' for a negative sign only, then all digits: 2n + 1 bytes
    SUPPR_PACKED_HEX = 0x04,       // the integer value as "%X", negatives in two's complement: 12 bytes
    SUPPR_PACKED_HEX_X = 0x08,     // "X%X": 12 bytes
    SUPPR_PACKED_HEX_ALT = 0x10,   // "%#X": 12 bytes
    SUPPR_PACKED_HEX_QUOTE = 0x20, // "X'%X'": 12 bytes
    SUPPR_PACKED_RAW = 0x40,   // "X'", every four-bit part, sign included, as a hex digit, "'": 2n + 4 bytes
    SUPPR_PACKED_SHORT = 0x80, // as SUPPR_PACKED_DIGITS without the leading zero bytes: 2n + 1 bytes
};

// The value of the field of length bytes (at least 1) into *result. Signs 0xC and 0xF are positive, 0xD
// negative. Returns 0; SUPPR_PACKED_INVALID for a null argument, a length below 1, another sign or a digit
// above 9; SUPPR_PACKED_TOO_BIG when the value lies outside -2147483648 to 2147483647. On an error *result
// holds the value of the digits read before the offending one.
KOVA_EXPORT uint32_t SupPR_PackedToInt(const uint8_t *field, int32_t length, int32_t *result);

// Writes value into the field of *length bytes, sign 0xC or 0xD, zero bytes before its first digit. Returns
// 0; SUPPR_PACKED_TOO_BIG, field untouched and *length set to the bytes the value needs, when it does not
// fit; SUPPR_PACKED_INVALID, nothing written, for a null argument or a length below 1. Never writes outside
// the field.
KOVA_EXPORT uint32_t SupPR_IntToPacked(int32_t value, int32_t *length, uint8_t *field);

// Writes the field of length bytes (at least 2) into text in the given format (see the format list for the
// buffer each needs). Returns 0, or SUPPR_PACKED_INVALID:
//  - with nothing written, for a null argument, a length below 2, an unknown format, or a hexadecimal format
//    whose field SupPR_PackedToInt refuses;
//  - with the whole text written, when a digit is above 9 (shown as its hex digit), for a sign the format 1
//    table does not know (no sign character), and for format 0x40 a sign below 0xA.
KOVA_EXPORT uint32_t SupPR_PackedToStr(const uint8_t *field, uint16_t length, char *text, uint16_t format);

// Writes the numeric text (an optional '+' or '-', then at least one decimal digit, nothing else) into the
// field of length bytes: sign 0xD after '-', else 0xC, zero bytes before the first digit. Digits that do not
// fit are dropped from the most significant end without an error. Returns 0, or SUPPR_PACKED_INVALID with
// the field untouched for a null argument, a length of 0 or a text of another form.
KOVA_EXPORT uint32_t SupPR_StrToPacked(const char *text, uint16_t length, uint8_t *field);
