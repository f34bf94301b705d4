// A process's task control area in region storage, as task start-up builds it, for tests and benchmarks
// that are region processes without a region start.
#pragma once

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sto/re/store.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/ta/tasta_tca.h"

#include <unistd.h>

namespace kovatest {

// Its ids and mutex, an empty event queue, on the region's chain (whose mutex is set up here when no region
// start did) and as this process's area (TasTA_TheTCA). Null when region storage has no room.
inline TCA *newTaskArea(int32_t appSrvId, int32_t processType) {
    void *area = nullptr;
    if (StoRE_RegionAllocate(sizeof(TCA), "QMV14TCA", 14, &area) != 0) return nullptr;
    TCA *t = static_cast<TCA *>(area);
    t->SizeOfTCA = sizeof(TCA);
    SupPR_MutexInit(&t->TCAMutex, SUPPR_MUTEXTYPE_NONCRUCIAL, TCA::TCAMutexSignature);
    t->AppSrvId = appSrvId;
    t->ProcessType = processType;
    t->ProcessId = getpid();
    SupPR_CreateEventQueue(t);
    SupPR_MutexInitOnce(&ConCO_RCAptr->TaskMutex, SUPPR_MUTEXTYPE_CRUCIAL, RCA::TaskMutexSignature);
    SupPR_MutexLockFP(&ConCO_RCAptr->TaskMutex);
    t->ChainNext = static_cast<TCA *>(ConCO_RCAptr->TCAChain.get());
    ConCO_RCAptr->TCAChain = t;
    SupPR_MutexUnlockFP(&ConCO_RCAptr->TaskMutex);
    TasTA_TheTCA = t;
    return t;
}

} // namespace kovatest
