// The run-time access members of the programs class module: the store's operations for class PR, re-stamped
// with component 73.
#include "reg/pr/regpr.h"

const RegDC_Front RegPR_Front = REGDC_FRONT(RegPR, 73, REGDC_CLASS_PR, 1);

REGDC_DEFINE_FRONTS(RegPR, RegPR_Front)
