// Units-of-work operations whose bodies come with units of work.
#include "tas/lu/taslu.h"

// No XA resource manager is opened yet, so there is none to close.
void TasLU_TMXACleanUp(void) {
    KOVA_NOT_BUILT("TasLU_TMXACleanUp");
}

KOVA_EXPORT uint32_t TasLU_Introspect(uint32_t) {
    KOVA_NOT_BUILT("TasLU_Introspect");
    return TASLU_RC_NO_STORAGE;
}
