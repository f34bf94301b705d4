// Attribute conversion, entry to text: IEntryToEEntry sizes the whole text first and allocates it once; the
// writers then check the space left for every piece instead of growing the buffer.
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_conv_int.h"
#include "sup/pr/suppr_names.h"
#include "msg/msgids.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace regdc;

namespace {

uint32_t noRoom(const char *keyword, uint32_t type) {
    char typeText[12];
    std::snprintf(typeText, sizeof typeText, "%u", unsigned(type));
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034055E, 100, keyword, typeText);
    return REGDC_ECONV_NO_ROOM;
}

// Appends n bytes when they fit in *left.
bool put(char **out, uint16_t *left, const char *text, size_t n) {
    if (n > *left) return false;
    std::memcpy(*out, text, n);
    *out += n;
    *left = uint16_t(*left - n);
    **out = '\0';
    return true;
}

bool startLine(const char *keyword, char **out, uint16_t *left) {
    size_t k = std::strlen(keyword);
    if (size_t(*left) < k + 2) return false; // keyword, "=" and room for the line feed
    put(out, left, keyword, k);
    put(out, left, "=", 1);
    return true;
}

size_t longestKeyword(const RegDC_EnumConv *table) {
    size_t longest = 0;
    for (const RegDC_EnumConv *e = table; e->Keyword[0] != '\0'; ++e)
        if (std::strlen(e->Keyword) > longest) longest = std::strlen(e->Keyword);
    return longest;
}

uint16_t valuesOf(const ConvTab &row, const void *entry) {
    if (row.CountOffset == 0) return row.Bounds;
    uint16_t n;
    std::memcpy(&n, static_cast<const char *>(entry) + row.CountOffset, 2);
    return n < row.Bounds ? n : row.Bounds;
}

} // namespace

KOVA_EXPORT int32_t RegDC_AddData(char *Buffer, uint16_t BytesLeft, const void **Nums, uint32_t Type,
                                  uint32_t IsList, const void *ValueTab) {
    REGDC_CHECK(Buffer != nullptr && Nums != nullptr && *Nums != nullptr && RegDC_IsNum(Type), 101,
                "Invalid input - NULL pointer(s)");
    const char *slot = static_cast<const char *>(*Nums);
    char text[24];
    if (Type == REGDC_ATTRIB_ENUM || Type == REGDC_ATTRIB_YESNO) {
        uint32_t u;
        std::memcpy(&u, slot, 4);
        *Nums = slot + 4;
        const RegDC_EnumConv *table = static_cast<const RegDC_EnumConv *>(ValueTab);
        REGDC_CHECK(table != nullptr, 102, "Invalid input - null enum table");
        const RegDC_EnumConv *hit = nullptr;
        for (const RegDC_EnumConv *e = table; e->Keyword[0] != '\0'; ++e)
            if (e->Value == u) {
                hit = e;
                break;
            }
        if (hit == nullptr) return -2;
        const size_t n = std::strlen(hit->Keyword);
        if (n > BytesLeft) return -1;
        std::memcpy(Buffer, hit->Keyword, n);
        return int32_t(n);
    }
    const NumType t = numType(Type);
    const int64_t v = loadNum(slot, t);
    *Nums = slot + t.Width;
    int64_t lo, hi;
    rangeOf(t, static_cast<const RegDC_NumRange *>(ValueTab), &lo, &hi);
    const bool inRange = v >= lo && v <= hi;
    const size_t longest = size_t(t.DigitLimit);
    if (!inRange) return (v == 0 && !IsList) ? -3 : -2;
    if (longest > BytesLeft) return -1;
    int n = std::snprintf(text, sizeof text, "%" PRId64, v);
    std::memcpy(Buffer, text, size_t(n));
    return n;
}

