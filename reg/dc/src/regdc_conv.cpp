// Attribute conversion, text to entry: the table lock, ConvInit, the line loop of EEntryToIEntry that hands
// each value to its type's parser, and the checks on the latest conversion (CheckMand, CheckField).
#include "reg/dc/regdc.h"
#include "reg/dc/src/regdc_conv_int.h"
#include "reg/dc/src/regdc_secret.h"
#include "msg/msgids.h"

#include <cstring>
#include <mutex>

using namespace regdc;

KOVA_EXTERN_DATA const RegDC_EnumConv RegDC_YesNoConv[3] = {{"no", 0}, {"yes", 1}, {"", 0}};

namespace regdc {

thread_local bool conversionSecret = false;

void logWithText(uint32_t id, uint32_t msn, char *from, char *to, const char *keyword) {
    char saved = *to;
    *to = '\0';
    SupER_Log(SUPER_CONSOLE, id, msn, shown(from), keyword);
    *to = saved;
}

} // namespace regdc

namespace {

// One recursive mutex per table, handed out on first use; the tables live as long as the process, so a
// slot is never given back. Tables beyond the slots share the last mutex.
constexpr int kTableSlots = 64;
struct TableLock {
    const ConvTab *Table;
    std::recursive_mutex Mutex;
};
TableLock tableLocks[kTableSlots];
std::mutex slotMutex;

std::recursive_mutex &lockOf(const ConvTab *table) {
    std::lock_guard<std::mutex> g(slotMutex);
    for (int i = 0; i < kTableSlots - 1; ++i) {
        if (tableLocks[i].Table == table) return tableLocks[i].Mutex;
        if (tableLocks[i].Table == nullptr) {
            tableLocks[i].Table = table;
            return tableLocks[i].Mutex;
        }
    }
    return tableLocks[kTableSlots - 1].Mutex;
}

uint16_t *countOf(const ConvTab &row, void *entry) {
    return reinterpret_cast<uint16_t *>(static_cast<char *>(entry) + row.CountOffset);
}

// An empty value (nothing after "=" but blanks).
uint32_t emptyValue(ConvTab &row, void *entry, const char *name) {
    char *field = static_cast<char *>(entry) + row.FieldOffset;
    if (!row.Mandatory) {
        row.Present = 0;
        return 0;
    }
    if (row.CountOffset != 0) {
        *countOf(row, entry) = 0;
        row.Present = 1;
        return 0;
    }
    if (REGDC_ISCHAR(row.Type)) {
        std::memset(field, 0, row.NumChars);
        row.Present = 1;
        return 0;
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034086E, 40, name);
    return REGDC_ECONV_REFUSED;
}

uint32_t parseValue(ConvTab &row, void *entry, char *name, char **text) {
    char *field = static_cast<char *>(entry) + row.FieldOffset;
    uint16_t count = row.Bounds;
    uint16_t *bounds = row.CountOffset != 0 ? countOf(row, entry) : &count;
    if (row.CountOffset != 0) *bounds = row.Bounds;
    uint32_t rc;
    conversionSecret = row.Secret != 0;
    switch (row.Type) {
    case REGDC_ATTRIB_BYTE:
    case REGDC_ATTRIB_SHORT:
    case REGDC_ATTRIB_LONG:
    case REGDC_ATTRIB_UBYTE:
    case REGDC_ATTRIB_USHORT:
    case REGDC_ATTRIB_ULONG:
        rc = RegDC_Stanza2Nums(name, text, static_cast<const RegDC_NumRange *>(row.ValueTab), row.Type,
                               bounds, field);
        break;
    case REGDC_ATTRIB_ENUM:
        rc = RegDC_Stanza2Enums(name, text, static_cast<const RegDC_EnumConv *>(row.ValueTab), row.Type,
                                bounds, field);
        break;
    case REGDC_ATTRIB_YESNO:
        rc = RegDC_Stanza2Enums(name, text, RegDC_YesNoConv, REGDC_ATTRIB_ENUM, bounds, field);
        break;
    case REGDC_ATTRIB_BIT32:
    case REGDC_ATTRIB_BITLIST32:
    case REGDC_ATTRIB_BIT64:
    case REGDC_ATTRIB_BITLIST64:
        rc = RegDC_Stanza2Bits(name, text, row.Type, static_cast<const RegDC_BitConv *>(row.ValueTab), field);
        break;
    case REGDC_ATTRIB_ASCIICHAR:
    case REGDC_ATTRIB_NONASCIICHAR:
        rc = RegDC_Stanza2Chars(name, text, row.Type, row.NumChars, row.ExpandNames, row.IsKeyForThisClass,
                                bounds, field);
        break;
    default:
        conversionSecret = false;
        REGDC_FAIL("row.Type is an attribute type", 41, "Unknown data type");
        return REGDC_ECONV_REFUSED;
    }
    conversionSecret = false;
    if (rc == 0) row.Present = 1;
    return rc == 0 ? 0 : REGDC_ECONV_REFUSED;
}

} // namespace

KOVA_EXPORT void RegDC_ConvLock(const ConvTab *Table) {
    lockOf(Table).lock();
}
KOVA_EXPORT void RegDC_ConvUnlock(const ConvTab *Table) {
    lockOf(Table).unlock();
}

