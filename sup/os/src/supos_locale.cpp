// The process locale by the region's short locale names, LANG, and the native part of a client's locale name.
// The table keeps the short names the region has always used, in their order, each beside the glibc
// locales it stands for: first match wins both ways, so a short name finds its first row and a locale in
// force finds the first row of its language and territory.
#include "sup/os/supos_locale.h"

#include "inf/tr/inftr.h"
#include "platform/toolkit/ombrix.h"
#include "sup/er/super.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

struct Row {
    const char *shortName;
    const char *preferred; // the UTF-8 locale
    const char *older;     // the locale of the code set the name used to stand for, or null
};

#define KOVA_LOCALE_ROW(shortName, base, codeSet)                                                            \
    { shortName, base ".UTF-8", base "." codeSet }

constexpr Row kTable[] = {
    KOVA_LOCALE_ROW("En_US", "en_US", "ISO-8859-1"),           // 1
    KOVA_LOCALE_ROW("Zh_TW", "zh_TW", "BIG5"),                 // 2
    KOVA_LOCALE_ROW("zh_CN", "zh_CN", "GBK"),                  // 3
    KOVA_LOCALE_ROW("Ja_JP", "ja_JP", "EUC-JP"),               // 4: glibc has no Shift-JIS locale
    KOVA_LOCALE_ROW("De_DE", "de_DE", "ISO-8859-1"),           // 5
    KOVA_LOCALE_ROW("Fr_FR", "fr_FR", "ISO-8859-1"),           // 6
    KOVA_LOCALE_ROW("It_IT", "it_IT", "ISO-8859-1"),           // 7
    KOVA_LOCALE_ROW("ko_KR", "ko_KR", "EUC-KR"),               // 8
    KOVA_LOCALE_ROW("Es_ES", "es_ES", "ISO-8859-1"),           // 9: modern sort
    KOVA_LOCALE_ROW("Es_ES", "es_ES", "ISO-8859-1"),           // 10: traditional sort, which glibc lacks
    KOVA_LOCALE_ROW("Pt_BR", "pt_BR", "ISO-8859-1"),           // 11
    KOVA_LOCALE_ROW("Ar_AA", "ar_DZ", "ISO-8859-6"),           // 12: Algeria
    KOVA_LOCALE_ROW("Ar_AA", "ar_BH", "ISO-8859-6"),           // 13
    KOVA_LOCALE_ROW("Ar_AA", "ar_EG", "ISO-8859-6"),           // 14
    KOVA_LOCALE_ROW("Ar_AA", "ar_IQ", "ISO-8859-6"),           // 15
    KOVA_LOCALE_ROW("Ar_AA", "ar_JO", "ISO-8859-6"),           // 16
    KOVA_LOCALE_ROW("Ar_AA", "ar_KW", "ISO-8859-6"),           // 17
    KOVA_LOCALE_ROW("Ar_AA", "ar_LB", "ISO-8859-6"),           // 18
    KOVA_LOCALE_ROW("Ar_AA", "ar_LY", "ISO-8859-6"),           // 19
    KOVA_LOCALE_ROW("Ar_AA", "ar_MA", "ISO-8859-6"),           // 20
    KOVA_LOCALE_ROW("Ar_AA", "ar_OM", "ISO-8859-6"),           // 21
    KOVA_LOCALE_ROW("Ar_AA", "ar_QA", "ISO-8859-6"),           // 22
    KOVA_LOCALE_ROW("Ar_AA", "ar_SA", "ISO-8859-6"),           // 23
    KOVA_LOCALE_ROW("Ar_AA", "ar_SY", "ISO-8859-6"),           // 24
    KOVA_LOCALE_ROW("Ar_AA", "ar_TN", "ISO-8859-6"),           // 25
    KOVA_LOCALE_ROW("Ar_AA", "ar_AE", "ISO-8859-6"),           // 26
    KOVA_LOCALE_ROW("Ar_AA", "ar_YE", "ISO-8859-6"),           // 27
    KOVA_LOCALE_ROW("Iw_IL", "he_IL", "ISO-8859-8"),           // 28: glibc's Hebrew is he, not iw
    KOVA_LOCALE_ROW("en_US", "en_US", "ISO-8859-1"),           // 29: rows 1, 2, 4-7, 9-28 in lower case
    KOVA_LOCALE_ROW("zh_TW", "zh_TW", "BIG5"),                 // 30
    KOVA_LOCALE_ROW("ja_JP", "ja_JP", "EUC-JP"),               // 31
    KOVA_LOCALE_ROW("de_DE", "de_DE", "ISO-8859-1"),           // 32
    KOVA_LOCALE_ROW("fr_FR", "fr_FR", "ISO-8859-1"),           // 33
    KOVA_LOCALE_ROW("it_IT", "it_IT", "ISO-8859-1"),           // 34
    KOVA_LOCALE_ROW("es_ES", "es_ES", "ISO-8859-1"),           // 35
    KOVA_LOCALE_ROW("es_ES", "es_ES", "ISO-8859-1"),           // 36
    KOVA_LOCALE_ROW("pt_BR", "pt_BR", "ISO-8859-1"),           // 37
    KOVA_LOCALE_ROW("ar_AA", "ar_DZ", "ISO-8859-6"),           // 38
    KOVA_LOCALE_ROW("ar_AA", "ar_BH", "ISO-8859-6"),           // 39
    KOVA_LOCALE_ROW("ar_AA", "ar_EG", "ISO-8859-6"),           // 40
    KOVA_LOCALE_ROW("ar_AA", "ar_IQ", "ISO-8859-6"),           // 41
    KOVA_LOCALE_ROW("ar_AA", "ar_JO", "ISO-8859-6"),           // 42
    KOVA_LOCALE_ROW("ar_AA", "ar_KW", "ISO-8859-6"),           // 43
    KOVA_LOCALE_ROW("ar_AA", "ar_LB", "ISO-8859-6"),           // 44
    KOVA_LOCALE_ROW("ar_AA", "ar_LY", "ISO-8859-6"),           // 45
    KOVA_LOCALE_ROW("ar_AA", "ar_MA", "ISO-8859-6"),           // 46
    KOVA_LOCALE_ROW("ar_AA", "ar_OM", "ISO-8859-6"),           // 47
    KOVA_LOCALE_ROW("ar_AA", "ar_QA", "ISO-8859-6"),           // 48
    KOVA_LOCALE_ROW("ar_AA", "ar_SA", "ISO-8859-6"),           // 49
    KOVA_LOCALE_ROW("ar_AA", "ar_SY", "ISO-8859-6"),           // 50
    KOVA_LOCALE_ROW("ar_AA", "ar_TN", "ISO-8859-6"),           // 51
    KOVA_LOCALE_ROW("ar_AA", "ar_AE", "ISO-8859-6"),           // 52
    KOVA_LOCALE_ROW("ar_AA", "ar_YE", "ISO-8859-6"),           // 53
    KOVA_LOCALE_ROW("iw_IL", "he_IL", "ISO-8859-8"),           // 54
    KOVA_LOCALE_ROW("en_US.ISO8859-1", "en_US", "ISO-8859-1"), // 55
    KOVA_LOCALE_ROW("En_US.ASCII", "en_US", "ISO-8859-1"),     // 56
    KOVA_LOCALE_ROW("En_US", "en_US", "ISO-8859-1"),           // 57: rows 57-64 stood for code page 850
    KOVA_LOCALE_ROW("De_DE", "de_DE", "ISO-8859-1"),           // 58
    KOVA_LOCALE_ROW("En_GB", "en_GB", "ISO-8859-1"),           // 59
    KOVA_LOCALE_ROW("Fr_FR", "fr_FR", "ISO-8859-1"),           // 60
    KOVA_LOCALE_ROW("It_IT", "it_IT", "ISO-8859-1"),           // 61
    KOVA_LOCALE_ROW("Es_ES", "es_ES", "ISO-8859-1"),           // 62
    KOVA_LOCALE_ROW("Es_ES", "es_ES", "ISO-8859-1"),           // 63
    KOVA_LOCALE_ROW("Pt_BR", "pt_BR", "ISO-8859-1"),           // 64
    {"C", "C", nullptr},                                       // 65
};
static_assert(sizeof kTable / sizeof kTable[0] == 65, "the locale table has 65 rows");

