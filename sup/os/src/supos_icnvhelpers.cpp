// Small helpers beside the extended converter: byte order of 16- and 32-bit values, and the width and
// stepping of multibyte strings in the current locale's encoding.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"
#include "sup/os/src/supos_mbchar.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <utility>

void SupOS_ByteSwap(void *value, int32_t shortFlag) {
    uint8_t *b = static_cast<uint8_t *>(value);
    if (shortFlag == 0) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
    } else {
        std::swap(b[0], b[1]);
    }
}

int32_t SupOS_mbswidth(const char *string, int32_t length) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %d)", static_cast<const void *>(string), length);
    int32_t width = 0;
    size_t at = 0;
    const size_t limit = string == nullptr || length < 0 ? 0 : size_t(length);
    while (at < limit && string[at] != '\0') {
        const supos_mb::Char ch = supos_mb::next(string + at, limit - at);
        if (!ch.valid) break;
        char bytes[MB_LEN_MAX];
        std::mbstate_t state{};
        const size_t n = std::wcrtomb(bytes, wchar_t(ch.code), &state);
        if (n != size_t(-1)) width += int32_t(n);
        at += ch.length;
    }
    INFTR_RETURN_RC(width);
}

const char *SupOS_mbsadvance(const char *string) {
    if (string == nullptr || *string == '\0') return nullptr;
    // A byte that starts no character is stepped over on its own.
    return string + supos_mb::next(string, strnlen(string, 5)).length;
}
