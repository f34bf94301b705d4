// Routing's counts on a connection and in the region's intersystem section.
#include "com/tr/comtr.h"

#include "com/su/comsu.h"
#include "com/tr/src/comtr_msg.h"
#include "kon/co/conco.h"
#include "reg/co/regco.h"
#include "reg/dc/regdc.h"
#include "sup/er/super.h"
#include "sup/pr/suppr_mutex.h"

namespace comtr {

namespace {
// An alsoKind of 0 means there is no second kind. An item is raised by one at most, even when both
// kinds are equal.
void bump(StoRE_StatsItem *items, uint32_t n, uint32_t kind, uint32_t alsoKind) {
    for (uint32_t i = 0; i < n; ++i)
        if (items[i].Kind == kind || (alsoKind != 0 && items[i].Kind == alsoKind)) ++items[i].Value;
}
} // namespace

// Raises the same kinds in two places: first in the connection's stored entry, then in the
// region's section.
void countOnConnection(const char *sysId, uint32_t kind, uint32_t alsoKind) {
    void *p = nullptr;
    uint32_t rc = RegCO_GetPtrRun(sysId, &p, REGDC_DELTAMODE_CANCEL);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 121, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, sysId);
    bump(static_cast<RegCO_IEntry *>(p)->Stats, REGCO_NUM_STAT_ITEMS, kind, alsoKind);
    // The connection's entry is given back before the mutex is taken, so the two are not held
    // together.
    rc = RegCO_DeltaIEntry(p, nullptr, REGDC_DELTAMODE_QUICK);
    SUPER_ASSERT(rc == QMV_OK, COMPONENT, 122, "A57A", SUPER_HALT_TASK,
                 "Unexpected RegCO failure RetCode %#x Key %s", rc, sysId);
    ComSU_RCASection &s = ConCO_RCAptr->ComSU_RCA;
    // The region's items are shared between tasks, and the increment in bump is a read and a write
    // that the mutex must cover.
    SupPR_MutexLockFP(&s.StatsMutex);
    bump(s.Stats, COMSU_STAT_ITEMS, kind, alsoKind);
    SupPR_MutexUnlockFP(&s.StatsMutex);
}

} // namespace comtr
