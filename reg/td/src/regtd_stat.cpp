// Statistics of the transient-data queue definitions: records read and records written, in the order they
// lie in the entry and in the record. Transient data counts in them.
#include "reg/td/regtd.h"

#include "inf/st/infst.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[REGTD_NUM_STAT_ITEMS] = {{0x000C0008u, 0x2CC8A000u, 0},
                                                   {0x000C0009u, 0x2CC8B000u, 0}};
static_assert(REGTD_NUM_STAT_ITEMS <= INFST_MAX_ITEMS, "a record holds every item of a definition");

const RegDC_StatsFront stats = {&RegTD_Front, uint32_t(offsetof(RegTD_IEntry, Stats)), REGTD_NUM_STAT_ITEMS,
                                items, REGDC_STATS_NAMES(RegTD)};

} // namespace

REGDC_DEFINE_STATS(RegTD, stats)
