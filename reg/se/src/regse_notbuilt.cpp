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

// Refused until the security manager decides: an unchecked user never sees a definition in a browse.
KOVA_EXPORT uint32_t RegSE_QuietIsAccessAllowed(const void *, const char *, int32_t, int32_t *Allowed) {
    KOVA_NOT_BUILT("RegSE_QuietIsAccessAllowed");
    if (Allowed != nullptr) *Allowed = 0;
    return REGSE_ENOT_BUILT;
}
