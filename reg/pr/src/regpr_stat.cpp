// Statistics of the programs class: 2 items per definition, in the order they lie in the entry and in
// the record.
#include "reg/pr/regpr.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[] = {
    {0x60001, 0x2CCB3000, 0},
    {0x60002, 0x2CCB4000, 1},
};

const RegDC_StatsFront stats = {&RegPR_Front, uint32_t(offsetof(RegPR_IEntry, UseStats)), 2, items,
                                REGDC_STATS_NAMES(RegPR)};

} // namespace

REGDC_DEFINE_STATS(RegPR, stats)
