// Inside the attribute conversion: message ids, the table guard, and the text scanning helpers that the
// parsers and the entry conversion share.
#pragma once

#include "reg/dc/regdc_conv.h"
#include "sup/er/super.h"

#include <cstdint>

namespace regdc {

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
