// The region definition in dumps and in the region's self-check: the class's dump-table routine and
// Introspect slot over the store's walk.
#include "reg/re/regre.h"

REGDC_DEFINE_DIAG(RegRE, 74, REGDC_CLASS_RE)
