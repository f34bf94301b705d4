// The run-time access members of the transactions class module: the store's operations for class TR,
// re-stamped with component 77.
#include "reg/tr/regtr.h"

const RegDC_Front RegTR_Front = REGDC_FRONT(RegTR, 77, REGDC_CLASS_TR, 1);

REGDC_DEFINE_FRONTS(RegTR, RegTR_Front)
