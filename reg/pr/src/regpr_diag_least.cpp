// The class's self-check and dump callbacks until the class module's own checks are built: the store's walk
// of the class, no check of an entry's fields, and nothing added to an entry's dump record.
#include "reg/pr/regpr.h"

KOVA_EXPORT uint32_t RegPR_Introspect(int32_t Level) {
    KOVA_NOT_BUILT("RegPR_Introspect: the store's walk only");
    return RegDC_Restamp(73, RegDC_Introspect(REGDC_CLASS_PR, Level));
}

KOVA_EXPORT uint32_t RegPR_IEntryIntrospect(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("RegPR_IEntryIntrospect");
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegPR_DumpCallBack(const char *, void *, void *) {
    KOVA_NOT_BUILT("RegPR_DumpCallBack");
    return QMV_OK;
}
