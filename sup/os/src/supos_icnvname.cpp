// Code-set names: the table of {name, code page} rows that names the region's code sets, searched from the
// first row in both directions (so a code page listed twice is named by its first row), and the name of the
// machine's own code set, taken from the locale's character set since Linux has no OEM code page.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

struct NameRow {
    const char *Name;
    int32_t CodePage;
};

// The last row, with an empty name and code page 0, matches neither way.
constexpr NameRow kNames[] = {
    {"Xelm-037", 37},    {"ISO8859-1", 819},   {"Xelm-850", 850},
    {"Xelm-819", 819},   {"Xelm-437", 437},    {"Xelm-930", 930},
    {"Xelm-931", 931},   {"Xelm-939", 939},    {"Xelm-932", 932},
    {"Xelm-eucJP", 954}, {"Xelm-942", 942},    {"Xelm-943", 943},
    {"Xelm-eucKR", 970}, {"Xelm-934", 934},    {"Xelm-944", 944},
    {"Xelm-949", 949},   {"Xelm-933", 933},    {"Xelm-eucTW", 964},
    {"Xelm-950", 950},   {"big5", 950},        {"Xelm-938", 938},
    {"Xelm-948", 948},   {"Xelm-937", 937},    {"Xelm-946", 946},
    {"Xelm-1381", 1381}, {"Xelm-935", 935},    {"Xelm-eucCN", 1383},
    {"GB18030", 1381},   {"Xelm-1046", 1046},  {"Xelm-864", 864},
    {"ISO8859-6", 1089}, {"Xelm-1089", 1089},  {"Xelm-420", 420},
    {"Xelm-855", 855},   {"Xelm-866", 866},    {"ISO8859-5", 915},
    {"Xelm-915", 915},   {"Xelm-1025", 1025},  {"Xelm-869", 869},
    {"ISO8859-7", 813},  {"Xelm-813", 813},    {"Xelm-875", 874},
    {"Xelm-856", 856},   {"ISO8859-8", 916},   {"Xelm-916", 916},
    {"Xelm-424", 424},   {"Xelm-273", 273},    {"Xelm-277", 277},
    {"Xelm-278", 278},   {"Xelm-280", 280},    {"Xelm-284", 284},
    {"Xelm-285", 285},   {"Xelm-297", 297},    {"Xelm-500", 500},
    {"Xelm-860", 860},   {"Xelm-871", 871},    {"Xelm-852", 852},
    {"ISO8859-2", 912},  {"Xelm-912", 912},    {"Xelm-870", 870},
    {"Xelm-857", 857},   {"ISO8859-9", 920},   {"Xelm-920", 920},
    {"Xelm-1026", 1026}, {"Xelm-858", 858},    {"Xelm-921", 921},
    {"Xelm-922", 922},   {"Xelm-923", 923},    {"Xelm-924", 924},
    {"Xelm-954", 954},   {"Xelm-964", 964},    {"Xelm-970", 970},
    {"Xelm-1047", 1047}, {"Xelm-1112", 1112},  {"Xelm-1122", 1122},
    {"Xelm-1140", 1140}, {"Xelm-1141", 1141},  {"Xelm-1142", 1142},
    {"Xelm-1143", 1143}, {"Xelm-1144", 1144},  {"Xelm-1145", 1145},
    {"Xelm-1146", 1146}, {"Xelm-1147", 1147},  {"Xelm-1148", 1148},
    {"Xelm-1149", 1149}, {"Xelm-1250", 1250},  {"Xelm-1251", 1251},
    {"Xelm-1252", 1252}, {"Xelm-1253", 1253},  {"Xelm-1254", 1254},
    {"Xelm-1255", 1255}, {"Xelm-1256", 1256},  {"Xelm-1257", 1257},
    {"Xelm-1258", 1258}, {"Xelm-1363", 1363},  {"Xelm-1383", 1383},
    {"Xelm-1386", 1386}, {"Xelm-5346", 5346},  {"Xelm-5347", 5347},
    {"Xelm-5348", 5348}, {"Xelm-5349", 5349},  {"Xelm-5350", 5350},
    {"Xelm-5351", 5351}, {"Xelm-5352", 5352},  {"Xelm-5353", 5353},
    {"Xelm-5354", 5354}, {"ISO8859-2", 25488}, {"ISO8859-9", 25491},
    {"UTF-8", 1208},     {"UCS-2", 13488},     {"", 0},
};
static_assert(sizeof kNames / sizeof kNames[0] == 111);
constexpr size_t kNameRows = sizeof kNames / sizeof kNames[0] - 1;

