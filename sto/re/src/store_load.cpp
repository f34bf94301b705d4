// The cached copies of table and map-set images: one load descriptor block (LDB) per copy, in circular
// chains of the load-data hash table under "QMV4805M". Here the purge that removes unused copies when
// task-shared storage runs short, and the clean-up of one LDB; loading itself comes with LOAD and RELEASE.
#include "sto/re/store.h"

#include "inf/ev/infev.h"
#include "sto/re/src/store_region.h"
#include "ter/bm/terbm.h"
#include "msg/msgids.h"

namespace {

enum : uint32_t { LDB_MAP_SET = 0, LDB_TABLE = 1 };

} // namespace

void StoRE_CleanUpLoad(StoRE_LDB *ldb, uint32_t bucket) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", static_cast<void *>(ldb), bucket);
    if (ldb == nullptr) {
        SUPER_ABEND_TASK("(pLDB != NULL)", KOVA_COMP_STORE, 1300, "No LDB passed");
        INFTR_RETURN_VOID();
    }
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    StoRE_HashBucket &b = s.LoadDataHashTable[bucket];
    if (ldb->Next.get() == ldb) {
        b.First = nullptr;
    } else {
        ldb->Next->Prev = ldb->Prev.get();
        ldb->Prev->Next = ldb->Next.get();
        if (b.First.get() == ldb) b.First = ldb->Next.get();
    }
    if (b.Count > 0) b.Count -= 1;
    if (ldb->Image) StoRE_TaskSHFree(ldb->Image);
    ldb->Guard = 0;
    StoRE_RegionDeallocate(ldb, 1);
    INFTR_RETURN_VOID();
}

void StoRE_PurgeProgs(int32_t verbose) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%d)", verbose);
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    // One purge at a time; one that finds another running has nothing to add.
    if (!SupPR_MutexTryLockFP(&s.PurgeMutex)) INFTR_RETURN_VOID();
    if (verbose) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048044I, 1200);
    TCA_Task *monitored = InfEV_MonitoredTask();
    if (monitored != nullptr) InfEV_StartClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_PURGE));

    uint32_t removed = 0, mapSets = 0;
    SupPR_MutexLockFP(&s.LoadDataMutex);
    for (uint32_t i = 0; i < s.LoadDataNumBuckets; ++i) {
        StoRE_HashBucket &b = s.LoadDataHashTable[i];
        // Each LDB of the bucket is looked at once, however the chain shrinks behind the walk.
        StoRE_LDB *ldb = static_cast<StoRE_LDB *>(b.First.get());
        for (uint32_t n = b.Count; n > 0 && ldb != nullptr; --n) {
            StoRE_LDB *next = ldb->Next;
            if (ldb->UseCount == 0 && ldb->Hold == 0 && ldb->Loading == 0) {
                if (ldb->Kind == LDB_MAP_SET) mapSets += 1;
                StoRE_CleanUpLoad(ldb, i);
                removed += 1;
            }
            ldb = next;
        }
    }
    SupPR_MutexUnlockFP(&s.LoadDataMutex);

    // Terminals refer only to map sets: with none purged they hold no stale reference.
    if (mapSets != 0) TerBM_PurgeTIOA();
    if (monitored != nullptr) InfEV_StopClock(monitored, InfEV_FieldTimer(monitored, INFEV_F_PURGE));
    if (verbose) SupER_Log(SUPER_CONSOLE, kova::msg::QMV048045I, 1201, removed);
    SupPR_MutexUnlockFP(&s.PurgeMutex);
    INFTR_RETURN_VOID();
}
