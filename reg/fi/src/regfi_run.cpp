// The run-time access members of the files class module: the store's operations for class FI, re-stamped
// with component 70.
#include "reg/fi/regfi.h"

const RegDC_Front RegFI_Front = REGDC_FRONT(RegFI, 70, REGDC_CLASS_FI, 1);

REGDC_DEFINE_FRONTS(RegFI, RegFI_Front)
