// Front-end programming interface conversations: region start, shutdown and clean-up calls region control
// makes before this module builds them.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_tmn_int.h"

KOVA_EXPORT void ComLU_ApiExit(void) {
    KOVA_NOT_BUILT("ComLU_ApiExit");
}

// The LU0 runtime's callbacks: the connection and node life cycles come with the interface's resources.
KOVA_EXPORT void ComLU_FEPISpiConnAcquired(void *, const char *, const char *, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPISpiConnAcquired");
}
KOVA_EXPORT void ComLU_FEPISpiConnReleased(void *, const char *, const char *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPISpiConnReleased");
}
KOVA_EXPORT void ComLU_FEPISpiNodeAcquired(void *, const char *, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPISpiNodeAcquired");
}
KOVA_EXPORT void ComLU_FEPISpiNodeReleased(void *, const char *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPISpiNodeReleased");
}

KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPIApiCancel");
    return 0;
}

// The table-change exit is called through the user-exit slots, which come with the interface's exits.
void ComLU_CallExit33(char, uint32_t, const void *) {
    KOVA_NOT_BUILT("ComLU_CallExit33");
}
