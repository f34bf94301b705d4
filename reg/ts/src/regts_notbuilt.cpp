// Temporary-storage queue definitions (class TSD): bodies of the calls other modules make before this module
// is built.
#include "reg/ts/regts.h"

// Nothing to install yet: region start goes on without the class's definitions.
KOVA_EXPORT uint32_t RegTS_Install(int32_t, void *) {
    KOVA_NOT_BUILT("RegTS_Install");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegTS_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegTS_Introspect");
    return REGTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTS_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegTS_IEntryIntrospect");
    return REGTS_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTS_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegTS_DumpCallBack");
    return REGTS_ENOT_BUILT;
}
