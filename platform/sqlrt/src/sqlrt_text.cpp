// What the layer makes of texts and codes: placeholders by position, duplicate-safe inserts, the effect a
// statement has on the branch, rowids, SQLSTATE to SQLCODE with the message the backends show, and the
// masking of passwords in connection errors.
#include "sqlrt_int.h"

#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace sqlrt {
namespace {

struct StateCode {
    const char *state;
    int32_t code;
};
// Exact SQLSTATEs first; a class ("08") matches every state of it.
constexpr StateCode kCodes[] = {
    {"23505", -1},    {"40P01", -60},    {"55P03", -54},    {"40001", -8177},
    {"57014", -1013}, {"25P02", -25402}, {"42P01", -942},   {"42703", -904},
    {"23502", -1400}, {"23514", -2290},  {"22001", -12899}, {"53100", -1653},
    {"53200", -4030}, {"42601", -900},   {"42P07", -955},   {"08", -3113},
};

std::string upperWord(const char *p) {
    while (*p != '\0' && (std::isspace(static_cast<unsigned char>(*p)) || *p == '('))
        ++p;
    std::string w;
    while (std::isalpha(static_cast<unsigned char>(*p)))
        w += char(std::toupper(static_cast<unsigned char>(*p++)));
    return w;
}

// The text in upper case outside quotes, for keyword searches.
std::string keywords(const std::string &t) {
    std::string out;
    char quote = 0;
    for (char ch : t) {
        if (quote != 0) {
            if (ch == quote) quote = 0;
            out += ' ';
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            out += ' ';
        } else {
            out += char(std::toupper(static_cast<unsigned char>(ch)));
        }
    }
    return out;
}

bool isNameChar(char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_';
}

} // namespace

int32_t sqlCodeOf(const char *state) {
    if (state == nullptr) return -20000;
    for (const StateCode &s : kCodes)
        if (std::strncmp(state, s.state, std::strlen(s.state)) == 0) return s.code;
    return -20000;
}

std::string translate(const char *text, bool *insert, Effect *effect) {
    std::string out;
    int n = 0;
    char quote = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        char ch = *p;
        if (quote != 0) {
            out += ch;
            if (ch == quote) quote = 0;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            out += ch;
        } else if (ch == '-' && p[1] == '-') {
            while (*p != '\0' && *p != '\n')
                out += *p++;
            if (*p == '\0') break;
            out += *p;
        } else if (ch == ':' && p[1] == ':') {
            out += "::";
            ++p;
        } else if (ch == ':' && isNameChar(p[1])) {
            // Every occurrence is a variable of its own, bound by position: a repeated name is two values.
            while (isNameChar(p[1]))
                ++p;
            out += '$' + std::to_string(++n);
        } else {
            out += ch;
        }
    }
    const std::string first = upperWord(text);
    const std::string kw = keywords(out);
    *insert = false;
    if (first == "SELECT") {
        bool locks = kw.find("FOR UPDATE") != std::string::npos ||
                     kw.find("FOR SHARE") != std::string::npos ||
                     kw.find("FOR NO KEY") != std::string::npos || kw.find("FOR KEY") != std::string::npos;
        *effect = locks ? Effect::Write : Effect::Read;
    } else if (first == "DECLARE" || first == "FETCH" || first == "CLOSE" || first == "SHOW") {
        *effect = Effect::Read;
    } else if (first == "INSERT" || first == "UPDATE" || first == "DELETE" || first == "MERGE") {
        *effect = Effect::Write;
        if (first == "INSERT" && kw.find("ON CONFLICT") == std::string::npos &&
            kw.find("RETURNING") == std::string::npos) {
            while (!out.empty() &&
                   (std::isspace(static_cast<unsigned char>(out.back())) || out.back() == ';'))
                out.pop_back();
            out += " ON CONFLICT DO NOTHING";
            *insert = true;
        }
    } else {
        *effect = Effect::Unknown;
    }
    return out;
}

// Every fetched row gets one: hexadecimal digits by hand ("%08X%04X%06X"), not a formatted print.
namespace {

// Every byte's two upper-case hexadecimal digits.
struct HexPairs {
    char pair[256][2];
    constexpr HexPairs() : pair{} {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int i = 0; i < 256; ++i) {
            pair[i][0] = digits[i >> 4];
            pair[i][1] = digits[i & 0xF];
        }
    }
};
constexpr HexPairs kHexPairs;

} // namespace

void formatRowid(uint32_t block, uint16_t offset, uint32_t serial, char out[SQLRT_ROWID_LENGTH]) {
    const uint8_t bytes[9] = {uint8_t(block >> 24),  uint8_t(block >> 16), uint8_t(block >> 8),
                              uint8_t(block),        uint8_t(offset >> 8), uint8_t(offset),
                              uint8_t(serial >> 16), uint8_t(serial >> 8), uint8_t(serial)};
    for (int i = 0; i < 9; ++i)
        std::memcpy(out + 2 * i, kHexPairs.pair[bytes[i]], 2);
}

