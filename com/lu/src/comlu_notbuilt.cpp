// Front-end programming interface: what the transactions it starts bring later.
// Each body says it is not built and answers as a failure of its own.
#include "com/lu/comlu.h"
#include "com/lu/src/comlu_spi.h"
#include "com/lu/src/comlu_tmn_int.h"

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

// The transactions the interface starts (end session, FEPI START, a passed conversation) come with the
// started transactions.
uint32_t ComLU_ScheduleEndSess(TCA *, const FEPIConnection *, int32_t) {
    COMLU_NOT_BUILT_RC("ComLU_ScheduleEndSess");
}
uint32_t ComLU_Start(TCA *, const char *, const char *, const char *, const void *, int32_t, int32_t) {
    COMLU_NOT_BUILT_RC("ComLU_Start");
}
uint32_t ComLU_PassConv(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_PassConv");
}
uint32_t ComLU_AllocatePassConvid(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_AllocatePassConvid");
}
