// Temporary storage's statistics record: the 18 items of the region area in table order, copied under the
// TS mutex; an interval report clears every item of kind 0 as it copies it.
#include "dam/ts/src/damts_int.h"

#include "inf/st/infst.h"
#include "sup/er/super.h"

#include <cstring>

KOVA_EXPORT uint32_t DamTS_ProduceStats(uint32_t Category, uint32_t Format, const char *,
                                        uint32_t OutputType) {
    using namespace damts;
    if (Category != DAMTS_STATS_CATEGORY)
        SUPER_HALT_REGION_U5701("Category == DAMTS_STATS_CATEGORY", COMPONENT, 2460, "Invalid category");
    if (Format != INFST_FORMAT_SUMMARY)
        SUPER_HALT_REGION_U5701("Format == INFST_FORMAT_SUMMARY", COMPONENT, 2461, "Invalid InfST_Format");
    if (OutputType != INFST_OUTPUTTYPE_REQUESTED && OutputType != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_HALT_REGION_U5701(
            "!(OutputType != INFST_OUTPUTTYPE_REQUESTED && OutputType != INFST_OUTPUTTYPE_INTERVAL)",
            COMPONENT, 2462, "Invalid InfST_OutputType");
    InfST_Record record{};
    record.Title = Category;
    record.ItemCount = DAMTS_STAT_COUNT;
    DamTS_RCA *a = areaOrAbend(2463);
    SupPR_MutexLockFP(&a->Mutex);
    for (uint32_t i = 0; i < DAMTS_STAT_COUNT; ++i) {
        DamTS_Stat &s = a->Stats[i];
        // Taken and cleared in one step: a count made meanwhile goes into this report or the next.
        std::atomic_ref<uint32_t> value(s.Value);
        const bool clear = OutputType == INFST_OUTPUTTYPE_INTERVAL && s.Kind == 0;
        record.Items[i] = {s.Id, s.Title, clear ? value.exchange(0) : value.load()};
    }
    SupPR_MutexUnlockFP(&a->Mutex);
    return InfST_Write(&record);
}
