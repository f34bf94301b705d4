// Front-end programming interface conversations: region start, shutdown and clean-up calls region control
// makes before this module builds them.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_tmn_int.h"

KOVA_EXPORT void ComLU_ApiExit(void) {
    KOVA_NOT_BUILT("ComLU_ApiExit");
}

// The region section that holds the installed flag comes with this module; no listener has set it.
KOVA_EXPORT int32_t ComLU_FEPIIsInstalled(void) {
    KOVA_NOT_BUILT("ComLU_FEPIIsInstalled");
    return 0;
}

KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPIApiCancel");
    return 0;
}

// The table-change exit is called through the user-exit slots, which come with the interface's exits.
void ComLU_CallExit33(char, uint32_t, const void *) {
    KOVA_NOT_BUILT("ComLU_CallExit33");
}
