// Units of work: region start, shutdown and clean-up calls region control makes before this module builds
// them.
#include "tas/lu/taslu.h"

KOVA_EXPORT void TasLU_WaitLogRecords(void) {
    KOVA_NOT_BUILT("TasLU_WaitLogRecords");
}

KOVA_EXPORT void TasLU_WaitActiveTransactions(void) {
    KOVA_NOT_BUILT("TasLU_WaitActiveTransactions");
}
