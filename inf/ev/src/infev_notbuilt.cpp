// Monitoring comes with its own issue: calls here say that it is not built. A task's monitoring record is
// then simply left without its abend code.
#include "inf/ev/infev.h"

KOVA_EXPORT void InfEV_LoadAbendCode(TCA_Task *) {
    KOVA_NOT_BUILT("InfEV_LoadAbendCode");
}

KOVA_EXPORT void InfEV_SetException(TCA_Task *, uint32_t) {
    KOVA_NOT_BUILT("InfEV_SetException");
}
KOVA_EXPORT void InfEV_ChangeOccupancy(TCA_Task *, int32_t) {
    KOVA_NOT_BUILT("InfEV_ChangeOccupancy");
}
// The clocks are weak so that a program timing them (a test of their callers) can stand in for them.
KOVA_EXPORT __attribute__((weak)) void InfEV_StartClock(TCA_Task *, uint32_t) {
    KOVA_NOT_BUILT("InfEV_StartClock");
}
KOVA_EXPORT __attribute__((weak)) void InfEV_StopClock(TCA_Task *, uint32_t) {
    KOVA_NOT_BUILT("InfEV_StopClock");
}

// Weak for the same reason as the clocks.
KOVA_EXPORT __attribute__((weak)) void InfEV_AddCount(TCA_Task *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("InfEV_AddCount");
}

KOVA_EXPORT void InfEV_SetUpForAS(int32_t) {
    KOVA_NOT_BUILT("InfEV_SetUpForAS");
}
KOVA_EXPORT void InfEV_TaskTermination(void) {
    KOVA_NOT_BUILT("InfEV_TaskTermination");
}
