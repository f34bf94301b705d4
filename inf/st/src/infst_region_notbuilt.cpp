// Statistics recording: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "inf/st/infst.h"

KOVA_EXPORT void InfST_Init(void) {
    KOVA_NOT_BUILT("InfST_Init");
}
