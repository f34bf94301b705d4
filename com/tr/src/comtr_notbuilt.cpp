// Transaction routing: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "com/tr/comtr.h"

KOVA_EXPORT void ComTR_InitCFTS(void) {
    KOVA_NOT_BUILT("ComTR_InitCFTS");
}
