// Upper-casing text in the process locale's multibyte code set, character by character through wide
// characters, each walk with its own conversion state.
#include "ter/bm/src/terbm_int.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {
constexpr size_t MAX_CHAR = 5; // bytes examined per character
}

KOVA_EXPORT uint32_t TerBM_ToUpper(uint8_t **text, uint16_t *length) {
    uint8_t *s = *text;
    const uint32_t len = *length;
    if (len == 0) return QMV_OK;
    // Text of single-byte characters only (the common case) keeps its length: no work blocks needed.
    bool single = MB_CUR_MAX == 1;
    for (uint32_t p = 0; !single && p < len && s[p] < 0x80; ++p)
        single = p + 1 == len;
    if (single) {
        for (uint32_t p = 0; p < len; ++p) {
            const wint_t w = std::btowc(s[p]);
            const wint_t u = w == WEOF ? WEOF : std::towupper(w);
            const int b = u == WEOF ? EOF : std::wctob(u);
            if (b != EOF) s[p] = uint8_t(b);
        }
        return QMV_OK;
    }
    uint32_t count = 0;
    std::mbstate_t state{};
    for (uint32_t p = 0; p < len; ++count) {
        if (s[p] == 0) {
            ++p;
            continue;
        }
        const size_t n =
            std::mbrlen(reinterpret_cast<const char *>(s + p), std::min<size_t>(MAX_CHAR, len - p), &state);
        if (n == size_t(-1) || n == size_t(-2) || n == 0) return TERBM_EBAD_CHARACTER;
        p += uint32_t(n);
    }
    void *wideBlock = nullptr, *textBlock = nullptr;
    if (TerBM_Alloc((count + 1) * sizeof(wchar_t), &wideBlock) != QMV_OK) return QMV_ABEND;
    const uint32_t textRoom = (count + 1) * MAX_CHAR;
    if (TerBM_Alloc(textRoom, &textBlock) != QMV_OK) return TerBM_Free(wideBlock), QMV_ABEND;
    auto *wide = static_cast<wchar_t *>(wideBlock);
    auto *out = static_cast<char *>(textBlock);
    auto fail = [&](uint32_t rc) {
        TerBM_Free(wideBlock);
        TerBM_Free(textBlock);
        return rc;
    };
    state = std::mbstate_t{};
    for (uint32_t p = 0, i = 0; p < len; ++i) {
        if (s[p] == 0) {
            wide[i] = 0;
            ++p;
            continue;
        }
        const size_t n = std::mbrtowc(&wide[i], reinterpret_cast<const char *>(s + p),
                                      std::min<size_t>(MAX_CHAR, len - p), &state);
        if (n == size_t(-1) || n == size_t(-2) || n == 0) return fail(TERBM_EBAD_CHARACTER);
        p += uint32_t(n);
    }
    uint32_t newLength = 0;
    state = std::mbstate_t{};
    for (uint32_t i = 0; i < count; ++i) {
        char bytes[MB_LEN_MAX];
        size_t n = 1;
        if (wide[i] == 0)
            bytes[0] = 0;
        else
            n = std::wcrtomb(bytes, wchar_t(std::towupper(wint_t(wide[i]))), &state);
        if (n == size_t(-1) || n > textRoom - newLength) return fail(TERBM_EBAD_CHARACTER);
        std::memcpy(out + newLength, bytes, n);
        newLength += uint32_t(n);
    }
    if (newLength > 65535) return fail(TERBM_EBAD_CHARACTER);
    if (newLength > len) {
        void *longer = nullptr;
        if (TerBM_Alloc(newLength, &longer) != QMV_OK) return fail(QMV_ABEND);
        std::memset(longer, 0, newLength);
        s = static_cast<uint8_t *>(longer);
        *text = s;
    }
    std::memcpy(s, out, newLength);
    *length = uint16_t(newLength);
    return fail(QMV_OK);
}

KOVA_EXPORT uint32_t TerBM_ConvUpper(void *, const char *input, uint16_t inputLength, char *output,
                                     uint16_t room, uint16_t *outputLength) {
    uint8_t *text = reinterpret_cast<uint8_t *>(const_cast<char *>(input));
    uint16_t length = inputLength;
    const uint32_t rc = TerBM_ToUpper(&text, &length);
    const uint16_t n = std::min(length, room);
    std::memcpy(output, text, n);
    if (outputLength != nullptr) *outputLength = n;
    if (text != reinterpret_cast<const uint8_t *>(input)) TerBM_Free(text);
    return rc;
}
