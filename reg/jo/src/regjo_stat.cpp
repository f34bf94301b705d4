// Statistics of the journals class: 5 items per definition, in the order they lie in the entry and in
// the record.
#include "reg/jo/regjo.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[] = {
    {0x40009, 0x2CC54000, 0}, {0x4000A, 0x2CC55000, 0}, {0x4000B, 0x2CC56000, 0},
    {0x4000C, 0x2CC57000, 0}, {0x4000D, 0x2CC58000, 0},
};

const RegDC_StatsFront stats = {&RegJO_Front, uint32_t(offsetof(RegJO_IEntry, Stats)), 5, items,
                                REGDC_STATS_NAMES(RegJO)};

} // namespace

REGDC_DEFINE_STATS(RegJO, stats)
