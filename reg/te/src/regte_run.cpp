// The run-time access members of the terminal definitions class module: the store's operations for class WD,
// re-stamped with component 76; the two that pass by models.
#include "reg/te/regte.h"

#include "sup/er/super.h"

#include <cstring>

const RegDC_Front RegTE_Front = REGDC_FRONT(RegTE, 76, REGDC_CLASS_TE, 1);

REGDC_DEFINE_FRONTS(RegTE, RegTE_Front)

KOVA_EXPORT uint32_t RegTE_Introspect(int32_t Level) {
    return RegDC_FrontIntrospect(RegTE_Front.Component, REGDC_CLASS_TE, "RegTE_Introspect", Level);
}

namespace {

// A model has no network name.
bool isModel(const void *IEntry) {
    return static_cast<const RegTE_IEntry *>(IEntry)->NetName[0] == '\0';
}

} // namespace

KOVA_EXPORT uint32_t RegTE_GetNoModelRun(const char *Key, void *IEntry) {
    const uint32_t rc = RegTE_GetRun(Key, IEntry);
    return rc == QMV_OK && isModel(IEntry) ? uint32_t(REGTE_WENTRY_NOTFOUND) : rc;
}

KOVA_EXPORT uint32_t RegTE_NextBrowseNoModelRun(char *Key, void *IEntry) {
    const uint32_t rc = RegTE_NextBrowseRun(Key, IEntry);
    return rc == QMV_OK && isModel(IEntry) ? uint32_t(REGTE_WENTRY_NOTFOUND) : rc;
}

KOVA_EXPORT void RegTE_GetNetnameIEntryKey(const char *Key, void *IEntry, void *RequestHandle,
                                           int32_t *CarryOn) {
    auto *request = static_cast<RegTE_NetnameRequest *>(RequestHandle);
    const auto *e = static_cast<const RegTE_IEntry *>(IEntry);
    if (std::strncmp(request->Netname, e->NetName, 8) != 0) {
        *CarryOn = 1;
        return;
    }
    request->Found = 1;
    std::strncpy(request->TermId, Key, 4);
    request->TermId[4] = '\0';
    *CarryOn = 0;
}
