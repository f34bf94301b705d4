// The one escape of control characters in the region's log lines (see super_int.h).
#include "sup/er/src/super_int.h"

#include <cstring>
#include <string>

namespace {

bool control(unsigned char c) {
    // Bytes from 0x80 up pass, so UTF-8 text stays intact; as a signed char they could be negative
    // and count as controls.
    return c < 0x20 || c == 0x7F;
}

} // namespace

namespace super {

size_t escapeControls(const char *text, size_t length, char *out, size_t room, bool keepNewline) {
    size_t body = length;
    const bool newline = keepNewline && body > 0 && text[body - 1] == '\n' && room >= 2;
    if (keepNewline && body > 0 && text[body - 1] == '\n') --body;
    size_t first = 0;
    while (first < body && !control(static_cast<unsigned char>(text[first])))
        ++first;
    // The usual line has none: left as it is.
    if (first == body && text == out && length < room) {
        out[length] = '\0';
        return length;
    }
    // One byte can grow to four, so escaping within the same buffer would overwrite input not yet
    // read.
    const std::string copy(text, length);
    static const char hex[] = "0123456789abcdef";
    size_t used = 0;
    // Set aside before any text is copied, so a cut line still gets its kept newline and
    // terminator.
    const size_t reserve = newline ? 2 : 1;
    const size_t limit = room > reserve ? room - reserve : 0;
    for (size_t i = 0; i < body; ++i) {
        const auto c = static_cast<unsigned char>(copy[i]);
        if (!control(c)) {
            if (used + 1 > limit) break;
            out[used++] = char(c);
            continue;
        }
        // An escape is written whole or not at all: with room 6 and no newline, limit is 5, so
        // "ab\tc" ends as "ab" because 2 + 4 exceeds 5.
        if (used + 4 > limit) break;
        out[used++] = '\\';
        out[used++] = 'x';
        out[used++] = hex[c >> 4];
        out[used++] = hex[c & 0xF];
    }
    if (newline) out[used++] = '\n';
    out[used] = '\0';
    return used;
}

} // namespace super
