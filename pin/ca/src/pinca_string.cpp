// Names and texts between the program's conventions and the region's: blank-padded fixed areas outside,
// zero-terminated strings inside; and the two copy helpers that translated programs call.
#include "pin/ca/pinca.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull,
                   kBlanks = 0x2020202020202020ull;

// An 8-byte field (a name) of ASCII without a zero, the common case, in a few word steps: the same bytes
// as the loop below would write. False for any other field.
bool nameIn(char *field, const char *source, int32_t length) {
    if (length != 8) return false;
    uint64_t w;
    std::memcpy(&w, source, sizeof w);
    if (((w | ((w - kOnes) & ~w)) & kHighs) != 0) return false; // a byte at 0x80 or above, or a zero
    // A high bit in each byte that is not a blank; the last of them ends the name.
    const uint64_t x = w ^ kBlanks;
    const uint64_t nonBlank = (((x & ~kHighs) + ~kHighs) | x) & kHighs;
    const int end = nonBlank == 0 ? 0 : (64 - __builtin_clzll(nonBlank) + 7) / 8;
    const uint64_t keep = end == 8 ? ~0ull : (1ull << (8 * end)) - 1;
    const uint64_t out = (w & keep) | (kBlanks & ~keep);
    std::memcpy(field, &out, sizeof out);
    field[end] = '\0';
    return true;
}

// Any other field, through the locale's reader where it is not ASCII. Out of line, so that a name's copy
// saves no registers.
[[gnu::noinline]] void textIn(char *field, const char *source, int32_t length) {
    if (length < 0) length = 0;
    std::memset(field, ' ', size_t(length));
    std::mbstate_t state{};
    int32_t used = 0, end = 0;
    // Names and options are mostly ASCII, one byte a character in every locale: only the rest needs the
    // locale's reader.
    for (; used < length && uint8_t(source[used]) - 1u < 0x7Fu; ++used)
        if (source[used] != ' ') end = used + 1;
    // A name shorter than its field ends at its zero: no reader needed for that.
    while (used < length && source[used] != '\0') {
        wchar_t wc;
        const size_t n = std::mbrtowc(&wc, source + used, size_t(length - used), &state);
        if (n == 0 || n == size_t(-1) || n == size_t(-2)) break; // the zero, or a sequence that is not valid
        used += int32_t(n);
        if (!(n == 1 && source[used - 1] == ' ')) end = used;
    }
    std::memcpy(field, source, size_t(end));
    field[end] = '\0';
}

} // namespace

KOVA_EXPORT void PinCA_StrIn(char *field, const char *source, int32_t length) {
    if (!nameIn(field, source, length)) textIn(field, source, length);
}

KOVA_EXPORT void PinCA_StrOut(char *target, const char *source, int32_t length) {
    int32_t i = 0;
    for (; i < length && source[i] != '\0'; ++i)
        target[i] = source[i];
    for (; i < length; ++i)
        target[i] = ' ';
}

// A count of 0 or less copies nothing.
KOVA_EXPORT char *kova_api_strncpy(char *dst, const char *src, int16_t length) {
    if (length > 0) std::strncpy(dst, src, size_t(length));
    return dst;
}

KOVA_EXPORT void *kova_api_memcpy(void *dst, const void *src, int16_t length) {
    if (length > 0) std::memcpy(dst, src, size_t(length));
    return dst;
}
