// The terminal shell's caches of model ids and network names, and its dump of a terminal's areas, while the
// terminal shell is not built: nothing is registered, so terminal ids, model ids and network names are not
// checked for uniqueness yet, and no area is written. The autoinstall mode is read where it will be kept.
#include "ter/sh/tersh.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

#include <cerrno>
#include <cstdlib>

KOVA_EXPORT uint32_t TerSH_CacheNetName(const char *, const char *, char) {
    KOVA_NOT_BUILT("TerSH_CacheNetName");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_UnCacheNetName(const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_UnCacheNetName");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_CacheModelId(const char *, const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_CacheModelId");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_UnCacheModelId(const char *, const char *, const char *) {
    KOVA_NOT_BUILT("TerSH_UnCacheModelId");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_AutoinstallMode(void) {
    if (const char *text = std::getenv("KOVAAUTOINSTALLMODE"); text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        const unsigned long mode = std::strtoul(text, &end, 10);
        if (errno == 0 && *end == '\0' && mode <= 0xFFFFFFFFul) return uint32_t(mode);
    }
    const RegRE_IEntry *region = ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.RegionRecord.get() : nullptr;
    return region != nullptr ? region->AutoinstallMode : 0;
}

KOVA_EXPORT uint32_t TerSH_DumpTCTUA(const char *, void *) {
    KOVA_NOT_BUILT("TerSH_DumpTCTUA");
    return QMV_OK;
}

KOVA_EXPORT uint32_t TerSH_DumpLocale(const char *, void *) {
    KOVA_NOT_BUILT("TerSH_DumpLocale");
    return QMV_OK;
}
