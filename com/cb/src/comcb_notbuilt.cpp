// Object request support: the class callbacks of the object definitions while the object cache is not
// built. A definition is checked on its own (no duplicate can be found without the cache), and the insert,
// which would add it to the cache, only stamps its install time.
#include "com/cb/comcb.h"

#include "reg/od/regod.h"
#include "sup/er/super.h"

#include <ctime>

KOVA_EXPORT uint32_t ComCB_RegValidInsert(const char *, void *IEntry) {
    KOVA_NOT_BUILT("ComCB_RegValidInsert: no object cache, so no duplicate check");
    const auto *e = static_cast<const RegOD_IEntry *>(IEntry);
    const bool java = e->ImplementationLanguage == REGOD_LANGUAGE_JAVA;
    if ((e->Module[0] == '\0' && java) || e->Interface[0] == '\0' || e->OrbAdapterDllName[0] == '\0')
        return COMCB_EINCOMPLETE;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComCB_RegInsert(const char *, void *IEntry) {
    KOVA_NOT_BUILT("ComCB_RegInsert: no object cache");
    auto *e = static_cast<RegOD_IEntry *>(IEntry);
    e->InsertTime = uint32_t(std::time(nullptr));
    e->AddCount = 0;
    return QMV_OK;
}

KOVA_EXPORT uint32_t ComCB_RegValidDelete(const char *, void *IEntry) {
    return static_cast<const RegOD_IEntry *>(IEntry)->AddCount != 0 ? COMCB_WMODULE_IN_USE : QMV_OK;
}

KOVA_EXPORT uint32_t ComCB_RegDelete(const char *, void *) {
    KOVA_NOT_BUILT("ComCB_RegDelete: no object cache");
    return QMV_OK;
}