KOVA_EXPORT uint32_t RegDC_Nums2Stanza(const char *Keyword, const void *Nums, uint32_t Type, uint16_t Bounds,
                                       const ConvTab *Conv, uint16_t *BytesLeft, char **StanzaOut) {
    REGDC_CHECK(Keyword != nullptr && Nums != nullptr && Conv != nullptr && BytesLeft != nullptr &&
                    StanzaOut != nullptr && *StanzaOut != nullptr && RegDC_IsNum(Type),
                110, "Invalid input - NULL pointer(s)");
    if (!startLine(Keyword, StanzaOut, BytesLeft)) return noRoom(Keyword, Type);
    const void *table =
        Type == REGDC_ATTRIB_YESNO && Conv->ValueTab == nullptr ? RegDC_YesNoConv : Conv->ValueTab;
    uint32_t result = 0;
    const void *slot = Nums;
    for (uint16_t i = 0; i < Bounds; ++i) {
        if (i > 0 && !put(StanzaOut, BytesLeft, ",", 1)) return noRoom(Keyword, Type);
        // One byte stays for the line feed.
        int32_t n =
            RegDC_AddData(*StanzaOut, uint16_t(*BytesLeft - 1), &slot, Type, Conv->CountOffset != 0, table);
        if (n == -1) return noRoom(Keyword, Type);
        if (n == -2) {
            result = REGDC_ECONV_REFUSED;
            break;
        }
        if (n > 0) {
            *StanzaOut += n;
            *BytesLeft = uint16_t(*BytesLeft - n);
            **StanzaOut = '\0';
        }
    }
    if (!put(StanzaOut, BytesLeft, "\n", 1)) return noRoom(Keyword, Type);
    return result;
}

KOVA_EXPORT uint32_t RegDC_Chars2Stanza(const char *Keyword, const char *Chars, uint32_t Type,
                                        uint16_t NumChars, uint16_t Bounds, uint16_t *BytesLeft,
                                        char **StanzaOut) {
    REGDC_CHECK(Keyword != nullptr && Chars != nullptr && BytesLeft != nullptr && StanzaOut != nullptr &&
                    *StanzaOut != nullptr && REGDC_ISCHAR(Type),
                120, "Invalid input - NULL pointer(s)");
    if (!startLine(Keyword, StanzaOut, BytesLeft)) return noRoom(Keyword, Type);
    uint32_t result = 0;
    for (uint16_t i = 0; i < Bounds && result == 0; ++i) {
        const char *value = Chars + size_t(i) * NumChars;
        if (i > 0 && !put(StanzaOut, BytesLeft, ",", 1)) return noRoom(Keyword, Type);
        if (!put(StanzaOut, BytesLeft, "\"", 1)) return noRoom(Keyword, Type);
        for (uint16_t c = 0; c < NumChars && value[c] != '\0'; ++c) {
            if (Type == REGDC_ATTRIB_ASCIICHAR && (static_cast<unsigned char>(value[c]) & 0x80)) {
                result = REGDC_ECONV_REFUSED;
                break;
            }
            bool ok = value[c] == '"' ? put(StanzaOut, BytesLeft, "\"\"", 2)
                                      : put(StanzaOut, BytesLeft, &value[c], 1);
            if (!ok) return noRoom(Keyword, Type);
        }
        if (result == 0 && !put(StanzaOut, BytesLeft, "\"", 1)) return noRoom(Keyword, Type);
    }
    if (!put(StanzaOut, BytesLeft, "\n", 1)) return noRoom(Keyword, Type);
    return result;
}

KOVA_EXPORT const RegDC_BitConv *RegDC_BitSearch(uint32_t BitSearchType, uint32_t Type,
                                                 const RegDC_BitConv *BitTable, const uint64_t *Num,
                                                 uint64_t *Found) {
    REGDC_CHECK(BitTable != nullptr && Num != nullptr, 130, "Invalid input - NULL pointer(s)");
    for (const RegDC_BitConv *b = BitTable; b->Keyword[0] != '\0'; ++b) {
        if (BitSearchType == 0 && b->Combination != 1) continue;
        if (BitSearchType == 1 && b->Combination != 0) continue;
        uint64_t m = uint64_t(b->Low) | (REGDC_IS64BIT(Type) ? uint64_t(b->High) << 32 : 0);
        if (m == *Num || (Type == REGDC_ATTRIB_BITLIST64 && m != 0 && (m & *Num) == m)) {
            if (Found != nullptr) *Found = m;
            return b;
        }
    }
    return nullptr;
}

