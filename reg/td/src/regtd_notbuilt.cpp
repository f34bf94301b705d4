// Transient-data queue definitions (class TDD): bodies of the calls other modules make before this module is
// built.
#include "reg/td/regtd.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegTD_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegTD_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegTD_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegTD_Introspect");
    return REGTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTD_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegTD_IEntryIntrospect");
    return REGTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTD_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegTD_DumpCallBack");
    return REGTD_ENOT_BUILT;
}
