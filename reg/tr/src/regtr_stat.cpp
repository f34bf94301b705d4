// Statistics of the transactions class: 6 items per definition, in the order they lie in the entry and in
// the record.
#include "reg/tr/regtr.h"
#include "inf/st/infst.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstddef>

namespace {

const RegDC_StatDef items[REGTR_NUM_STAT_ITEMS] = {
    {0xD0001, 0x2CCAC000, 0}, {0xD0000, 0x2CCC0000, 0}, {0xD0002, 0x2CCB7000, 0},
    {0xD0003, 0x2CCB8000, 0}, {0xD0004, 0x2CCB9000, 0}, {0xD0005, 0x2CCB1000, 0},
};
static_assert(REGTR_NUM_STAT_ITEMS <= INFST_MAX_ITEMS, "a record holds every item of a definition");

const RegDC_StatsFront stats = {&RegTR_Front, uint32_t(offsetof(RegTR_IEntry, Stats)), REGTR_NUM_STAT_ITEMS,
                                items, REGDC_STATS_NAMES(RegTR)};

} // namespace

REGDC_DEFINE_STATS(RegTR, stats)

KOVA_EXPORT uint32_t RegTR_CountStat(RegDC_UseControl_t *Use, uint32_t Item) {
    // The use keeps the entry, and a count is one atomic step, as the producer's read and reset of each item
    // are: every task start counts without taking the entry's lock.
    auto *entry = reinterpret_cast<RegTR_IEntry *>(Use->IEntry.get());
    if (Item < sizeof entry->Stats / sizeof entry->Stats[0])
        std::atomic_ref<uint32_t>(entry->Stats[Item].Value).fetch_add(1, std::memory_order_relaxed);
    return QMV_OK;
}
