// Units-of-work operations whose bodies come with units of work.
#include "tas/lu/taslu.h"

// No XA resource manager is opened yet, so there is none to close.
void TasLU_TMXACleanUp(void) {
    KOVA_NOT_BUILT("TasLU_TMXACleanUp");
}
