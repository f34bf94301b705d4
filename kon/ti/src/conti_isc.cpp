// Interval control's intersystem counts, kept twice: in the statistics items of the local system's connection
// definition, pinned for the change, and in the region's intersystem statistics under their mutex
// "QMV3001M". A region whose own system has no connection definition keeps only the region's counts and says
// so at each count.
#include "kon/ti/src/conti_isc.h"

#include "com/su/comsu_rca.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

namespace {

StoRE_StatsItem *iscItemOf(StoRE_StatsItem *items, uint32_t count, uint32_t id) {
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].Kind == id) return &items[i];
    return nullptr;
}

// One change of the counter id among items; a count of queued elements that grows raises its peak. A count
// never goes below 0: a statistics reset may have cleared it while elements were queued.
void iscChange(StoRE_StatsItem *items, uint32_t count, uint32_t id, int32_t delta) {
    StoRE_StatsItem *item = iscItemOf(items, count, id);
    if (item == nullptr) return;
    if (delta < 0) {
        item->Value = item->Value >= uint32_t(-delta) ? item->Value - uint32_t(-delta) : 0;
        return;
    }
    item->Value += uint32_t(delta);
    if (id != COMSU_STAT_QUEUED_ICES) return;
    if (StoRE_StatsItem *peak = iscItemOf(items, count, COMSU_STAT_QUEUED_ICES_PEAK))
        if (item->Value > peak->Value) peak->Value = item->Value;
}

} // namespace

const char *ConTI_LocalSysId() {
    const RegRE_IEntry *region = ConCO_RCAptr->Perm.RegionRecord.get();
    return region == nullptr ? "" : region->LocalSysId;
}

uint32_t ConTI_CountLocalSystem(uint32_t id, int32_t delta, uint32_t msn) {
    const char *sysId = ConTI_LocalSysId();
    void *pinned = nullptr;
    const uint32_t rc = RegCO_GetPtrRun(sysId, &pinned, REGDC_DELTAMODE_CANCEL);
    if (rc == REGCO_WENTRY_NOTFOUND) {
        SupER_Log(SUPER_CSMT, kova::msg::QMV007030W, msn, sysId);
        return QMV_OK;
    }
    if (rc != QMV_OK) return rc;
    auto *entry = static_cast<RegCO_IEntry *>(pinned);
    iscChange(entry->Stats, REGCO_NUM_STAT_ITEMS, id, delta);
    if (RegCO_DeltaIEntry(entry, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK)
        SupER_Log(SUPER_CSMT, kova::msg::QMV007004E, msn, sysId);
    return QMV_OK;
}

void ConTI_CountRegion(uint32_t id, int32_t delta) {
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    SupPR_MutexLockFP(&s.StatsMutex);
    iscChange(s.Stats, COMSU_STAT_ITEMS, id, delta);
    SupPR_MutexUnlockFP(&s.StatsMutex);
}

uint32_t ConTI_NoDefinitions(uint32_t msn) {
    return ConTI_AbendTask("A07B", kova::msg::QMV007004E, msn, ConTI_LocalSysId());
}

void ConTI_LogNoDefinitions(uint32_t msn) {
    SupER_Log(SUPER_CSMT, kova::msg::QMV007004E, msn, ConTI_LocalSysId());
}
