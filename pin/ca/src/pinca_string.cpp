// Names and texts between the program's conventions and the region's: blank-padded fixed areas outside,
// zero-terminated strings inside; and the two copy helpers that translated programs call.
#include "pin/ca/pinca.h"

#include <cstring>
#include <cwchar>

KOVA_EXPORT void PinCA_StrIn(char *field, const char *source, int32_t length) {
    if (length < 0) length = 0;
    std::mbstate_t state{};
    int32_t used = 0, end = 0;
    // Names and options are mostly ASCII, one byte a character in every locale: copied as they are read,
    // and only the rest needs the locale's reader. Blanks behind the last other character are blanks in
    // the field anyway.
    for (; used < length && uint8_t(source[used]) - 1u < 0x7Fu; ++used) {
        field[used] = source[used];
        if (source[used] != ' ') end = used + 1;
    }
    // A name shorter than its field ends at its zero: no reader needed for that.
    const int32_t read = used;
    while (used < length && source[used] != '\0') {
        wchar_t wc;
        const size_t n = std::mbrtowc(&wc, source + used, size_t(length - used), &state);
        if (n == 0 || n == size_t(-1) || n == size_t(-2)) break; // the zero, or a sequence that is not valid
        used += int32_t(n);
        if (!(n == 1 && source[used - 1] == ' ')) end = used;
    }
    if (end > read) std::memcpy(field + read, source + read, size_t(end - read));
    for (int32_t i = end; i < length; ++i)
        field[i] = ' ';
    field[end] = '\0';
}

void PinCA_StrInSlot(char *field, const PinCA_Slot &slot) {
    uint64_t w;
    std::memcpy(&w, slot, sizeof w);
    constexpr uint64_t kHigh = 0x8080808080808080u, kOnes = 0x0101010101010101u;
    // A byte with its high bit set, or a zero byte: the text ends early or needs the locale's reader.
    if (((w & kHigh) | ((w - kOnes) & ~w & kHigh)) != 0) {
        PinCA_StrIn(field, reinterpret_cast<const char *>(slot), int32_t(sizeof w));
        return;
    }
    std::memcpy(field, &w, sizeof w); // trailing blanks stay blanks
    int32_t end = int32_t(sizeof w);
    while (end > 0 && field[end - 1] == ' ')
        --end;
    field[end] = '\0';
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
