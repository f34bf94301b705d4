// Front-end programming interface: what the interface's resources, conversations and exits bring later.
// Each body says it is not built and answers as a failure of its own.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"
#include "com/lu/src/comlu_tmn_int.h"

KOVA_EXPORT void ComLU_ApiExit(void) {
    KOVA_NOT_BUILT("ComLU_ApiExit");
}

KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *, uint32_t) {
    KOVA_NOT_BUILT("ComLU_FEPIApiCancel");
    return 0;
}

// The table-change exit is called through the user-exit slots, which come with the interface's exits.
void ComLU_CallExit33(char, uint32_t, const void *) {
    KOVA_NOT_BUILT("ComLU_CallExit33");
}

#define COMLU_NOT_BUILT_RC(name)                                                                             \
    do {                                                                                                     \
        KOVA_NOT_BUILT(name);                                                                                \
        return FEPI_RC_STORE_FAILED;                                                                         \
    } while (0)

// The session transactions come with the conversations; they are asked for only when the property set
// names one.
uint32_t ComLU_FEPIApiScheduleBeginSess(TCA *, const FEPIConnection *) {
    COMLU_NOT_BUILT_RC("ComLU_FEPIApiScheduleBeginSess");
}
uint32_t ComLU_FEPIApiScheduleEndSess(TCA *, const FEPIConnection *) {
    COMLU_NOT_BUILT_RC("ComLU_FEPIApiScheduleEndSess");
}
