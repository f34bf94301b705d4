// Task-end release of the loads a task did not give back: each program-use element goes, its copy's use
// count and its definition's load count drop by one; the copies themselves stay cached for the purge.
#include "sto/re/store.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "sto/re/src/store_loadint.h"
#include "sup/pr/suppr_mbstr.h"
#include "tas/ta/tasta_tca.h"

uint32_t StoRE_CollectGarbage(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    TCA *tca = TasTA_TheTCA;
    if (tca == nullptr || ConCO_RCAptr == nullptr) INFTR_RETURN_RC(QMV_OK);
    StoRE_TCA &task = tca->Perm.StoRE;
    StoRE_RCA &s = ConCO_RCAptr->StoRE;
    // The list is the ending task's alone; "QMV4805M" only guards the copies' counts.
    while (task.ProgUseHead) {
        StoRE_ProgUse *use = task.ProgUseHead;
        StoRE_ProgUse *next = use->Next;
        char name[9] = {};
        SupPR_MutexLockFP(&s.LoadDataMutex);
        StoRE_LDB *ldb = use->LDB;
        if (ldb != nullptr) {
            if (ldb->UseCount > 0) ldb->UseCount -= 1;
            SupPR_MBCSstrncat(name, ldb->Key, ldb->NameLength < 8 ? ldb->NameLength : 8);
        }
        SupPR_MutexUnlockFP(&s.LoadDataMutex);
        use->Guard = 0;
        if (StoRE_RegionDeallocate(use, 0) != QMV_OK) {
            use->Guard = STORE_GUARD;
            INFTR_RETURN_RC(STORE_EFREEFAILED);
        }
        task.ProgUseHead = next;
        if (task.ProgUseCount > 0) task.ProgUseCount -= 1;
        RegPR_IEntry *pd = nullptr;
        if (name[0] != 0 && RegPR_GetPtrRun(name, reinterpret_cast<void **>(&pd), 1) == QMV_OK &&
            pd != nullptr) {
            if (pd->LoadCount > 0) pd->LoadCount -= 1;
            RegPR_DeltaIEntry(pd, nullptr, REGDC_DELTAMODE_QUICK);
        }
    }
    task.ProgUseHead = nullptr;
    task.ProgUseCount = 0;
    INFTR_RETURN_RC(QMV_OK);
}