KOVA_EXPORT uint32_t RegDC_WriteBits(const char *Str, char **EEntry, uint16_t *BytesLeft, uint32_t First) {
    REGDC_CHECK(Str != nullptr && EEntry != nullptr && *EEntry != nullptr && BytesLeft != nullptr, 140,
                "Invalid input - NULL pointer(s)");
    size_t need = std::strlen(Str) + (First ? 0 : 1);
    if (*BytesLeft < 2 || *BytesLeft < need + 2) return REGDC_ECONV_NO_ROOM;
    if (!First) put(EEntry, BytesLeft, "|", 1);
    put(EEntry, BytesLeft, Str, std::strlen(Str));
    return 0;
}

KOVA_EXPORT uint32_t RegDC_Bits2Stanza(const char *Keyword, const void *Num, uint32_t Type,
                                       const RegDC_BitConv *BitTable, uint16_t *BytesLeft, char **StanzaOut) {
    REGDC_CHECK(Keyword != nullptr && Num != nullptr && BitTable != nullptr && BytesLeft != nullptr &&
                    StanzaOut != nullptr && *StanzaOut != nullptr &&
                    (REGDC_IS32BIT(Type) || REGDC_IS64BIT(Type)),
                150, "Invalid input - NULL pointer(s)");
    uint32_t words[2] = {0, 0};
    std::memcpy(words, Num, REGDC_IS64BIT(Type) ? 8 : 4);
    uint64_t mask = uint64_t(words[0]) | (uint64_t(words[1]) << 32);
    if (!startLine(Keyword, StanzaOut, BytesLeft)) return noRoom(Keyword, Type);
    const bool list = Type == REGDC_ATTRIB_BITLIST32 || Type == REGDC_ATTRIB_BITLIST64;
    // A mask the table cannot name comes from a damaged or foreign entry: it is refused, not written.
    auto refuse = [&]() {
        char text[24];
        std::snprintf(text, sizeof text, "0x%" PRIX64, mask);
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034040E, 151, text, Keyword);
        return REGDC_ECONV_REFUSED;
    };
    uint32_t rc;
    if (mask == 0 || !list) {
        // Exact match only, first row in table order.
        const RegDC_BitConv *row =
            RegDC_BitSearch(2, REGDC_IS64BIT(Type) ? REGDC_ATTRIB_BIT64 : Type, BitTable, &mask, nullptr);
        if (row == nullptr) return refuse();
        if ((rc = RegDC_WriteBits(row->Keyword, StanzaOut, BytesLeft, 1)) != 0) return noRoom(Keyword, Type);
    } else {
        uint64_t left = mask;
        bool first = true;
        for (bool found = true; left != 0 && found;) {
            found = false;
            for (const RegDC_BitConv *b = BitTable; b->Keyword[0] != '\0'; ++b) {
                if (b->Combination != 1) continue;
                uint64_t m = uint64_t(b->Low) | (REGDC_IS64BIT(Type) ? uint64_t(b->High) << 32 : 0);
                if (m != 0 && (m & left) == m) {
                    if (RegDC_WriteBits(b->Keyword, StanzaOut, BytesLeft, first) != 0)
                        return noRoom(Keyword, Type);
                    first = false;
                    left &= ~m;
                    found = true;
                    break;
                }
            }
        }
        for (int bit = 0; bit < 64 && left != 0; ++bit) {
            uint64_t m = uint64_t(1) << bit;
            if (!(left & m)) continue;
            const RegDC_BitConv *row = RegDC_BitSearch(1, REGDC_ATTRIB_BIT64, BitTable, &m, nullptr);
            if (row == nullptr) return refuse();
            if (RegDC_WriteBits(row->Keyword, StanzaOut, BytesLeft, first) != 0) return noRoom(Keyword, Type);
            first = false;
            left &= ~m;
        }
    }
    if (!put(StanzaOut, BytesLeft, "\n", 1)) return noRoom(Keyword, Type);
    return 0;
}

