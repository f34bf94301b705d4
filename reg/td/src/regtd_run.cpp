// The run-time access members of the transient-data queue definitions class module: the store's operations
// for class TDD, re-stamped with component 75.
#include "reg/td/regtd.h"

const RegDC_Front RegTD_Front = REGDC_FRONT(RegTD, 75, REGDC_CLASS_TD, 1);

REGDC_DEFINE_FRONTS(RegTD, RegTD_Front)
