// Attribute conversion, the value parsers: numbers (decimal, or hexadecimal after "0x"), keywords, bit
// keywords joined by "|", and texts (quoted or not). Each works in place on the caller's line, borrowing a
// byte for a terminator and putting it back, reports every fault and consumes the line.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_conv_int.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cctype>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace regdc;

namespace regdc {

NumType numType(uint32_t type) {
    switch (type) {
    case REGDC_ATTRIB_BYTE:
        return {1, 4, true, INT8_MIN, INT8_MAX};
    case REGDC_ATTRIB_SHORT:
        return {2, 6, true, INT16_MIN, INT16_MAX};
    case REGDC_ATTRIB_LONG:
        return {4, 11, true, INT32_MIN, INT32_MAX};
    case REGDC_ATTRIB_UBYTE:
        return {1, 3, false, 0, UINT8_MAX};
    case REGDC_ATTRIB_USHORT:
        return {2, 5, false, 0, UINT16_MAX};
    default:
        return {4, 10, false, 0, UINT32_MAX};
    }
}

void rangeOf(const NumType &t, const RegDC_NumRange *range, int64_t *min, int64_t *max) {
    *min = t.Min;
    *max = t.Max;
    if (range == nullptr) return;
    *min = t.Signed ? int64_t(int32_t(range->Min)) : int64_t(range->Min);
    *max = t.Signed ? int64_t(int32_t(range->Max)) : int64_t(range->Max);
}

int64_t loadNum(const void *slot, const NumType &t) {
    if (t.Width == 1) {
        uint8_t b;
        std::memcpy(&b, slot, 1);
        return t.Signed ? int64_t(int8_t(b)) : int64_t(b);
    }
    if (t.Width == 2) {
        uint16_t h;
        std::memcpy(&h, slot, 2);
        return t.Signed ? int64_t(int16_t(h)) : int64_t(h);
    }
    uint32_t w;
    std::memcpy(&w, slot, 4);
    return t.Signed ? int64_t(int32_t(w)) : int64_t(w);
}

} // namespace regdc

