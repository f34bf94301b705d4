// Journal definitions in dumps and in the region's self-check: the class's dump-table routine and Introspect
// slot over the store's walk (each entry's check is the journal component's own slot).
#include "reg/jo/regjo.h"

REGDC_DEFINE_DIAG(RegJO, 71, REGDC_CLASS_JO)
