// The two key files' text: a caller's key ("rpc.key" in its home: 64 hex digits, a newline at most after
// them) and a server's trusted keys (one "PRINCIPAL KEY" a line; blank lines and lines starting with '#'
// say nothing). Both come from files a user writes: every length is checked before use.
#include "ncl_internal.h"

namespace ncl {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hexKey(const char *text, size_t len, std::string *key) {
    if (len != 2 * kKeySize) return false;
    std::string out(kKeySize, '\0');
    for (size_t i = 0; i < kKeySize; ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = char(hi << 4 | lo);
    }
    *key = std::move(out);
    return true;
}

bool principalChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '@';
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

bool parseKeyText(const char *data, size_t len, std::string *key) {
    if (len == 2 * kKeySize + 1 && data[len - 1] == '\n') --len;
    return hexKey(data, len, key);
}

size_t parseTrustedKeys(const char *data, size_t len, std::vector<TrustedKey> *out) {
    size_t refused = 0;
    size_t at = 0;
    while (at < len) {
        size_t end = at;
        while (end < len && data[end] != '\n')
            ++end;
        const char *line = data + at;
        size_t n = end - at;
        at = end + 1;
        while (n > 0 && (blank(line[n - 1]) || line[n - 1] == '\r'))
            --n;
        size_t i = 0;
        while (i < n && blank(line[i]))
            ++i;
        if (i == n || line[i] == '#') continue;
        const size_t nameStart = i;
        while (i < n && principalChar(line[i]))
            ++i;
        const size_t nameLength = i - nameStart;
        const size_t gap = i;
        while (i < n && blank(line[i]))
            ++i;
        TrustedKey entry;
        if (nameLength == 0 || nameLength > kMaxPrincipal || i == gap || out->size() >= kMaxTrustedKeys ||
            !hexKey(line + i, n - i, &entry.key)) {
            ++refused;
            continue;
        }
        entry.principal.assign(line + nameStart, nameLength);
        out->push_back(std::move(entry));
    }
    return refused;
}

} // namespace ncl