namespace {

void storeNum(void *slots, uint32_t index, uint32_t width, int64_t v) {
    char *p = static_cast<char *>(slots) + index * width;
    if (width == 1) {
        uint8_t b = static_cast<uint8_t>(v);
        std::memcpy(p, &b, 1);
    } else if (width == 2) {
        uint16_t h = static_cast<uint16_t>(v);
        std::memcpy(p, &h, 2);
    } else {
        uint32_t w = static_cast<uint32_t>(v);
        std::memcpy(p, &w, 4);
    }
}

// Text between a value and the next "," (or the line end): reported and skipped.
char *trailingText(char *p, const char *keyword, bool stopAtComma) {
    p = skipBlanks(p);
    if (isEol(p) || (stopAtComma && *p == ',')) return p;
    char *end = p;
    while (!isEol(end) && !(stopAtComma && *end == ','))
        ++end;
    logWithText(kova::msg::QMV034049W, 50, p, end, keyword);
    return end;
}

char *lineEnd(char *p) {
    while (!isEol(p))
        ++p;
    return p;
}

// More values than the attribute holds, from the "," at p: reported; the rest of the line is ignored.
char *tooMany(char *p, const char *keyword, uint16_t most, uint32_t msn) {
    char *end = lineEnd(p);
    char mostText[8];
    std::snprintf(mostText, sizeof mostText, "%u", unsigned(most));
    char saved = *end;
    *end = '\0';
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034110W, msn, shown(p), keyword, mostText);
    *end = saved;
    return end;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_Stanza2Nums(const char *Keyword, char **StanzaIn, const RegDC_NumRange *NValid,
                                       uint32_t Type, uint16_t *Bounds, void *OutNums) {
    REGDC_CHECK(Keyword != nullptr && StanzaIn != nullptr && *StanzaIn != nullptr && OutNums != nullptr &&
                    Type <= REGDC_ATTRIB_ULONG,
                51, "Invalid input -  null pointer or wrong number type");
    const NumType t = numType(Type);
    const uint16_t most = Bounds != nullptr ? *Bounds : 1;
    int64_t min, max;
    rangeOf(t, NValid, &min, &max);
    uint32_t result = 0;
    uint16_t n = 0;
    char *p = *StanzaIn;
    bool cut = false;
    for (;;) {
        p = skipBlanks(p);
        if (isEol(p)) break;
        char *start = p;
        bool valid = *p == '-' || std::isdigit(static_cast<unsigned char>(*p));
        if (valid) {
            int limit = t.DigitLimit - ((t.Signed && *p != '-') ? 1 : 0);
            int taken = 0;
            if (*p == '-') {
                ++p;
                ++taken;
            }
            while (taken < limit &&
                   (std::isxdigit(static_cast<unsigned char>(*p)) || *p == 'x' || *p == 'X')) {
                ++p;
                ++taken;
            }
            valid = isBlank(*p) || *p == ',' || isEol(p);
            if (valid && !t.Signed && *start == '-' && p - start > 1) valid = false;
        }
        if (!valid) {
            // The item's text up to and with the character that stopped it; the text ends here.
            char shownText[16] = {0};
            size_t len = size_t(p - start) + (isEol(p) ? 0 : 1);
            std::memcpy(shownText, start, len < sizeof shownText - 1 ? len : sizeof shownText - 1);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034039E, 52, Keyword, shown(shownText));
            result = REGDC_ECONV_REFUSED;
            *p = '\0';
            cut = true;
            break;
        }
        if (p - start == 1 && *start == '-') {
            // A "-" alone is no value.
        } else {
            char work[12] = {0};
            std::memcpy(work, start, size_t(p - start));
            bool negative = work[0] == '-';
            const char *digits = negative ? work + 1 : work;
            int64_t v;
            bool overflow = false;
            if (!negative && (digits[0] == '0') && (digits[1] == 'x' || digits[1] == 'X')) {
                char *endp = nullptr;
                uint64_t u = std::strtoull(digits + 2, &endp, 16);
                v = int64_t(u);
                overflow = u > UINT32_MAX;
            } else {
                v = std::strtoll(work, nullptr, 10);
                overflow = v > int64_t(UINT32_MAX) || v < int64_t(INT32_MIN);
            }
            if (overflow || v < min || v > max) {
                char minText[16], maxText[16];
                if (t.Signed) {
                    std::snprintf(minText, sizeof minText, "%" PRId64, min);
                    std::snprintf(maxText, sizeof maxText, "%" PRId64, max);
                } else {
                    std::snprintf(minText, sizeof minText, "%" PRIu64, uint64_t(min));
                    std::snprintf(maxText, sizeof maxText, "%" PRIu64, uint64_t(max));
                }
                SupER_Log(SUPER_CONSOLE,
                          Type == REGDC_ATTRIB_ULONG ? kova::msg::QMV034048E : kova::msg::QMV034047E, 53,
                          shown(work), Keyword, minText, maxText);
                result = REGDC_ECONV_REFUSED;
            } else {
                storeNum(OutNums, n, t.Width, v);
                ++n;
            }
        }
        p = trailingText(p, Keyword, true);
        if (*p != ',') break;
        if (n + 1 > most) {
            p = tooMany(p, Keyword, most, 54);
            break;
        }
        if (isEol(p + 1)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034039E, 55, Keyword, ",");
            result = REGDC_ECONV_REFUSED;
            ++p;
            break;
        }
        ++p;
    }
    *StanzaIn = cut ? p : skipLine(p);
    for (uint16_t i = n; i < most; ++i)
        storeNum(OutNums, i, t.Width, 0);
    if (Bounds != nullptr) *Bounds = n;
    return result;
}