namespace {

constexpr uint64_t kBytes = 0x0101010101010101ull;

// Eight upper-case hexadecimal digits at once (the first the most significant); false when any byte is
// another. Each byte is below 0x80, so adding (0x80 - bound) sets its top bit exactly when it is at least the
// bound, with no carry into the next byte.
bool hex8(const char *in, uint32_t *out) {
    uint64_t x;
    std::memcpy(&x, in, 8);
    if ((x & (0x80 * kBytes)) != 0) return false;
    const uint64_t digit = (x + (0x80 - '0') * kBytes) & ~(x + (0x80 - '9' - 1) * kBytes);
    const uint64_t letter = (x + (0x80 - 'A') * kBytes) & ~(x + (0x80 - 'F' - 1) * kBytes);
    if (((digit | letter) & (0x80 * kBytes)) != 0x80 * kBytes) return false;
    uint64_t n = (x & (0x0F * kBytes)) + ((letter >> 7) & kBytes) * 9;
    if constexpr (std::endian::native == std::endian::big) n = __builtin_bswap64(n);
    n = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFull;
    n = ((n << 8) | (n >> 16)) & 0x0000FFFF0000FFFFull;
    *out = uint32_t((n << 16) | (n >> 32));
    return true;
}

int hex1(char ch) {
    return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
}

} // namespace

bool parseRowid(const char *in, uint32_t *block, uint16_t *offset, uint32_t *serial) {
    uint32_t high, middle;
    const int a = hex1(in[16]), b = hex1(in[17]);
    if (!hex8(in, &high) || !hex8(in + 8, &middle) || a < 0 || b < 0) return false;
    *block = high;
    *offset = uint16_t(middle >> 16);
    *serial = ((middle & 0xFFFFu) << 8) | uint32_t(a << 4) | uint32_t(b);
    return true;
}

namespace {

// Where tag goes on after verb, or null when it does not begin with it (a shorter tag stops at its
// terminator).
template <size_t N> const char *after(const char *tag, const char (&verb)[N]) {
    for (size_t i = 0; i + 1 < N; ++i)
        if (tag[i] != verb[i]) return nullptr;
    return tag + N - 1;
}

} // namespace

bool rowsOfTag(const char *tag, uint32_t *rows) {
    *rows = 0;
    // The verbs whose tags end in a count, by their first letter.
    const char *p = nullptr;
    switch (tag[0]) {
    case 'U':
        p = after(tag, "UPDATE ");
        break;
    case 'I':
        p = after(tag, "INSERT ");
        break;
    case 'D':
        p = after(tag, "DELETE ");
        break;
    case 'S':
        p = after(tag, "SELECT ");
        break;
    case 'F':
        p = after(tag, "FETCH ");
        break;
    case 'M':
        p = tag[1] == 'E' ? after(tag, "MERGE ") : after(tag, "MOVE ");
        break;
    case 'C':
        p = after(tag, "COPY ");
        break;
    default:
        break;
    }
    if (p == nullptr) return false;
    if (tag[0] == 'I') {
        // An INSERT's count comes after its row's oid.
        const char *oid = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (p == oid || *p++ != ' ') return false;
    }
    if (*p == '\0') return false;
    uint64_t n = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (n <= UINT32_MAX) n = n * 10 + uint64_t(*p - '0'); // a count beyond the word stays beyond it
    }
    *rows = n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
    return true;
}

void setCode(SqlRt_Sqlca *ca, int32_t code, const char *state, const char *message) {
    ca->SqlCode = code;
    std::snprintf(ca->SqlState, sizeof ca->SqlState, "%s", state);
    int n = std::snprintf(ca->Message, sizeof ca->Message, "ORA-%05d: %s (SQLSTATE %s)",
                          code < 0 ? -code : code, message, state);
    ca->MessageLength = uint16_t(n < 0 ? 0 : n >= int(sizeof ca->Message) ? sizeof ca->Message - 1 : n);
}

void setFailure(Connection &c, SqlRt_Sqlca *ca, const PGresult *res) {
    const char *state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const char *primary = res != nullptr ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = primary != nullptr ? primary
                          : c.pg != nullptr  ? PQerrorMessage(c.pg)
                                             : "no connection";
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    int32_t code = sqlCodeOf(state);
    // A failure libpq made itself (no SQLSTATE), such as a write to a server that has gone, may come before
    // the connection's status shows the end: reading what is left of the stream tells.
    if (state == nullptr && c.pg != nullptr && PQstatus(c.pg) == CONNECTION_OK) (void)PQconsumeInput(c.pg);
    if (c.pg == nullptr || PQstatus(c.pg) == CONNECTION_BAD) {
        code = -3113;
        if (state == nullptr) state = "08006";
    }
    setCode(ca, code, state != nullptr ? state : "XX000", maskPassword(message).c_str());
    // The server aborted the whole transaction: nothing more may run in it.
    if (c.inTransaction) c.doomed = true;
}

std::string maskPassword(const std::string &text) {
    std::string out = text;
    for (size_t at = 0; (at = out.find("password", at)) != std::string::npos;) {
        size_t p = at + 8;
        while (p < out.size() && out[p] == ' ')
            ++p;
        if (p >= out.size() || out[p] != '=') {
            at = p;
            continue;
        }
        ++p;
        while (p < out.size() && out[p] == ' ')
            ++p;
        size_t end = p;
        if (end < out.size() && out[end] == '\'') {
            for (++end; end < out.size() && out[end] != '\''; ++end)
                if (out[end] == '\\') ++end;
            if (end < out.size()) ++end;
        } else {
            while (end < out.size() && out[end] != ' ')
                ++end;
        }
        out.replace(p, end - p, "*****");
        at = p + 5;
    }
    return out;
}

} // namespace sqlrt

SQLRT_EXPORT int32_t SqlRt_SqlCodeOf(const char *sqlState) {
    return sqlrt::sqlCodeOf(sqlState);
}
