// The run-time access members of the journals class module: the store's operations for class JO, re-stamped
// with component 71.
#include "reg/jo/regjo.h"

const RegDC_Front RegJO_Front = REGDC_FRONT(RegJO, 71, REGDC_CLASS_JO, 1);

REGDC_DEFINE_FRONTS(RegJO, RegJO_Front)
