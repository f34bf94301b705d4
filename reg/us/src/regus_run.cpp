// The run-time access members of the user definitions class module: the store's operations for class UD,
// re-stamped with component 79.
#include "reg/us/regus.h"

const RegDC_Front RegUS_Front = REGDC_FRONT(RegUS, 79, REGDC_CLASS_US, 1);

REGDC_DEFINE_FRONTS(RegUS, RegUS_Front)

REGDC_DEFINE_NO_STATS(RegUS)

REGDC_DEFINE_DIAG(RegUS, 79, REGDC_CLASS_US)