KOVA_EXPORT uint32_t RegDC_Stanza2Enums(const char *Keyword, char **StanzaIn, const RegDC_EnumConv *EConv,
                                        uint32_t Type, uint16_t *Bounds, void *OutNums) {
    REGDC_CHECK(Keyword != nullptr && StanzaIn != nullptr && *StanzaIn != nullptr && OutNums != nullptr &&
                    EConv != nullptr && Type == REGDC_ATTRIB_ENUM,
                60, "Invalid input -  null pointer or wrong attibute type");
    const uint16_t most = Bounds != nullptr ? *Bounds : 1;
    uint32_t *slots = static_cast<uint32_t *>(OutNums);
    uint32_t result = 0;
    uint16_t n = 0;
    char *p = *StanzaIn;
    for (;;) {
        p = skipBlanks(p);
        if (isEol(p)) break;
        if (*p != ',') {
            char *start = p;
            while (!isEol(p) && !isBlank(*p) && *p != ',')
                ++p;
            char saved = *p;
            *p = '\0';
            const RegDC_EnumConv *hit = nullptr;
            for (const RegDC_EnumConv *e = EConv; e->Keyword[0] != '\0'; ++e)
                if (std::strcmp(e->Keyword, start) == 0) {
                    hit = e;
                    break;
                }
            if (hit != nullptr) {
                uint32_t v = hit->Value;
                std::memcpy(&slots[n], &v, 4);
                ++n;
            } else {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 61, shown(start), Keyword);
                result = REGDC_ECONV_REFUSED;
            }
            *p = saved;
            p = trailingText(p, Keyword, true);
            if (*p != ',') break;
        }
        // At a ",".
        if (isEol(p + 1)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 62, ",", Keyword);
            result = REGDC_ECONV_REFUSED;
            ++p;
            break;
        }
        char *q = skipBlanks(p + 1);
        if (!isEol(q) && *q != ',' && n + 1 > most) {
            p = tooMany(p, Keyword, most, 63);
            break;
        }
        ++p;
    }
    *StanzaIn = skipLine(p);
    for (uint16_t i = n; i < most; ++i) {
        uint32_t zero = 0;
        std::memcpy(&slots[i], &zero, 4);
    }
    if (Bounds != nullptr) *Bounds = n;
    return result;
}

KOVA_EXPORT uint32_t RegDC_Stanza2Bits(const char *Keyword, char **StanzaIn, uint32_t Type,
                                       const RegDC_BitConv *BitTable, void *OutNums) {
    REGDC_CHECK(Keyword != nullptr && StanzaIn != nullptr && *StanzaIn != nullptr && OutNums != nullptr &&
                    BitTable != nullptr && (REGDC_IS32BIT(Type) || REGDC_IS64BIT(Type)),
                70, "Invalid attribute type");
    const bool list = Type == REGDC_ATTRIB_BITLIST32 || Type == REGDC_ATTRIB_BITLIST64;
    uint64_t mask = 0;
    bool zeroKeyword = false, expectItem = true, fault = false;
    int items = 0;
    char *p = *StanzaIn;
    char *faultAt = nullptr;
    for (;;) {
        p = skipBlanks(p);
        if (isEol(p)) {
            if (expectItem) {
                fault = true;
                faultAt = p;
            }
            break;
        }
        if (*p == '|') {
            if (expectItem || !list) {
                fault = true;
                faultAt = p;
                break;
            }
            expectItem = true;
            ++p;
            continue;
        }
        if (!expectItem && !list) { // a second item of a single type
            fault = true;
            faultAt = p;
            break;
        }
        char *start = p;
        while (!isEol(p) && !isBlank(*p) && *p != '|')
            ++p;
        char saved = *p;
        *p = '\0';
        const RegDC_BitConv *hit = nullptr;
        for (const RegDC_BitConv *b = BitTable; b->Keyword[0] != '\0'; ++b)
            if (std::strcmp(b->Keyword, start) == 0) {
                hit = b;
                break;
            }
        *p = saved;
        if (hit == nullptr) {
            fault = true;
            faultAt = start;
            break;
        }
        uint64_t m = uint64_t(hit->Low) | (REGDC_IS64BIT(Type) ? uint64_t(hit->High) << 32 : 0);
        if (m == 0) zeroKeyword = true;
        mask |= m;
        expectItem = false;
        ++items;
    }
    uint32_t result = 0;
    if (fault) {
        char *end = lineEnd(faultAt);
        char saved = *end;
        *end = '\0';
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 71, shown(faultAt), Keyword);
        *end = saved;
        p = end;
        result = REGDC_ECONV_REFUSED;
    }
    if (zeroKeyword) mask = 0;
    uint32_t words[2] = {uint32_t(mask), uint32_t(mask >> 32)};
    std::memcpy(OutNums, words, REGDC_IS64BIT(Type) ? 8 : 4);
    *StanzaIn = skipLine(p);
    return result;
}

