// Conversion services whose owners are not built yet: each says so and fails as its owner would.
#include "sup/os/supos_icnv.h"

int32_t SupOS_ModifyTable(SupOS_IcnvCacheEntry *) {
    KOVA_NOT_BUILT("SupOS_ModifyTable");
    return SUPOS_ICNV_NOCONVERTER;
}
