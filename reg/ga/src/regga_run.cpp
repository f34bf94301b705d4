// The run-time access members of the gateway definitions class module: the store's operations for class GD,
// re-stamped with component 81.
#include "reg/ga/regga.h"

const RegDC_Front RegGA_Front = REGDC_FRONT(RegGA, 81, REGDC_CLASS_GA, 1);

REGDC_DEFINE_FRONTS(RegGA, RegGA_Front)

REGDC_DEFINE_NO_STATS(RegGA)

REGDC_DEFINE_DIAG(RegGA, 81, REGDC_CLASS_GA)
