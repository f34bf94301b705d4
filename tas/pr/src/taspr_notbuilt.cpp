// Program control: bodies of the calls other modules make before this module is built.
#include "tas/pr/taspr.h"

KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *, void *) {
    KOVA_NOT_BUILT("TasPR_RDOAddProgram");
    return TASPR_ENOT_BUILT;
}

// With no user exits built, no exit is enabled: nothing configured, nothing to call.
KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t) {
    KOVA_NOT_BUILT("TasPR_GLUEExitReady");
    return 0;
}

KOVA_EXPORT uint32_t TasPR_Introspect(uint32_t) {
    KOVA_NOT_BUILT("TasPR_Introspect");
    return TASPR_ENOT_BUILT;
}
