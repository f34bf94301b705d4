// Region definition: bodies of the calls other modules make before the region record is an entry of the
// definition store.
#include "reg/re/regre.h"

KOVA_EXPORT uint32_t RegRE_Introspect(int32_t) {
    KOVA_NOT_BUILT("RegRE_Introspect");
    return REGRE_ENOT_BUILT;
}

// Region start goes on without the record in the store until the record carries the store's header.
KOVA_EXPORT uint32_t RegRE_InsertRun(void *) {
    KOVA_NOT_BUILT("RegRE_InsertRun");
    return 0;
}
