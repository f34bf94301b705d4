// Terminal definitions (class WD): bodies of the calls other modules make before this module is built.
#include "reg/te/regte.h"
#include "sup/er/super.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegTE_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegTE_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegTE_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegTE_Introspect");
    return REGTE_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTE_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegTE_DumpCallBack");
    return REGTE_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTE_UseRun(const char *, RegDC_UseControl_t **use) {
    KOVA_NOT_BUILT("RegTE_UseRun");
    if (use != nullptr) *use = nullptr;
    return REGTE_ENOT_BUILT;
}
