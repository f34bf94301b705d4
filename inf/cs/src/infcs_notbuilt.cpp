// Statistics control: region start, shutdown and clean-up calls region control makes before this module
// builds them.
#include "inf/cs/infcs.h"

KOVA_EXPORT void InfCS_Init(void) {
    KOVA_NOT_BUILT("InfCS_Init");
}
