// Transient data's statistics record: the eight region-wide counts in index order, copied under the
// statistics mutex; an interval report clears each count whose reserved word is 0 as it copies it.
#include "dam/td/src/damtd_int.h"

#include "inf/st/infst.h"
#include "sup/er/super.h"

#include <atomic>

KOVA_EXPORT uint32_t DamTD_ProduceStats(uint32_t Category, uint32_t Format, const char *,
                                        uint32_t OutputType) {
    using namespace damtd;
    if (Category != DAMTD_STATS_CATEGORY)
        SUPER_ABEND_TASK("Category == DAMTD_STATS_CATEGORY", COMPONENT, 2490,
                         "Cannot produce stats for category %d", int(Category));
    if (Format != INFST_FORMAT_SUMMARY) return QMV_OK;
    if (OutputType != INFST_OUTPUTTYPE_REQUESTED && OutputType != INFST_OUTPUTTYPE_INTERVAL)
        SUPER_ABEND_TASK("OutputType is requested or interval", COMPONENT, 2491,
                         "Illegal stats output type %d", int(OutputType));
    DamTD_RCA *a = area();
    if (a == nullptr)
        SUPER_ABEND_TASK("DamTD_Area() != NULL", COMPONENT, 2492, "Transient data is not started");
    InfST_Record record{};
    record.Title = Category;
    record.ItemCount = DAMTD_STAT_COUNT;
    SupPR_MutexHold hold(&a->StatsMutex);
    for (uint32_t i = 0; i < DAMTD_STAT_COUNT; ++i) {
        DamTD_StatItem &s = a->GlobalStats[i];
        // Counts are added outside the mutex: each is taken (and cleared) in one step, so a count made
        // meanwhile goes into this report or the next.
        std::atomic_ref<uint32_t> value(s.Count);
        const bool clear = OutputType == INFST_OUTPUTTYPE_INTERVAL && s.Reserved == 0;
        record.Items[i] = {s.ItemId, s.LabelId, clear ? value.exchange(0) : value.load()};
    }
    hold.unlock();
    return InfST_Write(&record) == 0 ? QMV_OK : INFST_EWRITE;
}
