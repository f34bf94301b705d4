// Interval control: region start, shutdown and clean-up calls region control makes before this module builds
// them. The least of them: the region area's ICE-queue mutex, and the STARTs held while the region started,
// scheduled when it runs (the interval-control process would start them then as due elements).
#include "kon/ti/conti.h"
#include "kon/ti/src/conti_held_least.h"

#include "base/functoken.h"
#include "kon/ts/conts.h"
#include "tas/ta/tasta.h"

#include <cstring>

KOVA_EXPORT void ConTI_Startup(void) {
    KOVA_NOT_BUILT("ConTI_Startup");
    ConTI_LeastArea *area = ConTI_Area();
    std::memset(static_cast<void *>(area), 0, sizeof *area);
    SupPR_MutexInit(&area->ICQMutex, SUPPR_MUTEXTYPE_CRUCIAL, "QMV0703M");
}

KOVA_EXPORT void ConTI_InitCICE(void) {
    KOVA_NOT_BUILT("ConTI_InitCICE");
}

KOVA_EXPORT void ConTI_HBWakeup(int32_t reason) {
    KOVA_NOT_BUILT("ConTI_HBWakeup");
    if (reason != 1 || ConCO_RCAptr->Perm.RegionState == CONCO_STATE_STARTING) return;
    ConTI_LeastArea *area = ConTI_Area();
    ConTI_HeldStart held[sizeof area->Held / sizeof area->Held[0]];
    SupPR_MutexLockFP(&area->ICQMutex);
    const uint32_t count = area->HeldCount;
    std::memcpy(held, area->Held, count * sizeof held[0]);
    area->HeldCount = 0;
    SupPR_MutexUnlockFP(&area->ICQMutex);
    // The scheduler's mutex is not taken under the ICE-queue mutex. A START that cannot be scheduled now has
    // been answered already: like an element that cannot be started, it is dropped.
    for (uint32_t i = 0; i < count; ++i) {
        char reqId[8];
        std::memcpy(reqId, held[i].ReqId, sizeof reqId);
        ConTS_ScheduleTran("", held[i].UserId, held[i].TranId, nullptr, reqId, nullptr, nullptr, nullptr, 0,
                           0);
    }
}
KOVA_EXPORT void ConTI_ScanForHandPosts(void *) {
    KOVA_NOT_BUILT("ConTI_ScanForHandPosts");
}

// CICE, the element scan: while interval control keeps no elements there is nothing marked to delete and no
// wait to purge, and no next scan to schedule.
KOVA_EXPORT int32_t ConTI_CICE(int32_t, char **) {
    KOVA_NOT_BUILT("ConTI_CICE: the scan of interval-control elements");
    return int32_t(QMV_OK);
}

KOVA_FUNCTOKEN_FIXED(cice, TASTA_BUILTIN_TOKEN(19), ConTI_CICE);
