// Transaction definitions in dumps and in the region's self-check: the class's dump-table routine and
// Introspect slot over the store's walk, and each entry's parts that function shipping (conversion
// templates) and debugger attach (the debug block) keep.
#include "reg/tr/regtr.h"

#include "com/fs/comfs.h"
#include "inf/tr/inftr.h"
#include "pin/db/pindb.h"

REGDC_DEFINE_DIAG(RegTR, 77, REGDC_CLASS_TR)
REGDC_DEFINE_SHIPPED_DIAG(RegTR, 77, REGDC_CLASS_TR)