#undef KOVA_LOCALE_ROW

// The short name the unknown locales get.
constexpr const char *kDefaultShortName = "En_US";

const Row *rowOfShortName(const char *name) {
    for (const Row &row : kTable)
        if (std::strcmp(row.shortName, name) == 0) return &row;
    return nullptr;
}

// Language and territory of a glibc locale name: what comes before its code set or modifier.
size_t baseLength(const char *name) {
    return std::strcspn(name, ".@");
}

// The short name of the first row whose locales have the language and territory of the name in force.
const char *shortNameOf(const char *inForce) {
    const size_t length = baseLength(inForce);
    for (const Row &row : kTable)
        if (baseLength(row.preferred) == length && std::strncmp(row.preferred, inForce, length) == 0)
            return row.shortName;
    return kDefaultShortName;
}

// The row a LANG value names, the two Chinese code-page values included.
const Row *rowOfLang(const char *lang) {
    if (std::strcmp(lang, "ZHTW950") == 0) return rowOfShortName("Zh_TW");
    if (std::strcmp(lang, "ZHCN936") == 0) return rowOfShortName("zh_CN");
    return rowOfShortName(lang);
}

// The glibc category of a region category, or -1.
int systemCategory(int32_t category) {
    switch (category) {
    case SUPOS_LC_ALL:
        return LC_ALL;
    case SUPOS_LC_COLLATE:
        return LC_COLLATE;
    case SUPOS_LC_CTYPE:
        return LC_CTYPE;
    case SUPOS_LC_MONETARY:
        return LC_MONETARY;
    case SUPOS_LC_NUMERIC:
        return LC_NUMERIC;
    case SUPOS_LC_TIME:
        return LC_TIME;
    default:
        return -1;
    }
}