KOVA_EXPORT uint32_t RegDC_IEntryToEEntry(const char *Key, const void *IEntry, ConvTab *Table,
                                          char **EEntryPtr) {
    REGDC_CHECK(Key != nullptr && IEntry != nullptr && Table != nullptr && EEntryPtr != nullptr, 160,
                "Invalid input - NULL pointer(s)");
    ConvGuard guard(Table);
    *EEntryPtr = nullptr;
    const char *level = SupPR_GetNames(SUPPR_NAME_STANZA_LEVEL);
    if (level == nullptr) level = "";
    const size_t keyLen = std::strlen(Key), levelLen = std::strlen(level);
    size_t size = keyLen + levelLen + 5;
    for (ConvTab *row = Table; row->FieldOffset != 0; ++row) {
        if (!row->Mandatory && !row->Present) continue;
        const size_t k = std::strlen(row->Keyword);
        const size_t n = valuesOf(*row, IEntry);
        const size_t sep = n > 0 ? n - 1 : 0;
        switch (row->Type) {
        case REGDC_ATTRIB_BYTE:
        case REGDC_ATTRIB_UBYTE:
            size += k + n * 4 + sep;
            break;
        case REGDC_ATTRIB_SHORT:
        case REGDC_ATTRIB_LONG:
        case REGDC_ATTRIB_USHORT:
        case REGDC_ATTRIB_ULONG:
            size += k + n * 11 + sep;
            break;
        case REGDC_ATTRIB_YESNO:
            if (row->ValueTab == nullptr) row->ValueTab = RegDC_YesNoConv;
            [[fallthrough]];
        case REGDC_ATTRIB_ENUM:
            REGDC_CHECK(row->ValueTab != nullptr, 161, "Invalid input - null enum table");
            size += k + n * longestKeyword(static_cast<const RegDC_EnumConv *>(row->ValueTab)) + sep;
            break;
        case REGDC_ATTRIB_BIT32:
        case REGDC_ATTRIB_BITLIST32:
            size += k + 96;
            break;
        case REGDC_ATTRIB_BIT64:
        case REGDC_ATTRIB_BITLIST64:
            size += k + 192;
            break;
        case REGDC_ATTRIB_ASCIICHAR:
        case REGDC_ATTRIB_NONASCIICHAR:
            size += k + n * (2 * size_t(row->NumChars) + 2) + sep;
            break;
        default:
            REGDC_FAIL("row->Type is an attribute type", 162, "Unknown type");
            return REGDC_ECONV_REFUSED;
        }
        size += 3;
    }
    // Space counts are 16-bit: an entry's text stays below 65,536 bytes.
    if (size > UINT16_MAX) return REGDC_ECONV_NO_ROOM;
    char *text = static_cast<char *>(std::malloc(size));
    if (text == nullptr) return REGDC_ECONV_NO_ROOM;
    char *out = text;
    int head =
        keyLen != 0 ? std::snprintf(out, size, "\n%s:\n", Key) : std::snprintf(out, size, "\n:%s\n", level);
    out += head;
    uint16_t left = uint16_t(size - keyLen - (keyLen == 0 ? levelLen : 0) - 4);
    uint32_t result = 0;
    for (ConvTab *row = Table; row->FieldOffset != 0; ++row) {
        if (!row->Mandatory && !row->Present) continue;
        if (left == 0) {
            result = REGDC_ECONV_NO_ROOM;
            break;
        }
        const char *field = static_cast<const char *>(IEntry) + row->FieldOffset;
        const uint16_t n = valuesOf(*row, IEntry);
        uint32_t rc;
        if (RegDC_IsNum(row->Type))
            rc = RegDC_Nums2Stanza(row->Keyword, field, row->Type, n, row, &left, &out);
        else if (REGDC_ISCHAR(row->Type))
            rc = RegDC_Chars2Stanza(row->Keyword, field, row->Type, row->NumChars, n, &left, &out);
        else
            rc = RegDC_Bits2Stanza(row->Keyword, field, row->Type,
                                   static_cast<const RegDC_BitConv *>(row->ValueTab), &left, &out);
        if (rc != 0 && result == 0) result = rc;
    }
    if (left < 2) {
        if (result == 0) result = REGDC_ECONV_NO_ROOM;
    } else {
        *out++ = '\n';
    }
    *out = '\0';
    *EEntryPtr = text;
    return result;
}
