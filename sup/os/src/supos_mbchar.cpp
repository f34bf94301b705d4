// Characters of the current locale's multibyte encoding, read with mbrtowc so that threads do not share the
// conversion state that mbtowc keeps. Every encoding a glibc locale can use is stateless between characters,
// so each character starts from the initial state.
#include "sup/os/src/supos_mbchar.h"

#include <cwchar>

namespace supos_mb {

Char next(const char *text, size_t length) {
    std::mbstate_t state{};
    wchar_t wide = 0;
    const size_t n = std::mbrtowc(&wide, text, length, &state);
    if (n == 0 || n > length) // a NUL, an invalid sequence (-1) or one cut off by the end (-2)
        return {kBadByte | static_cast<unsigned char>(*text), 1, false};
    return {static_cast<uint32_t>(wide), n, true};
}

size_t decode(const char *text, size_t length, uint32_t *out) {
    size_t count = 0;
    for (size_t at = 0; at < length;) {
        const Char c = next(text + at, length - at);
        out[count++] = c.code;
        at += c.length;
    }
    return count;
}

} // namespace supos_mb
