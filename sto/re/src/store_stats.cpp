// Statistics category STOR: the figures of the region pool and of the task-shared pool, one record of 13
// items each. Both pools' mutexes are held while the items are copied (and, for an interval collection,
// the counters reset), so the two records describe one moment.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "inf/st/infst.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"

#include <cstring>

namespace {

void fillRecord(InfST_Record &record, const StoRE_StatsItem (&items)[STORE_STATS_ITEMS]) {
    std::memset(&record, 0, sizeof record);
    record.Title = QMV51_STOR_CATEGORY;
    record.ItemCount = STORE_STATS_ITEMS;
    for (uint32_t i = 0; i < STORE_STATS_ITEMS; ++i)
        record.Items[i] = {items[i].Kind, items[i].Label, items[i].Value};
}

void resetCounters(StoRE_StatsItem (&items)[STORE_STATS_ITEMS]) {
    for (StoRE_StatsItem &item : items)
        if (item.Keep == 0) item.Value = 0;
}

} // namespace

KOVA_EXPORT uint32_t StoRE_ProduceStats(uint32_t category, uint32_t format, const char *, uint32_t type) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%#x, %u, %u)", category, format, type);
    SUPER_ASSERT(category == QMV51_STOR_CATEGORY, KOVA_COMP_STORE, 1700, "A57A", SUPER_HALT_TASK,
                 "Invalid stat category");
    SUPER_ASSERT(type == INFST_OUTPUTTYPE_REQUESTED || type == INFST_OUTPUTTYPE_INTERVAL, KOVA_COMP_STORE,
                 1701, "A57A", SUPER_HALT_TASK, "Invalid statistic type");
    SUPER_ASSERT(format <= INFST_FORMAT_ONE_DETAIL, KOVA_COMP_STORE, 1702, "A57A", SUPER_HALT_TASK,
                 "Invalid statistics format");
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    StoRE_StatsItem region[STORE_STATS_ITEMS], shared[STORE_STATS_ITEMS];
    SupPR_MutexLockFP(&s.RegionPool.Mutex);
    SupPR_MutexLockFP(&s.TaskShPool.Mutex);
    std::memcpy(region, s.RegionPool.Stats, sizeof region);
    std::memcpy(shared, s.TaskShPool.Stats, sizeof shared);
    if (type == INFST_OUTPUTTYPE_INTERVAL) {
        resetCounters(s.RegionPool.Stats);
        resetCounters(s.TaskShPool.Stats);
    }
    SupPR_MutexUnlockFP(&s.TaskShPool.Mutex);
    SupPR_MutexUnlockFP(&s.RegionPool.Mutex);
    if (format != INFST_FORMAT_SUMMARY) INFTR_RETURN_RC(QMV_OK);
    InfST_Record record;
    fillRecord(record, region);
    if (InfST_Write(&record) != 0) INFTR_RETURN_RC(STORE_STATS_EWRITE);
    fillRecord(record, shared);
    if (InfST_Write(&record) != 0) INFTR_RETURN_RC(STORE_STATS_EWRITE);
    INFTR_RETURN_RC(QMV_OK);
}
