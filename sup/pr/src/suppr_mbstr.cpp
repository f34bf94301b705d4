// Multibyte-safe copy, append, white-space test and trims. Characters are read with mbrtowc and a fresh state
// each (every encoding of a glibc locale is stateless between characters), so threads share no hidden
// conversion state. A limit cuts only where the bytes before it end inside a character; a byte that begins
// no character is stepped over as one byte, so text in another encoding is copied whole.
// Not traced: these are called inside the loops of definition, map and dump code.
#include "sup/pr/suppr_mbstr.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

constexpr size_t kCharMax = 4; // bytes the white-space tests read for one character

struct Char {
    size_t length; // bytes, at least 1
    bool cut;      // the room ended inside the character (length is then 1)
    bool white;
};

// The character at p, of which room > 0 bytes may be read, none of them a terminator.
Char charAt(const char *p, size_t room) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const size_t n = std::mbrtowc(&wide, p, room, &state);
    if (n == size_t(-2)) return {1, true, false};
    if (n == size_t(-1) || n == 0) return {1, false, false};
    return {n, false, std::iswspace(static_cast<wint_t>(wide)) != 0};
}

// The offset in text[0, limit) of the first terminator or of the first character the limit cuts; limit when
// the characters end exactly there.
size_t wholeCharacters(const char *text, size_t limit) {
    size_t at = 0;
    while (at < limit && text[at] != 0) {
        const Char c = charAt(text + at, limit - at);
        if (c.cut) break;
        at += c.length;
    }
    return std::min(at, limit);
}

} // namespace

KOVA_EXPORT char *SupPR_MBCSstrncpy(char *destination, const char *source, size_t length) {
    if (destination == nullptr || source == nullptr || length == 0) return destination;
    destination[length - 1] = 0;
    std::strncpy(destination, source, length);
    if (destination[length - 1] == 0) return destination; // it fitted, or was padded
    const size_t end = wholeCharacters(destination, length);
    if (end < length) destination[end] = 0;
    return destination;
}

KOVA_EXPORT char *SupPR_MBCSstrncat(char *text, const char *source, size_t length) {
    if (text == nullptr || source == nullptr || length == 0) return text;
    char *appended = text + std::strlen(text);
    std::strncat(text, source, length);
    const size_t end = wholeCharacters(appended, length);
    if (end < length) appended[end] = 0;
    return text;
}

KOVA_EXPORT int32_t SupPR_IsMBSpace(const char *character) {
    if (character == nullptr) return 0;
    const size_t room = strnlen(character, kCharMax);
    if (room == 0) return 0;
    return charAt(character, room).white ? 1 : 0;
}

KOVA_EXPORT void SupPR_TrimSpaces(char *text, int32_t trailing) {
    if (text == nullptr) return;
    const size_t total = std::strlen(text);
    size_t leadingEnd = 0; // end of the leading run of white characters
    size_t lastEnd = 0;    // end of the last character that is not white
    bool leading = true;
    for (size_t at = 0; at < total;) {
        const Char c = charAt(text + at, std::min(total - at, kCharMax));
        at += c.length;
        if (!c.white) {
            leading = false;
            lastEnd = at;
        } else if (leading) {
            leadingEnd = at;
        }
    }
    const size_t end = std::max(trailing != 0 ? lastEnd : total, leadingEnd);
    std::memmove(text, text + leadingEnd, end - leadingEnd); // the ranges overlap
    text[end - leadingEnd] = 0;
}

KOVA_EXPORT void SupPR_Trim(char *text) {
    SupPR_TrimSpaces(text, 1);
}

KOVA_EXPORT void SupPR_TrimLeadingSpace(char *text) {
    SupPR_TrimSpaces(text, 0);
}
