// The run-time access members of the listener definitions class module: the store's operations for class
// LD, re-stamped with component 87.
#include "reg/li/regli.h"

const RegDC_Front RegLI_Front = REGDC_FRONT(RegLI, 87, REGDC_CLASS_LI, 1);

REGDC_DEFINE_FRONTS(RegLI, RegLI_Front)

REGDC_DEFINE_NO_STATS(RegLI)

REGDC_DEFINE_DIAG(RegLI, 87, REGDC_CLASS_LI)
