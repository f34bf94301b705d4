// Object request support: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/cb/comcb.h"

KOVA_EXPORT void ComCB_Startup(void) {
    KOVA_NOT_BUILT("ComCB_Startup");
}

KOVA_EXPORT void ComCB_TaskTerminated(TCA *) {
    KOVA_NOT_BUILT("ComCB_TaskTerminated");
}

KOVA_EXPORT uint32_t ComCB_SetupListener(RegLI_IEntry *) {
    KOVA_NOT_BUILT("ComCB_SetupListener");
    return COMCB_ENOT_BUILT;
}
