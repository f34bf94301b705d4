// How command handlers write their results into the program's receiving areas: fullwords, halfwords, raw
// bytes, and blank-padded text through the options record's string-output function.
#pragma once

#include "pin/ca/pinca.h"

#include <cstdint>
#include <cstring>

namespace pinca_out {

inline void full(void *area, uint32_t value) {
    if (area != nullptr) std::memcpy(area, &value, 4);
}
inline void half(void *area, uint16_t value) {
    if (area != nullptr) std::memcpy(area, &value, 2);
}
inline void pointer(void *area, const void *value) {
    if (area != nullptr) std::memcpy(area, &value, sizeof value);
}
// text up to its NUL, then blanks to length.
inline void text(const PincaOptions *o, void *area, const char *value, int32_t length) {
    if (area == nullptr) return;
    const PinCA_StrOutFn out = o->OutputConversion != nullptr ? o->OutputConversion : PinCA_StrOut;
    out(static_cast<char *>(area), value, length);
}
// A name field of at most n characters, not necessarily NUL-terminated, as a C string.
template <size_t N> struct Name {
    char s[N + 1] = {};
    explicit Name(const char *from) {
        if (from != nullptr) std::memcpy(s, from, strnlen(from, N));
    }
};

} // namespace pinca_out
