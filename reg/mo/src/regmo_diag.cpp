// The monitoring definition in dumps and in the region's self-check: the class's dump-table routine and
// Introspect slot over the store's walk (its run-time store stays empty: monitoring reads the stanza).
#include "reg/mo/regmo.h"

REGDC_DEFINE_DIAG(RegMO, 72, REGDC_CLASS_MO)
