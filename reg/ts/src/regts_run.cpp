// The run-time access members of the temporary-storage queue definitions class module: the store's
// operations for class TSD, re-stamped with component 78.
#include "reg/ts/regts.h"

const RegDC_Front RegTS_Front = REGDC_FRONT(RegTS, 78, REGDC_CLASS_TS, 1);

REGDC_DEFINE_FRONTS(RegTS, RegTS_Front)

REGDC_DEFINE_NO_STATS(RegTS)
