// Security: region start, shutdown and clean-up calls region control makes before this module builds them.
#include "reg/se/regse.h"

KOVA_EXPORT void RegSE_Init(void) {
    KOVA_NOT_BUILT("RegSE_Init");
}
