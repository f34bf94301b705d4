// Short code-page names ("037", "8859-1", "EUCJP", "UTF8", ...) as callers write them, and the code-set
// names the converters open them by.
#include "sup/os/supos_icnv.h"

#include "inf/tr/inftr.h"
#include "sup/er/super.h"

#include <cstring>

namespace {

struct ShortName {
    const char *Short, *Name;
};

// Short names that are not digits, or whose code-set name does not follow "Xelm-" and the digits.
constexpr ShortName kNamed[] = {
    {"8859-1", "ISO8859-1"}, {"8859-2", "ISO8859-2"}, {"8859-5", "ISO8859-5"}, {"8859-6", "ISO8859-6"},
    {"8859-7", "ISO8859-7"}, {"8859-8", "ISO8859-8"}, {"8859-9", "ISO8859-9"}, {"8859-15", "Xelm-924"},
    {"EUCJP", "Xelm-eucJP"}, {"EUCKR", "Xelm-eucKR"}, {"EUCTW", "Xelm-eucTW"}, {"EUCCN", "Xelm-eucCN"},
    {"GB18030", "GB18030"},  {"UTF8", "UTF-8"},       {"UCS2", "UCS-2"},
};

// Digit names: each gives "Xelm-" followed by the same digits.
constexpr const char *kDigits[] = {
    "037",  "850",  "819",  "437",  "930",  "931",  "932",  "939",  "942",  "943",  "934",  "944",  "933",
    "938",  "948",  "937",  "946",  "1381", "935",  "1046", "864",  "1089", "420",  "855",  "915",  "1025",
    "869",  "813",  "875",  "856",  "916",  "424",  "273",  "277",  "278",  "280",  "284",  "285",  "297",
    "500",  "871",  "852",  "912",  "870",  "857",  "920",  "1026", "858",  "921",  "922",  "923",  "924",
    "954",  "964",  "970",  "1047", "1112", "1122", "1140", "1141", "1142", "1143", "1144", "1145", "1146",
    "1147", "1148", "1149", "1250", "1251", "1252", "1253", "1254", "1255", "1256", "1257", "1258", "1363",
    "1383", "1386", "5346", "5347", "5348", "5349", "5350", "5351", "5352", "5353", "5354",
};

constexpr size_t kNameRoom = 32;

} // namespace

void SupOS_GetCodePage(const char *shortName, char *name) {
    INFTR_ENTRY(KOVA_COMP_SUPOS, "(%s)", shortName ? shortName : "(null)");
    const char *in = shortName ? shortName : "";
    for (const char *digits : kDigits) {
        if (std::strcmp(in, digits) == 0) {
            std::strcpy(name, "Xelm-");
            std::strcat(name, digits);
            INFTR_RETURN_VOID();
        }
    }
    for (const ShortName &row : kNamed) {
        if (std::strcmp(in, row.Short) == 0) {
            std::strcpy(name, row.Name);
            INFTR_RETURN_VOID();
        }
    }
    std::strncpy(name, in, kNameRoom); // as it stands; not terminated when it fills the room
    INFTR_EXIT_VOID();
}
