// XA resource manager definitions in dumps and in the region's self-check: the class's dump-table routine and
// Introspect slot over the store's walk.
#include "reg/xa/regxa.h"

REGDC_DEFINE_DIAG(RegXA, 80, REGDC_CLASS_XA)
