// Transient-data operations whose bodies come with the queues' checkpoints, restart, dump and self-checks:
// calls here say that they are not built.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/re/regre.h"
#include "sup/er/super.h"

using namespace damtd;

// Region start. A cold start opens the queue files at once, emptied; the rebuild of the queues' pointers
// at an auto start comes with transient data's restart. A region that names no queue file keeps none.
KOVA_EXPORT void DamTD_Recover(void) {
    const RegRE_IEntry *d = ConCO_RCAptr->Perm.RegionRecord.get();
    if (d->StartType != REGRE_START_COLD) {
        KOVA_NOT_BUILT("DamTD_Recover");
        return;
    }
    if (d->LogicalTDQFile[0] == '\0' && d->PhysicalTDQFile[0] == '\0' && d->NonRecTDQFile[0] == '\0') return;
    DamTD_RCA *a = area();
    SupPR_MutexLockFP(&a->FileOpenMutex);
    DamTD_OpenIPFiles(REGRE_START_COLD);
    SupPR_MutexUnlockFP(&a->FileOpenMutex);
    if (!a->LGMasterHandle || !a->PHMasterHandle || !a->NRMasterHandle)
        SupER_Log(SUPER_CONSOLE, MSG_IP_FILES_NOT_OPEN, 2460);
}

KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t) {
    KOVA_NOT_BUILT("DamTD_Introspect");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *, void *, int32_t) {
    KOVA_NOT_BUILT("DamTD_IntrospectRegData");
    return DAMTD_ENOT_BUILT;
}

KOVA_EXPORT uint32_t DamTD_Checkpoint(void **data, uint32_t *length, uint32_t, int32_t *freeIt) {
    KOVA_NOT_BUILT("DamTD_Checkpoint");
    *data = nullptr;
    *length = 0;
    *freeIt = 0;
    return 0;
}

KOVA_EXPORT void DamTD_RestoreCheckpoint(const void *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("DamTD_RestoreCheckpoint");
}
