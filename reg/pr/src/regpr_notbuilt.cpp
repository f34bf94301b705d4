// Program definitions (class PD): bodies of the calls other modules make before this module is built.
#include "reg/pr/regpr.h"

KOVA_EXPORT uint32_t RegPR_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegPR_Introspect");
    return REGPR_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegPR_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegPR_IEntryIntrospect");
    return REGPR_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegPR_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegPR_DumpCallBack");
    return REGPR_ENOT_BUILT;
}
