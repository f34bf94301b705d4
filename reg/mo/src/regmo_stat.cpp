// The monitoring class has no statistics items: its two item routines do nothing.
#include "reg/mo/regmo.h"

REGDC_DEFINE_NO_STATS(RegMO)
