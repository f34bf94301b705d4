// The run-time access members of the XA resource managers class module: the store's operations for class XA,
// re-stamped with component 80.
#include "reg/xa/regxa.h"

const RegDC_Front RegXA_Front = REGDC_FRONT(RegXA, 80, REGDC_CLASS_XA, 1);

REGDC_DEFINE_FRONTS(RegXA, RegXA_Front)

REGDC_DEFINE_NO_STATS(RegXA)
