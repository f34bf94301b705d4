// Transaction definitions (class TD): bodies of the calls other modules make before this module is built.
#include "reg/tr/regtr.h"

KOVA_EXPORT uint32_t RegTR_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegTR_Introspect");
    return REGTR_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTR_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegTR_IEntryIntrospect");
    return REGTR_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegTR_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegTR_DumpCallBack");
    return REGTR_ENOT_BUILT;
}
