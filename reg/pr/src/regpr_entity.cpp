// Whether a program definition's file exists: the entity search of its type (program, map set under the
// locale's directory, table), a program's name resolved first as program control resolves it. A name without
// an extension is tried once more as a shared object, the form a program file takes on this platform.
#include "reg/pr/regpr.h"

#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "sup/er/super.h"
#include "sup/os/supos_locale.h"
#include "sup/pr/suppr_entity.h"

#include <cstring>

namespace {

constexpr uint16_t COMPONENT = 73;
constexpr uint32_t MSN_ENTITY = 7304;
constexpr size_t LOCALE_MAX = 32;

// The locale part of a map set's directory: the locale in force, the British names read as American.
void mapLocale(char (&locale)[LOCALE_MAX + 1]) {
    locale[0] = '\0';
    const char *now = SupOS_SetLocale(SUPOS_LC_CTYPE, nullptr);
    if (now == nullptr) return;
    if (std::strcmp(now, "En_GB") == 0)
        now = "En_US";
    else if (std::strcmp(now, "en_GB") == 0)
        now = "en_US";
    std::strncpy(locale, now, LOCALE_MAX);
    locale[LOCALE_MAX] = '\0';
}

bool hasExtension(const char *name) {
    const char *slash = std::strrchr(name, '/');
    return std::strchr(slash == nullptr ? name : slash + 1, '.') != nullptr;
}

} // namespace

KOVA_EXPORT int32_t RegPR_IsRealEntity(const void *IEntry) {
    INFTR_ENTRY(COMPONENT, "(%x)", unsigned(reinterpret_cast<uintptr_t>(IEntry)));
    const auto &e = *static_cast<const RegPR_IEntry *>(IEntry);
    uint32_t type = 0;
    char locale[LOCALE_MAX + 1] = "";
    switch (e.ProgType) {
    case REGPR_PROGTYPE_TABLE:
        type = SUPPR_ENTITY_TABLE;
        break;
    case REGPR_PROGTYPE_PROGRAM:
        type = SUPPR_ENTITY_PROGRAM;
        break;
    case REGPR_PROGTYPE_MAP:
        type = SUPPR_ENTITY_MAPSET;
        mapLocale(locale);
        break;
    default:
        SUPER_ABEND_TASK("e.ProgType is a program type", COMPONENT, MSN_ENTITY, "Unexpected Entity Type [%d]",
                         int(e.ProgType));
        INFTR_RETURN_RC(0);
    }
    // Room for the resolved path and the extension of the second search.
    char name[SUPPR_ENTITY_PATH_SIZE + 4];
    std::memcpy(name, e.PathName, sizeof e.PathName);
    name[sizeof e.PathName - 1] = '\0';
    if (type == SUPPR_ENTITY_PROGRAM) PinCA_GetProgPath(name);
    char found[SUPPR_ENTITY_PATH_SIZE];
    if (SupPR_SearchForEntity(name, type, locale, found) == 0) INFTR_RETURN_RC(1);
    if (name[0] == '\0' || hasExtension(name)) INFTR_RETURN_RC(0);
    std::strcat(name, ".so");
    INFTR_RETURN_RC(SupPR_SearchForEntity(name, type, locale, found) == 0 ? 1 : 0);
}
