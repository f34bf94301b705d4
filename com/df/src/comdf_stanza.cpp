// The split of a definitions file into stanzas, within the file's bounds, and the request and reply
// records of CURD.
#include "com/df/comdf.h"

#include "reg/dc/regdc.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <strings.h>

namespace {

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The text of a line without blanks around it.
std::string trimmed(const char *begin, const char *end) {
    while (begin < end && space(*begin))
        ++begin;
    while (end > begin && space(end[-1]))
        --end;
    return std::string(begin, end);
}

constexpr char REQUEST_SIGNATURE[8] = {'Q', 'M', 'V', '3', '4', 'I', 'C', 'R'};
constexpr char REPLY_SIGNATURE[8] = {'Q', 'M', 'V', '3', '4', 'O', 'C', 'R'};
constexpr size_t KEY_FIELD = 72;

} // namespace

KOVA_EXPORT ComDF_Parsed ComDF_ParseStanzas(const char *text, size_t length) {
    ComDF_Parsed out;
    auto fail = [&](ComDF_Fault fault, uint32_t line) {
        out.Fault = fault;
        out.FaultLine = line;
        return out;
    };
    if (length > COMDF_FILE_MAX) return fail(COMDF_FAULT_TOO_BIG, 0);
    std::set<std::string> keys;
    ComDF_Stanza *open = nullptr; // the stanza whose attributes come
    const char *at = text, *end = text + length;
    for (uint32_t number = 1; at < end; ++number) {
        const char *eol = static_cast<const char *>(std::memchr(at, '\n', size_t(end - at)));
        const char *lineEnd = eol != nullptr ? eol : end;
        const char *next = eol != nullptr ? eol + 1 : end;
        size_t n = size_t(lineEnd - at);
        if (n > 0 && at[n - 1] == '\r') --n;
        if (n > COMDF_LINE_MAX || std::memchr(at, '\0', n) != nullptr) return fail(COMDF_FAULT_LONG, number);
        const std::string line = trimmed(at, at + n);
        at = next;
        if (line.empty()) {
            open = nullptr;
            continue;
        }
        if (line[0] == '#') continue;
        if (open != nullptr) {
            if (line.find('=') == std::string::npos || line[0] == '=') return fail(COMDF_FAULT_LINE, number);
            if (open->Attributes.size() == COMDF_ATTRIBUTES_MAX) return fail(COMDF_FAULT_TOO_BIG, number);
            open->Attributes.push_back({number, line});
            continue;
        }
        // A key line: the key, blanks, a colon, nothing after it.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 1 != line.size()) return fail(COMDF_FAULT_LINE, number);
        const std::string key = trimmed(line.data(), line.data() + colon);
        if (key.empty()) return fail(COMDF_FAULT_DEFAULT, number);
        if (key.size() > COMDF_KEY_MAX || key.find_first_of("=# \t") != std::string::npos)
            return fail(COMDF_FAULT_KEY, number);
        if (!keys.insert(key).second) return fail(COMDF_FAULT_DUPLICATE, number);
        if (out.Stanzas.size() == COMDF_STANZAS_MAX) return fail(COMDF_FAULT_TOO_BIG, number);
        out.Stanzas.push_back({key, number, {}});
        open = &out.Stanzas.back();
    }
    if (out.Stanzas.empty()) return fail(COMDF_FAULT_EMPTY, 0);
    return out;
}

KOVA_EXPORT int32_t ComDF_ClassOf(const char *name) {
    if (name == nullptr) return -1;
    for (int32_t c = 0; c < REGDC_CLASS_COUNT; ++c)
        if (strcasecmp(name, RegDC_ClassShortName(uint32_t(c))) == 0) return c;
    return -1;
}

KOVA_EXPORT std::string ComDF_Request(uint32_t request, int32_t Class, const std::string &key,
                                      const std::vector<uint8_t> &entry) {
    std::string r(COMDF_REQUEST_HEADER, '\0');
    std::memcpy(r.data(), REQUEST_SIGNATURE, sizeof REQUEST_SIGNATURE);
    std::memcpy(r.data() + 8, &request, 4);
    std::memcpy(r.data() + 12, &Class, 4);
    std::memcpy(r.data() + 16, key.data(), std::min(key.size(), KEY_FIELD - 1));
    if (request == COMDF_REQUEST_INSTALL) {
        r.append(reinterpret_cast<const char *>(entry.data()), entry.size());
    } else {
        r.resize(COMDF_REQUEST_SHORTEST, '\0'); // a record shorter than this is not examined
    }
    return r;
}

KOVA_EXPORT bool ComDF_Reply(const void *bytes, size_t length, uint32_t *code) {
    if (bytes == nullptr || length != COMDF_REPLY_SIZE) return false;
    if (std::memcmp(bytes, REPLY_SIGNATURE, sizeof REPLY_SIGNATURE) != 0) return false;
    std::memcpy(code, static_cast<const char *>(bytes) + 8, 4);
    return true;
}
