// Statistics of the files class: 7 items per definition, in the order they lie in the entry and in
// the record.
#include "reg/fi/regfi.h"

#include <cstddef>

namespace {

const RegDC_StatDef items[] = {
    {0x20000, 0x2CC3D000, 0}, {0x20001, 0x2CC3E000, 0}, {0x20002, 0x2CC3F000, 0}, {0x20003, 0x2CC40000, 0},
    {0x20004, 0x2CC41000, 0}, {0x20005, 0x2CC42000, 0}, {0x20006, 0x2CC43000, 0},
};

const RegDC_StatsFront stats = {&RegFI_Front, uint32_t(offsetof(RegFI_IEntry, Stats)), 7, items,
                                REGDC_STATS_NAMES(RegFI)};

} // namespace

REGDC_DEFINE_STATS(RegFI, stats)
