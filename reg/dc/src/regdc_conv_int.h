// Inside the attribute conversion: message ids, the table guard, and the text scanning helpers that the
// parsers and the entry conversion share.
#pragma once

#include "reg/dc/regdc_conv.h"
#include "sup/er/super.h"

#include <cstdint>

namespace regdc {

enum : uint32_t {
    MSG_KEY_IN_ATTRIBUTES = 0x088280B5u, // QMV034045E name, class
    MSG_OPEN_PASSWORD = 0x088681DDu,     // QMV034119E name, class
    MSG_WITHDRAWN = 0x088621C1u,         // QMV034112E name, class, replacement
    MSG_UNKNOWN_ATTRIBUTE = 0x08849152u, // QMV034084W name, class
    MSG_EMPTY_MANDATORY = 0x0884B159u,   // QMV034086E name
    MSG_MISSING_MANDATORY = 0x08853185u, // QMV034097E keyword, class, key
    MSG_BAD_NUMBER = 0x0882309Du,        // QMV034039E keyword, text
    MSG_NUM_RANGE = 0x088290BDu,         // QMV034047E value, keyword, min, max
    MSG_ULONG_RANGE = 0x0882A0C1u,       // QMV034048E value, keyword, min, max
    MSG_BAD_KEYWORD = 0x088240A1u,       // QMV034040E text, keyword
    MSG_TRAILING_TEXT = 0x0882B0C6u,     // QMV034049W text, keyword
    MSG_TOO_MANY = 0x088601BAu,          // QMV034110W text, keyword, most
    MSG_NOT_ASCII = 0x0882E0D1u,         // QMV034052E keyword
    MSG_LONE_QUOTE = 0x088270B1u,        // QMV034044E character, keyword
    MSG_NO_CLOSING_QUOTE = 0x088260ADu,  // QMV034043E value, keyword
    MSG_TOO_LONG = 0x088250A9u,          // QMV034042E value, keyword
    MSG_NOT_A_KEY = 0x0882C0C9u,         // QMV034050E value, keyword, class
    MSG_NO_ROOM = 0x0882F0DDu,           // QMV034055E keyword, type
};

// The table lock for a scope (recursive within a thread); none for a null table.
class ConvGuard {
  public:
    explicit ConvGuard(const ConvTab *table) : table_(table) {
        if (table_ != nullptr) RegDC_ConvLock(table_);
    }
    ~ConvGuard() {
        if (table_ != nullptr) RegDC_ConvUnlock(table_);
    }
    ConvGuard(const ConvGuard &) = delete;
    ConvGuard &operator=(const ConvGuard &) = delete;

  private:
    const ConvTab *table_;
};

inline bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
// A line ends at LF, at the NUL, or at a CR right before either (files written with CR LF).
inline bool isEol(const char *p) {
    return *p == '\0' || *p == '\n' || (*p == '\r' && (p[1] == '\n' || p[1] == '\0'));
}
inline const char *skipBlanks(const char *p) {
    while (isBlank(*p))
        ++p;
    return p;
}
inline char *skipBlanks(char *p) {
    while (isBlank(*p))
        ++p;
    return p;
}
// Past the line end: after the LF, or onto the NUL.
inline char *skipLine(char *p) {
    while (*p != '\0' && *p != '\n')
        ++p;
    return *p == '\n' ? p + 1 : p;
}

// Set while a secret row's value is parsed: messages then show asterisks in place of the value.
extern thread_local bool conversionSecret;
// What a message shows of a value.
inline const char *shown(const char *value) {
    return conversionSecret ? "********" : value;
}

// The number types: slot width, the most characters of a value (a leading "-" included; the digit limit of
// the parser and the longest form of the writer), signedness and the type's own range.
struct NumType {
    uint32_t Width;
    int DigitLimit;
    bool Signed;
    int64_t Min, Max;
};
NumType numType(uint32_t type);
// The valid range of a number row: its range pair when it has one, else the type's own.
void rangeOf(const NumType &t, const RegDC_NumRange *range, int64_t *min, int64_t *max);
// The value of one slot of a number type.
int64_t loadNum(const void *slot, const NumType &t);

// Logs a message with the text [from, to) as its first insert (the text is put back afterwards).
void logWithText(uint32_t id, uint32_t msn, char *from, char *to, const char *keyword);

} // namespace regdc

#define REGDC_FAIL(text, msn, ...) SUPER_HALT_REGION_U5701((text), KOVA_COMP_DC, (msn), __VA_ARGS__)
#define REGDC_CHECK(cond, msn, ...)                                                                          \
    SUPER_ASSERT(cond, KOVA_COMP_DC, (msn), "U5701", SUPER_HALT_REGION, __VA_ARGS__)
