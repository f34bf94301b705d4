// Reentrant text helpers: the tokenizer, ctime into the caller's buffer, and in-place upper-casing and
// path normalising. Upper-casing is plain ASCII, whatever the locale, so names compare the same everywhere.
// Not traced: they are called inside loops of traced code.
#include "sup/os/supos_security.h"
#include "sup/os/supos_strings.h"

#include <algorithm>
#include <cstring>

KOVA_EXPORT char *SupOS_strtok_r(char *text, const char *delimiters, char **save) {
    if (delimiters == nullptr || save == nullptr) return nullptr;
    char *start = text != nullptr ? text : *save;
    if (start == nullptr) return nullptr;
    start += std::strspn(start, delimiters);
    if (*start == 0) {
        *save = nullptr;
        return nullptr;
    }
    char *end = start + std::strcspn(start, delimiters);
    if (*end == 0) {
        *save = nullptr;
    } else {
        *end = 0;
        *save = end + 1;
    }
    return start;
}

KOVA_EXPORT int32_t SupOS_ctime_r(const time_t *time, char *buffer, int32_t length) {
    if (time == nullptr || buffer == nullptr || length < 1) return -1;
    char text[64];
    if (ctime_r(time, text) == nullptr) {
        buffer[0] = 0;
        return -1;
    }
    const size_t room = static_cast<size_t>(length) - 1;
    const size_t n = std::min(std::strlen(text), room);
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
    return 0;
}

KOVA_EXPORT int32_t SupOS_StrToUpper(char *text) {
    if (text == nullptr) return 1;
    for (char *c = text; *c != 0; ++c)
        if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
    return 0;
}

KOVA_EXPORT int32_t SupOS_NormalisePath(char *text) {
    if (text == nullptr) return 1;
    for (char *c = text; *c != 0; ++c)
        if (*c == '\\') *c = '/';
    return 0;
}
