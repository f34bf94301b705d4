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

// The connection and node life cycles, the acquire retries and the session transactions come with the
// interface's resources.
#define COMLU_NOT_BUILT_RC(name)                                                                             \
    do {                                                                                                     \
        KOVA_NOT_BUILT(name);                                                                                \
        return FEPI_RC_STORE_FAILED;                                                                         \
    } while (0)

uint32_t ComLU_AcquireConn(TCA *, const char *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_AcquireConn");
}
uint32_t ComLU_ReleaseConn(TCA *, const char *, const char *, int32_t) {
    COMLU_NOT_BUILT_RC("ComLU_ReleaseConn");
}
uint32_t ComLU_DiscardConn(TCA *, const char *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_DiscardConn");
}
uint32_t ComLU_SetConnServStatus(TCA *, const char *, const char *, int32_t) {
    COMLU_NOT_BUILT_RC("ComLU_SetConnServStatus");
}
uint32_t ComLU_SetConnConvStatus(TCA *, const char *, const char *, int32_t) {
    COMLU_NOT_BUILT_RC("ComLU_SetConnConvStatus");
}
uint32_t ComLU_SetAcquiringConns(TCA *, const char *, uint32_t, uint32_t) {
    COMLU_NOT_BUILT_RC("ComLU_SetAcquiringConns");
}
uint32_t ComLU_CheckWaitingApps(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_CheckWaitingApps");
}
uint32_t ComLU_AcquireNode(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_AcquireNode");
}
uint32_t ComLU_ReleaseNode(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_ReleaseNode");
}
uint32_t ComLU_DiscardNode(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_DiscardNode");
}
uint32_t ComLU_DiscardTarget(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_DiscardTarget");
}
uint32_t ComLU_DiscardPool(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_DiscardPool");
}
uint32_t ComLU_ScheduleConnAcquireRetry(TCA *, const char *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_ScheduleConnAcquireRetry");
}
uint32_t ComLU_ScheduleNodeAcquireRetry(TCA *, const char *) {
    COMLU_NOT_BUILT_RC("ComLU_ScheduleNodeAcquireRetry");
}
uint32_t ComLU_FEPIApiScheduleBeginSess(TCA *, const FEPIConnection *) {
    COMLU_NOT_BUILT_RC("ComLU_FEPIApiScheduleBeginSess");
}
uint32_t ComLU_FEPIApiHandleWaitingTasks(TCA *, const FEPIConnection *) {
    COMLU_NOT_BUILT_RC("ComLU_FEPIApiHandleWaitingTasks");
}
