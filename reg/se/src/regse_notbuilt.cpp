// Security: bodies of the calls other modules make before this module is built.
#include "reg/se/regse.h"

KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *, void *) {
    KOVA_NOT_BUILT("RegSE_ProcessInsert");
    return REGSE_ENOT_BUILT;
}

KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *, void *) {
    KOVA_NOT_BUILT("RegSE_ProcessDelete");
    return REGSE_ENOT_BUILT;
}