struct CharsetRow {
    const char *Charset; // upper case, without '-' and '_'
    int32_t CodePage;
};
constexpr CharsetRow kCharsets[] = {
    {"UTF8", 1208},   {"ISO88591", 819}, {"CP850", 850}, {"IBM850", 850},       {"GBK", 1381},
    {"GB2312", 1381}, {"EUCJP", 954},    {"EUCKR", 970}, {"BIG5", 950},         {"ASCII", 850},
    {"USASCII", 850}, {"C", 850},        {"POSIX", 850}, {"ANSIX3.41968", 850},
};

// 1 when the byte 0x80 is the euro sign in locale: a code page 850 machine whose locale has the euro.
bool euroAt0x80(locale_t locale) {
    const locale_t previous = uselocale(locale);
    wchar_t wide = 0;
    std::mbstate_t state{};
    const size_t n = std::mbrtowc(&wide, "\x80", 1, &state);
    uselocale(previous);
    return n == 1 && wide == 0x20AC;
}

} // namespace

int32_t SupOS_IcnvNameToCCSID(const char *name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < kNameRows; ++i)
        if (std::strcmp(kNames[i].Name, name) == 0) return kNames[i].CodePage;
    return -1;
}

const char *SupOS_IcnvCCSIDToName(int32_t codePage) {
    for (size_t i = 0; i < kNameRows; ++i)
        if (kNames[i].CodePage == codePage) return kNames[i].Name;
    return nullptr;
}

int32_t SupOS_CodePageOfCharset(const char *charset) {
    std::string key;
    for (const char *c = charset ? charset : ""; *c != '\0'; ++c)
        if (*c != '-' && *c != '_') key += char(std::toupper(static_cast<unsigned char>(*c)));
    for (const CharsetRow &row : kCharsets)
        if (key == row.Charset) return row.CodePage;
    return 0;
}

namespace {

// What the answer depends on: the locale's variables and the code-page overrides, found in one walk over the
// environment (a getenv of each walks it six times, and routing asks for every message). The region's own
// variables all begin "KOVA_": only the two overrides among them are compared whole.
void langInfoKey(std::string &key) {
    static constexpr std::string_view names[] = {"LC_ALL",  "LC_CTYPE",   "LANG",
                                                 "LOCPATH", "KOVA_OEMCP", "KOVA_USE_OEMCP"};
    const char *values[std::size(names)] = {};
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const char *entry = *e;
        size_t first = 0, last = 0; // the names the entry may be
        if (entry[0] == 'L' && (entry[1] == 'C' || entry[1] == 'A' || entry[1] == 'O')) {
            last = 4;
        } else if (entry[0] == 'K' && entry[1] == 'O' && entry[2] == 'V' && entry[3] == 'A' &&
                   entry[4] == '_' && (entry[5] == 'O' || entry[5] == 'U')) {
            first = 4;
            last = 6;
        }
        for (size_t i = first; i < last; ++i)
            if (values[i] == nullptr && std::strncmp(entry, names[i].data(), names[i].size()) == 0 &&
                entry[names[i].size()] == '=') {
                values[i] = entry + names[i].size() + 1;
                break;
            }
    }
    key.clear();
    for (const char *value : values) {
        key += value != nullptr ? value : "\x01";
        key += '\0';
    }
}

// A thread's last key and its answer, reached through one look-up of the thread's storage.
struct LangInfoMemo {
    std::string Key, Scratch;
    const char *Answer = nullptr;
};
thread_local LangInfoMemo langInfoMemo;

const char *langInfoOfEnvironment() {
    // The process's locale is left alone: the environment's locale is read through a locale object of our
    // own.
    locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (locale == locale_t(0)) locale = newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    int32_t codePage = locale == locale_t(0) ? 850 : SupOS_CodePageOfCharset(nl_langinfo_l(CODESET, locale));
    if (const char *forced = std::getenv("KOVA_OEMCP"); forced != nullptr && *forced != '\0') {
        char *end = nullptr;
        const long value = std::strtol(forced, &end, 10);
        if (*end == '\0' && value > 0 && value < 65535) codePage = int32_t(value);
    }
    if (codePage == 936) codePage = 1381;
    if (codePage == 850 && std::getenv("KOVA_USE_OEMCP") == nullptr && locale != locale_t(0) &&
        euroAt0x80(locale))
        codePage = 858;
    if (locale != locale_t(0)) freelocale(locale);
    const char *name = SupOS_IcnvCCSIDToName(codePage);
    return name != nullptr ? name : "Xelm-850";
}

} // namespace

const char *SupOS_LangInfo(void) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "()");
    // Loading the environment's locale reads its files each time: routing asks for every message, so the
    // answer is kept until the environment it came from changes.
    LangInfoMemo &m = langInfoMemo;
    langInfoKey(m.Scratch);
    if (m.Answer == nullptr || m.Scratch != m.Key) {
        m.Answer = langInfoOfEnvironment();
        std::swap(m.Key, m.Scratch);
    }
    INFTR_EXIT_VALUE(m.Answer, 0);
    return m.Answer;
}
