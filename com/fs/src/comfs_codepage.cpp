// The code pages regions announce to each other: a short code ("850") for each code-set name the converters
// know ("Xelm-850"), and which are EBCDIC. The rows are searched from the first and the first match wins: the
// table repeats short codes and names, so its order is part of it.
#include "com/fs/comfs.h"

#include <cstring>

namespace {

struct Row {
    const char *ShortCode;
    const char *CodePage;
    int32_t Kind; // 0 not EBCDIC, 1 EBCDIC, 2 a Unicode form
};

// The last row names code page 950 as the converters name it for a Big5 region ("Xelm-950"; the rows before
// say "big5"), so that such a region has a short code to announce; last, so no other lookup changes.
const Row kTable[] = {
    {"037", "Xelm-037", 1},     {"8859-1", "ISO8859-1", 0}, {"819", "ISO8859-1", 0},
    {"8859-1", "Xelm-819", 0},  {"850", "Xelm-850", 0},     {"437", "Xelm-437", 0},
    {"930", "Xelm-930", 1},     {"931", "Xelm-931", 1},     {"939", "Xelm-939", 1},
    {"932", "Xelm-932", 0},     {"EUCJP", "Xelm-eucJP", 0}, {"942", "Xelm-942", 0},
    {"943", "Xelm-943", 0},     {"EUCKR", "Xelm-eucKR", 0}, {"934", "Xelm-934", 0},
    {"944", "Xelm-944", 0},     {"949", "Xelm-949", 0},     {"933", "Xelm-933", 1},
    {"BIG5", "big5", 0},        {"EUCTW", "Xelm-eucTW", 0}, {"BIG-5", "big5", 0},
    {"950", "big5", 0},         {"938", "Xelm-938", 0},     {"948", "Xelm-948", 0},
    {"937", "Xelm-937", 1},     {"946", "Xelm-946", 0},     {"1381", "Xelm-1381", 0},
    {"EUCCN", "Xelm-eucCN", 0}, {"GB18030", "GB18030", 0},  {"935", "Xelm-935", 1},
    {"8859-6", "ISO8859-6", 0}, {"1089", "ISO8859-6", 0},   {"8859-6", "Xelm-1089", 0},
    {"1046", "Xelm-1046", 0},   {"864", "Xelm-864", 0},     {"420", "Xelm-420", 1},
    {"8859-5", "ISO8859-5", 0}, {"915", "ISO8859-5", 0},    {"8859-5", "Xelm-915", 0},
    {"855", "Xelm-855", 0},     {"866", "Xelm-866", 0},     {"1025", "Xelm-1025", 1},
    {"8859-7", "ISO8859-7", 0}, {"813", "ISO8859-7", 0},    {"8859-7", "Xelm-813", 0},
    {"869", "Xelm-869", 0},     {"875", "Xelm-875", 1},     {"8859-8", "ISO8859-8", 0},
    {"916", "ISO8859-8", 0},    {"8859-8", "Xelm-916", 0},  {"856", "Xelm-856", 0},
    {"424", "Xelm-424", 1},     {"273", "Xelm-273", 1},     {"277", "Xelm-277", 1},
    {"278", "Xelm-278", 1},     {"280", "Xelm-280", 1},     {"284", "Xelm-284", 1},
    {"285", "Xelm-285", 1},     {"297", "Xelm-297", 1},     {"500", "Xelm-500", 1},
    {"871", "Xelm-871", 1},     {"8859-2", "ISO8859-2", 0}, {"912", "ISO8859-2", 0},
    {"8859-2", "Xelm-912", 0},  {"852", "Xelm-852", 0},     {"870", "Xelm-870", 1},
    {"8859-9", "ISO8859-9", 0}, {"920", "ISO8859-9", 0},    {"8859-9", "Xelm-920", 0},
    {"857", "Xelm-857", 0},     {"1026", "Xelm-1026", 1},   {"297", "Xelm-297", 1},
    {"500", "Xelm-500", 1},     {"852", "Xelm-852", 0},     {"857", "Xelm-857", 0},
    {"858", "Xelm-858", 0},     {"870", "Xelm-870", 1},     {"871", "Xelm-871", 1},
    {"912", "Xelm-912", 0},     {"920", "Xelm-920", 0},     {"921", "Xelm-921", 0},
    {"922", "Xelm-922", 0},     {"923", "Xelm-923", 0},     {"924", "Xelm-924", 1},
    {"933", "Xelm-933", 1},     {"954", "Xelm-954", 0},     {"964", "Xelm-964", 0},
    {"970", "Xelm-970", 0},     {"1026", "Xelm-1026", 1},   {"1047", "Xelm-1047", 1},
    {"1112", "Xelm-1112", 1},   {"1122", "Xelm-1122", 1},   {"1140", "Xelm-1140", 1},
    {"1141", "Xelm-1141", 1},   {"1142", "Xelm-1142", 1},   {"1143", "Xelm-1143", 1},
    {"1144", "Xelm-1144", 1},   {"1145", "Xelm-1145", 1},   {"1146", "Xelm-1146", 1},
    {"1147", "Xelm-1147", 1},   {"1148", "Xelm-1148", 1},   {"1149", "Xelm-1149", 1},
    {"1250", "Xelm-1250", 0},   {"1251", "Xelm-1251", 0},   {"1252", "Xelm-1252", 0},
    {"1253", "Xelm-1253", 0},   {"1254", "Xelm-1254", 0},   {"1255", "Xelm-1255", 0},
    {"1256", "Xelm-1256", 0},   {"1257", "Xelm-1257", 0},   {"1258", "Xelm-1258", 0},
    {"1363", "Xelm-1363", 0},   {"1383", "Xelm-1383", 0},   {"1386", "Xelm-1386", 0},
    {"5346", "Xelm-5346", 0},   {"5347", "Xelm-5347", 0},   {"5348", "Xelm-5348", 0},
    {"5349", "Xelm-5349", 0},   {"5350", "Xelm-5350", 0},   {"5351", "Xelm-5351", 0},
    {"5352", "Xelm-5352", 0},   {"5353", "Xelm-5353", 0},   {"5354", "Xelm-5354", 0},
    {"8859-2", "ISO8859-2", 0}, {"8859-9", "ISO8859-9", 0}, {"923", "ISO8859-15", 0},
    {"UTF-8", "UTF-8", 2},      {"UCS-2", "UCS-2", 2},      {"850", "Xelm-850", 0},
    {"950", "Xelm-950", 0},
};

// The last key a thread looked up in one column and the row it found (null: none): a task ships its region's
// code page with every request, and a walk to a row near the end is over a hundred compares.
struct Memo {
    char Key[24];
    const Row *Found;
    bool Known;
};

const Row *lookUp(const char *Row::*column, Memo &memo, const char *key) {
    if (memo.Known && std::strcmp(memo.Key, key) == 0) return memo.Found;
    const Row *found = nullptr;
    for (const Row &r : kTable)
        if (std::strcmp(r.*column, key) == 0) {
            found = &r;
            break;
        }
    if (std::strlen(key) < sizeof memo.Key) {
        std::strcpy(memo.Key, key);
        memo.Found = found;
        memo.Known = true;
    }
    return found;
}

const Row *byName(const char *codePage) {
    if (codePage == nullptr || codePage[0] == '\0') return nullptr;
    thread_local Memo memo{};
    return lookUp(&Row::CodePage, memo, codePage);
}

} // namespace

KOVA_EXPORT int32_t ComFS_ShortCodeToCodePage(const char *ShortCode, char *CodePage) {
    CodePage[0] = '\0';
    if (ShortCode == nullptr) return 0;
    thread_local Memo memo{};
    const Row *r = lookUp(&Row::ShortCode, memo, ShortCode);
    if (r == nullptr) return 0;
    std::strcpy(CodePage, r->CodePage);
    return 1;
}

KOVA_EXPORT int32_t ComFS_CodePageToShortCode(const char *CodePage, char *ShortCode) {
    const Row *r = byName(CodePage);
    std::strcpy(ShortCode, r != nullptr ? r->ShortCode : "");
    return r != nullptr ? 1 : 0;
}

KOVA_EXPORT int32_t ComFS_IsCodePageEBCDIC(const char *CodePage) {
    const Row *r = byName(CodePage);
    return r != nullptr && r->Kind == 1 ? 1 : 0;
}
