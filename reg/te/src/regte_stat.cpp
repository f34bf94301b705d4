// Statistics of the terminal definitions: 5 items in the order they lie in the entry and in the record. The
// terminal shell counts conversations and sends in them under the entry's lock, task control the tasks.
#include "reg/te/regte.h"

#include "inf/st/infst.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[REGTE_NUM_STAT_ITEMS] = {{0xB0000u, 0x2CCC1000u, 0},
                                                   {0xB0001u, 0x2CCC2000u, 0},
                                                   {0xB0002u, 0x2CCC3000u, 0},
                                                   {0xB0003u, 0x2CCC4000u, 0},
                                                   {0xB0004u, 0x2CCC5000u, 0}};
static_assert(REGTE_NUM_STAT_ITEMS <= INFST_MAX_ITEMS, "a record holds every item of a definition");

const RegDC_StatsFront stats = {&RegTE_Front, uint32_t(offsetof(RegTE_IEntry, Stats)), REGTE_NUM_STAT_ITEMS,
                                items, REGDC_STATS_NAMES(RegTE)};

} // namespace

REGDC_DEFINE_STATS(RegTE, stats)