// Sets the first of the row's locales that this machine has; "C" is always there.
const char *setRowLocale(int category, const Row &row) {
    const char *candidates[] = {row.preferred, row.older, "C"};
    for (const char *candidate : candidates)
        if (candidate != nullptr)
            if (const char *set = drav_setlocale(category, candidate)) return set;
    return nullptr;
}

} // namespace

KOVA_EXPORT const char *SupOS_SetLocale(int32_t category, const char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%d, %s)", category, name ? name : "(null)");
    const char *lang = std::getenv("LANG");
    const int systemCat = systemCategory(category);
    const char *set = nullptr;
    if (lang != nullptr && systemCat >= 0) {
        const bool chinese = std::strcmp(lang, "ZHTW950") == 0 || std::strcmp(lang, "ZHCN936") == 0;
        const Row *row = nullptr;
        if (chinese || (name != nullptr && name[0] == 0)) {
            set = drav_setlocale(systemCat, "");
            // LANG holds the region's short names, which glibc cannot read.
            if (set == nullptr && (row = rowOfLang(lang)) != nullptr) set = setRowLocale(systemCat, *row);
        } else if (name == nullptr) {
            set = drav_setlocale(systemCat, nullptr);
        } else if ((row = rowOfShortName(name)) != nullptr) {
            set = setRowLocale(systemCat, *row);
        } else {
            set = drav_setlocale(systemCat, name);
        }
    }
    const char *result = set != nullptr ? shortNameOf(set) : nullptr;
    INFTR_EXIT_VOID();
    return result;
}

KOVA_EXPORT void SupOS_SetLang(const char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", name ? name : "(null)");
    if (name == nullptr) INFTR_RETURN_VOID();
    if (std::strcmp(name, "En_GB") == 0)
        name = "En_US";
    else if (std::strcmp(name, "en_GB") == 0)
        name = "en_US";
    // setenv copies the value: no buffer of ours stays in the environment.
    if (setenv("LANG", name, 1) != 0)
        SupER_ServiceLog("SupOS_SetLang: LANG=%s not set (errno %d)\n", name, errno);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT size_t SupOS_NativeLocaleLength(const char *locale) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", locale ? locale : "(null)");
    const size_t length = locale != nullptr ? std::strcspn(locale, " \t") : 0;
    INFTR_EXIT_VALUE(length, 0);
    return length;
}

KOVA_EXPORT char *SupOS_NativeLocale(char *out, const char *locale) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%p, %s)", static_cast<void *>(out), locale ? locale : "(null)");
    char *result = nullptr;
    if (out != nullptr && locale != nullptr && locale[0] != 0) {
        const size_t length = SupOS_NativeLocaleLength(locale);
        std::memcpy(out, locale, length);
        out[length] = 0;
        result = out;
    }
    INFTR_EXIT_VOID();
    return result;
}
