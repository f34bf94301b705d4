// Units of work: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "tas/lu/taslu.h"

KOVA_EXPORT int32_t TasLU_TMXAGetXAAbend(void) {
    KOVA_NOT_BUILT("TasLU_TMXAGetXAAbend");
    return 0;
}

KOVA_EXPORT int32_t TasLU_WorkDoneBeforeExit(TCA *) {
    KOVA_NOT_BUILT("TasLU_WorkDoneBeforeExit");
    return 0;
}

KOVA_EXPORT uint32_t TasLU_CreateRS_Info(uint32_t) {
    KOVA_NOT_BUILT("TasLU_CreateRS_Info");
    return 0xFFFFFFFFu;
}

KOVA_EXPORT void TasLU_WaitLogRecords(void) {
    KOVA_NOT_BUILT("TasLU_WaitLogRecords");
}

KOVA_EXPORT void TasLU_WaitActiveTransactions(void) {
    KOVA_NOT_BUILT("TasLU_WaitActiveTransactions");
}
