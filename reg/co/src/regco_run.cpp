// The run-time access members of the connection definitions class module: the store's operations for class
// CD, re-stamped with component 69.
#include "reg/co/regco.h"

const RegDC_Front RegCO_Front = REGDC_FRONT(RegCO, 69, REGDC_CLASS_CO, 1);

REGDC_DEFINE_FRONTS(RegCO, RegCO_Front)