namespace {

// One text value from p (blanks before it skipped): quoted, or up to the line end (or "," in a list).
// Returns false when it was refused; p ends behind the value.
bool readText(char *&p, bool list, uint32_t type, const char *keyword, std::string &value) {
    bool ok = true;
    value.clear();
    if (*p == '"') {
        char *open = p++;
        for (;;) {
            if (isEol(p)) {
                logWithText(kova::msg::QMV034043E, 80, open, p, keyword);
                return false;
            }
            if (*p == '"') {
                if (p[1] == '"') {
                    value += '"';
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            value += *p++;
        }
    } else {
        while (!isEol(p) && !(list && *p == ',')) {
            if (*p == '"') {
                if (p[1] == '"') {
                    value += '"';
                    p += 2;
                    continue;
                }
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034044E, 81, "\"", keyword);
                ok = false;
                ++p;
                continue;
            }
            value += *p++;
        }
        while (!value.empty() && isBlank(value.back()))
            value.pop_back();
    }
    if (type == REGDC_ATTRIB_ASCIICHAR) {
        std::string kept;
        for (char c : value) {
            if (static_cast<unsigned char>(c) & 0x80) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034052E, 82, keyword);
                ok = false;
            } else {
                kept += c;
            }
        }
        value.swap(kept);
    }
    return ok;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_Stanza2Chars(const char *Keyword, char **StanzaIn, uint32_t Type,
                                        uint16_t NumChars, uint32_t ExpandNames, uint32_t IsKeyForThisClass,
                                        uint16_t *Bounds, char *OutChars) {
    REGDC_CHECK(Keyword != nullptr && StanzaIn != nullptr && *StanzaIn != nullptr && OutChars != nullptr &&
                    REGDC_ISCHAR(Type) && NumChars >= 2,
                90, "Invalid input -  null pointer or wrong attibute type");
    const uint16_t most = Bounds != nullptr ? *Bounds : 1;
    const bool list = most > 1;
    uint32_t result = 0;
    uint16_t n = 0;
    char *p = *StanzaIn;
    std::string value;
    for (;;) {
        p = skipBlanks(p);
        if (isEol(p) && n == 0) break;
        bool ok = readText(p, list, Type, Keyword, value);
        if (value.size() >= NumChars) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034042E, 91, shown(value.c_str()), Keyword);
            ok = false;
        }
        char *slot = OutChars + size_t(n) * NumChars;
        std::memset(slot, 0, NumChars);
        if (ExpandNames && ok) {
            if (SupPR_ExpandNames(value.c_str(), nullptr, nullptr, NumChars, slot) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 92, shown(value.c_str()), Keyword);
                ok = false;
                std::memset(slot, 0, NumChars);
                std::memcpy(slot, value.data(), value.size() < NumChars ? value.size() : NumChars - 1u);
            }
        } else {
            std::memcpy(slot, value.data(), value.size() < NumChars ? value.size() : NumChars - 1u);
        }
        if (ok && IsKeyForThisClass < REGDC_CLASS_COUNT) {
            char key[REGDC_KEY_MAX + 1] = {0};
            if (std::strlen(slot) > REGDC_KEY_MAX ||
                RegDC_ValidKey(IsKeyForThisClass, 1, 1, slot, key) != 0) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034050E, 93, shown(slot), Keyword,
                          RegDC_ClassFileName(IsKeyForThisClass));
                ok = false;
            } else {
                std::memset(slot, 0, NumChars);
                size_t kl = std::strlen(key);
                std::memcpy(slot, key, kl < NumChars ? kl : NumChars - 1u);
            }
        }
        if (!ok) result = REGDC_ECONV_REFUSED;
        ++n;
        p = trailingText(p, Keyword, list);
        if (!list || *p != ',') break;
        if (n + 1 > most) {
            p = tooMany(p, Keyword, most, 94);
            break;
        }
        ++p;
        if (isEol(p)) { // a "," at the line end: one more, empty value
            std::memset(OutChars + size_t(n) * NumChars, 0, NumChars);
            ++n;
            break;
        }
    }
    *StanzaIn = skipLine(p);
    for (uint16_t i = n; i < most; ++i)
        std::memset(OutChars + size_t(i) * NumChars, 0, NumChars);
    if (Bounds != nullptr) *Bounds = n;
    return result;
}
