// Units-of-work operations whose bodies come with the XA resource managers and the self-checks.
#include "tas/lu/taslu.h"

// No XA resource manager is defined yet, so none can have been disabled.
KOVA_EXPORT void TasLU_TMXACheckForEnable(void) {
    KOVA_NOT_BUILT("TasLU_TMXACheckForEnable");
}

KOVA_EXPORT uint32_t TasLU_Introspect(uint32_t) {
    KOVA_NOT_BUILT("TasLU_Introspect");
    return TASLU_RC_NO_STORAGE;
}