KOVA_EXPORT void RegDC_ConvInit(uint32_t Class, ConvTab *Table, uint32_t IEntrySize, void *IEntry) {
    REGDC_CHECK(Table != nullptr, 1, "No ConvTab");
    REGDC_CHECK(Class < REGDC_CLASS_MAX, 2, "Unknown Class: %d", static_cast<int>(Class));
    ConvGuard guard(Table);
    bool perm = false, amend = false;
    for (ConvTab *row = Table; row->FieldOffset != 0; ++row) {
        row->Present = 0;
        if (std::strcmp(row->Keyword, "Permanent") == 0 || std::strcmp(row->Keyword, "Modifiable") == 0)
            perm = true;
        if (std::strcmp(row->Keyword, "AmendCounter") == 0) amend = true;
    }
    REGDC_CHECK(perm && amend, 3, "No permanent-flag and/or amend-counter entry in ConvTab");
    if (IEntry != nullptr && IEntrySize != 0) {
        std::memset(IEntry, 0, IEntrySize);
        std::memcpy(IEntry, RegDC_ClassSignature(Class), 8);
    }
}

KOVA_EXPORT uint32_t RegDC_EEntryToIEntry(char *EEntry, ConvTab *Table, void *IEntry, uint32_t Class) {
    REGDC_CHECK(EEntry != nullptr && Table != nullptr && IEntry != nullptr, 10,
                "Invalid input - null pointer(s)");
    ConvGuard guard(Table);
    const char *cls = RegDC_ClassFileName(Class);
    uint32_t result = 0;
    char *p = EEntry;
    while (*p != '\0') {
        while (*p != '\0' && std::strchr(" \t\r\n\v\f", *p) != nullptr)
            ++p;
        if (*p == '\0') break;
        if (*p == '#') {
            p = skipLine(p);
            continue;
        }
        // The name runs to white space, "=" or ":"; anything but blanks before the separator belongs to it.
        char *name = p;
        while (*p != '\0' && std::strchr(" \t\r\n\v\f=:", *p) == nullptr)
            ++p;
        char *nameEnd = p;
        while (*p != '\0' && *p != '=' && *p != ':' && *p != '\n') {
            if (!isBlank(*p) && *p != '\r') {
                nameEnd = p + 1;
                result = REGDC_ECONV_REFUSED;
            }
            ++p;
        }
        char sep = *p;
        char saved = *nameEnd;
        *nameEnd = '\0';
        if (sep == ':') {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034045E, 11, name, cls);
            *nameEnd = saved;
            result = REGDC_ECONV_REFUSED;
            p = skipLine(p);
            continue;
        }
        ConvTab *row = nullptr;
        if (sep == '=') {
            for (ConvTab *r = Table; r->FieldOffset != 0; ++r)
                if (std::strcmp(r->Keyword, name) == 0) {
                    row = r;
                    break;
                }
            if (row != nullptr && row->ReplacedBy != nullptr && row->ReplacedBy[0] != '\0') {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV034112E, 12, name, cls, row->ReplacedBy);
                row = nullptr;
            }
        }
        if (row == nullptr) {
            // Unknown, withdrawn, or a line without "=": skipped with a warning.
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034084W, 13, name, cls);
            *nameEnd = saved;
            p = skipLine(p);
            continue;
        }
        ++p; // past "="
        char *value = skipBlanks(p);
        if (isEol(value)) {
            uint32_t rc = emptyValue(*row, IEntry, name);
            *nameEnd = saved;
            if (rc != 0) result = rc;
            p = skipLine(value);
            continue;
        }
        // The name stays terminated while the parser names it in messages.
        char *text = value;
        if (parseValue(*row, IEntry, name, &text) != 0) {
            result = REGDC_ECONV_REFUSED;
        } else if (Class == REGDC_CLASS_XA && row->Secret && REGDC_ISCHAR(row->Type) &&
                   regdc::openStringNamesPassword(static_cast<char *>(IEntry) + row->FieldOffset)) {
            // The password goes no further than this conversion.
            std::memset(static_cast<char *>(IEntry) + row->FieldOffset, 0, row->NumChars);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034119E, 14, name, cls);
            result = REGDC_ECONV_REFUSED;
        }
        *nameEnd = saved;
        p = text;
    }
    return result;
}

KOVA_EXPORT uint32_t RegDC_CheckMand(ConvTab *Table, uint32_t Class, const char *Key) {
    REGDC_CHECK(Table != nullptr, 20, "Invalid input - NULL pointer(s)");
    ConvGuard guard(Table);
    uint32_t result = 0;
    for (const ConvTab *row = Table; row->FieldOffset != 0; ++row) {
        if (row->Mandatory && !row->Present) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034097E, 21, row->Keyword, RegDC_ClassFileName(Class),
                      Key != nullptr ? Key : "");
            result = REGDC_ECONV_MISSING;
        }
    }
    return result;
}

KOVA_EXPORT uint32_t RegDC_CheckField(ConvTab *Table, uint32_t FieldOffset) {
    REGDC_CHECK(Table != nullptr && FieldOffset != 0, 30, "Invalid input - null ConvTab and/or zero offset");
    ConvGuard guard(Table);
    for (const ConvTab *row = Table; row->FieldOffset != 0; ++row)
        if (row->FieldOffset == FieldOffset) return row->Present ? 0 : REGDC_ECONV_MISSING;
    REGDC_FAIL("FieldOffset is a field of Table", 31, "Unknown field (offset)");
    return REGDC_ECONV_MISSING;
}
