// Weak stand-ins for the run-time store's class table, key check and browse, so that the stanza layer links
// and runs before the store is joined to it: the store's definitions replace these at link time. The key
// check only bounds the length; the browse finds no entries.
#include "reg/dc/regdc_storewait.h"

#include <cstring>

namespace {

struct ClassRow {
    const char *Short, *File, *Signature;
    uint32_t EntrySize;
};

constexpr ClassRow kClasses[REGDC_CLASS_MAX] = {
    {"CD", "cd", "QMV34COR", 2048},
    {"FD", "fd", "QMV34FIR", 2048},
    {"PD", "pd", "QMV34PRR", 2048},
    {"RD", "rd", "QMV34RER", 5352},
    {"TSD", "tsd", "QMV34TSR", 2048},
    {"WD", "wd", "QMV34TER", 2048},
    {"TD", "td", "QMV34TRR", 2048},
    {"TDD", "tdd", "QMV34TDR", 2048},
    {"XAD", "xad", "QMV34XAR", 2048},
    {"UD", "ud", "QMV34USR", 2048},
    {"MD", "md", "QMV34MOR", 2048},
    {"JD", "jd", "QMV34JOR", 2048},
    {"LD", "ld", "QMV34LIR", 2048},
    {"GD", "gd", "QMV34GAR", 2048},
    {"OD", "od", "QMV34ODR", 2048},
    {"", "", "", 0},
    {"", "", "", 0},
    {"SSD", "ssd", "QMV34SYS", 2048},
    {"GSD", "gsd", "QMV34GYS", 2048},
    {"SCD", "scd", "QMV34SCS", 2048},
};

const ClassRow &row(uint32_t Class) {
    return kClasses[Class < REGDC_CLASS_MAX ? Class : 15];
}

void notBuiltOnce(const char *name, bool &said) {
    if (!said) KOVA_NOT_BUILT(name);
    said = true;
}

} // namespace

#define WEAK KOVA_EXPORT __attribute__((weak))

WEAK const char *RegDC_ClassShortName(uint32_t Class) {
    return row(Class).Short;
}
WEAK const char *RegDC_ClassFileName(uint32_t Class) {
    return row(Class).File;
}
WEAK const char *RegDC_ClassSignature(uint32_t Class) {
    return row(Class).Signature;
}
WEAK uint32_t RegDC_ClassEntrySize(uint32_t Class) {
    return row(Class).EntrySize;
}
WEAK uint16_t *RegDC_EntryStanzaLength(void *IEntry) {
    // The header's StanzaLength: behind signature, key pointer, entry mutex, holder, condition, use count.
    return reinterpret_cast<uint16_t *>(static_cast<char *>(IEntry) + 146);
}

WEAK uint32_t RegDC_ValidKey(uint32_t, uint32_t, uint32_t NormalizeTheKey, const char *KeyToCheck,
                             char *KeyToUse) {
    static bool said = false;
    notBuiltOnce("RegDC_ValidKey", said);
    if (KeyToCheck == nullptr) return 0x1120001Au;
    size_t n = std::strlen(KeyToCheck);
    if (n > REGDC_KEY_MAX) return 0x11200019u;
    if (NormalizeTheKey && KeyToUse != nullptr && KeyToUse != KeyToCheck)
        std::memmove(KeyToUse, KeyToCheck, n + 1);
    return 0;
}

WEAK uint32_t RegDC_StartBrowseRun(uint32_t) {
    static bool said = false;
    notBuiltOnce("RegDC_StartBrowseRun", said);
    return 0;
}
WEAK uint32_t RegDC_NextBrowseRun(uint32_t, char *, void *) {
    return REGDC_WEND_BROWSE;
}
WEAK uint32_t RegDC_EndBrowseRun(uint32_t) {
    return 0;
}
