// Function shipping's counters (comfs_stats.h). The counters are unsigned: a fall below 0 wraps.
#include "com/fs/src/comfs_stats.h"

#include "com/fs/comfs_xform.h"
#include "com/su/comsu_rca.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_pin.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>

namespace {

constexpr uint32_t COMPONENT = 27;
constexpr uint32_t FIRST_ITEM = 0x30011;
constexpr int32_t BET_MIRROR = 2;

void change(StoRE_StatsItem *items, uint32_t count, uint32_t id, int32_t delta) {
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].Kind == id) {
            items[i].Value += uint32_t(delta);
            return;
        }
}

void regFailure(uint32_t rc) {
    SUPER_ABEND_TASK("(rc == QMV_OK)", COMPONENT, 1, "Unexpected Reg failure, RC=%x", unsigned(rc));
}

} // namespace

namespace comfs {

uint32_t statItem(int32_t Class, uint32_t kind) {
    // Rows of three (received, shipped, chained) in class order; START NOCHECK is interval control.
    static constexpr int32_t row[] = {0, 1, 2, 3, 3, 4};
    if (Class < 0 || Class > COMFS_CLASS_LINK) return 0;
    return FIRST_ITEM + uint32_t(row[Class]) * 3 + kind;
}

void countOn(const char *SysId, uint32_t id, int32_t delta) {
    // On a pin, one atomic step: these items are function shipping's alone, and the statistics' producer
    // reads and resets each item in one atomic step too, so neither the entry's hold nor its lock is needed.
    uint32_t rc = QMV_OK;
    const RegDC_Pin pin = RegDC_Pin::byKey(REGDC_CLASS_CO, SysId, &rc);
    if (!pin) return regFailure(rc != QMV_OK ? rc : uint32_t(REGDC_WENTRY_NOTFOUND));
    StoRE_StatsItem *items = pin.entry<RegCO_IEntry>()->Stats;
    for (uint32_t i = 0; i < REGCO_NUM_STAT_ITEMS; ++i)
        if (items[i].Kind == id) {
            std::atomic_ref<uint32_t>(items[i].Value).fetch_add(uint32_t(delta), std::memory_order_relaxed);
            return;
        }
}

void countRegion(uint32_t id, int32_t delta) {
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    SupPR_MutexLockFP(&s.StatsMutex);
    change(s.Stats, COMSU_STAT_ITEMS, id, delta);
    SupPR_MutexUnlockFP(&s.StatsMutex);
}

void writeStats(const char *SysId, int32_t Class, uint32_t NoCheckCount) {
    const ComSU_BET &bet = TasTA_MyTCA()->Task.TCA_ComSUBET;
    const bool chained = bet.BackEnd == 1 && bet.Kind == BET_MIRROR;
    const uint32_t kind = chained ? STAT_CHAINED : STAT_SHIPPED;
    const bool perClass = Class != COMFS_CLASS_NOREPLY;
    const int32_t n = int32_t(NoCheckCount);
    if (NoCheckCount != 0) countOn(SysId, statItem(COMFS_CLASS_INTERVAL, kind), n);
    if (perClass) countOn(SysId, statItem(Class, kind), 1);
    if (chained) {
        if (NoCheckCount != 0) countOn(bet.SysId, statItem(COMFS_CLASS_INTERVAL, STAT_RECEIVED), -n);
        if (perClass) countOn(bet.SysId, statItem(Class, STAT_RECEIVED), -1);
    }
    if (NoCheckCount != 0) {
        if (chained) countRegion(statItem(COMFS_CLASS_INTERVAL, STAT_RECEIVED), -n);
        countRegion(statItem(COMFS_CLASS_INTERVAL, kind), n);
    }
    if (perClass) {
        if (chained) countRegion(statItem(Class, STAT_RECEIVED), -1);
        countRegion(statItem(Class, kind), 1);
    }
}

} // namespace comfs
