// Transient data's part of a task: started with the task, torn down at its end (file handles, open
// extrapartition files, work records, a lock the task still holds), and a trigger's transaction ending.
#include "dam/td/src/damtd_int.h"

#include "base/procwords.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

using namespace damtd;

KOVA_EXPORT void DamTD_TaskInit(int32_t Enable) {
    TCA_DamTD *t = task();
    if (t == nullptr)
        SUPER_ABEND_TASK("t != nullptr", COMPONENT, 2340,
                         "Should not be asked to initialise task without TCA!");
    t->TaskState = Enable != 0 ? DAMTD_TASKSTATE_INITIALISED : DAMTD_TASKSTATE_INACTIVE;
}

KOVA_EXPORT void DamTD_CallOnExit(int32_t) {
    // The lines the task kept under region mutexes go while its queue writes are still served.
    SupER_FlushKeptLines();
    TCA_DamTD *t = task();
    if (t == nullptr) return;
    t->TaskState = DAMTD_TASKSTATE_EXITING;
    for (RegionAddr *handle : {&t->LGFileHandle, &t->PHFileHandle, &t->NRFileHandle}) {
        if (*handle) sw()->FreeHandle(static_cast<DamFS_Handle *>(handle->get()));
        *handle = nullptr;
    }
    // A unit of work ended its chains; what a task that ended without one left goes with its hook records.
    for (RegionAddr *anchor : {&t->LGHookRecord, &t->PHHookRecord}) {
        auto *hook = static_cast<DamTD_HookRecord *>(anchor->get());
        if (hook == nullptr) continue;
        for (DamTD_WorkRecord *w = hook->FirstWorkRecord.get(), *next = nullptr; w != nullptr; w = next) {
            next = w->Next.get();
            StoRE_RegionDeallocate(w, 0);
        }
        StoRE_RegionDeallocate(hook, 0);
        *anchor = nullptr;
    }
    closeTaskFiles(t, TasTA_TheTCA->ProcessType == SUPPR_PROCESSTYPE_APPSERV);
    if (auto *use = static_cast<RegDC_UseControl_t *>(t->LockedQueue.get())) {
        if (use->IEntry && privateOf(use)->DestType == DAMTD_DESTTYPE_EXTRA &&
            holderOf(privateOf(use)->Extra.ReadLock) == owner()) {
            freeLock(&privateOf(use)->Extra.ReadLock, owner());
            t->LockedQueue = nullptr;
        }
    }
}

KOVA_EXPORT void DamTD_TriggeredTranExiting(const char *queue) {
    char key[5] = {};
    for (int i = 0; i < 4 && queue[i] != '\0' && queue[i] != ' '; ++i)
        key[i] = queue[i];
    void *pinned = nullptr;
    const uint32_t rc = RegTD_GetPtrRun(key, &pinned, REGDC_DELTAMODE_QUICK);
    if (rc == REGTD_WENTRY_NOTFOUND) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV022057W, 2341, key);
        return;
    }
    if (rc != QMV_OK) return;
    DamTD_PrivateOf(static_cast<RegTD_IEntry *>(pinned))->Intra.TriggerPending = 0;
    const uint32_t delta = RegTD_DeltaIEntry(pinned, nullptr, REGDC_DELTAMODE_QUICK);
    if (delta != QMV_OK)
        SUPER_ABEND_TASK("delta == QMV_OK", COMPONENT, 2342, "Should not get error %d deltaing TDQ entry",
                         int(delta));
}
