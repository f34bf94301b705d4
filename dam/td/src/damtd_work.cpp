// The units of work of recoverable intrapartition queues: a work record per queue the unit of work touched
// (logical reads, writes and deletes on one chain, physical reads on another), transient data registered
// with the unit of work once per chain, and the pointers made final or set back, the saved read pointers
// written and the queues released when it ends; the chains of a server that ended inside a unit of work,
// backed out by the reaper or handed to the recovery server and taken back there.
#include "dam/td/src/damtd_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstring>
#include <tuple>
#include <utility>

namespace {

using namespace damtd;

bool logicalType(uint32_t type) {
    return type <= DAMTD_OPERATIONTYPE_LG_BOTH;
}

void freeRecord(DamTD_WorkRecord *w) {
    const uint32_t rc = StoRE_RegionDeallocate(w, 0);
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2450, "Should not get return %d deallocatingWorkRec",
                         int(rc));
}

// The chain is taken from the hook record, which stays anchored in its task.
DamTD_WorkRecord *takeChain(void *hook) {
    auto *h = static_cast<DamTD_HookRecord *>(hook);
    if (h == nullptr) return nullptr;
    DamTD_WorkRecord *first = h->FirstWorkRecord.get();
    h->FirstWorkRecord = nullptr;
    return first;
}

void checkLogical(const DamTD_WorkRecord *w) {
    if (!logicalType(w->Type))
        SUPER_ABEND_TASK("logicalType(w->Type)", COMPONENT, 2451, "OpType %d not LG", int(w->Type));
}

bool reads(uint32_t type) {
    return type == DAMTD_OPERATIONTYPE_LG_READ || type == DAMTD_OPERATIONTYPE_LG_BOTH;
}
bool writes(uint32_t type) {
    return type == DAMTD_OPERATIONTYPE_LG_WRITE || type == DAMTD_OPERATIONTYPE_LG_BOTH;
}

// The unit of work hands back the hook record registered as its word.
void *hookOf(uint32_t arg) {
    return reinterpret_cast<void *>(uintptr_t(arg));
}
void lgCommit(::Tid *tid, uint32_t arg) {
    DamTD_Commit(tid, hookOf(arg));
}
void lgAbort(::Tid *tid, uint32_t arg) {
    DamTD_Abort(tid, hookOf(arg));
}
void phEnd(::Tid *tid, uint32_t arg) {
    DamTD_ProcessPHWorkRecords(tid, hookOf(arg));
}

const TasLU_Upcalls kLogical = {TASLU_UC_EMPTY,        0,
                                TASLU_UC_DAMTD_COMMIT, TASLU_UC_DAMTD_COMMIT,
                                TASLU_UC_DAMTD_ABORT,  TASLU_UC_DAMTD_ABORT,
                                TASLU_UC_EMPTY,        0};
const TasLU_Upcalls kPhysical = {TASLU_UC_EMPTY,           0,
                                 TASLU_UC_DAMTD_PHQCOMMIT, TASLU_UC_DAMTD_PHQCOMMIT,
                                 TASLU_UC_DAMTD_PHQABORT,  TASLU_UC_DAMTD_PHQABORT,
                                 TASLU_UC_EMPTY,           0};

// A dead task's chain, backed out in the reaping process: the uses are the dead task's, which task
// control's clean-up ends. A lock the dead server holds means that only its unit of work moved that
// shadow pointer (also in the moment between the move and its mark), so the pointer goes back with it.
void backOutDead(RegionAddr &anchor, uint32_t id) {
    auto *hook = static_cast<DamTD_HookRecord *>(anchor.get());
    if (hook == nullptr) return;
    DamTD_WorkRecord *next = nullptr;
    for (DamTD_WorkRecord *w = takeChain(hook); w != nullptr; w = next) {
        next = w->Next.get();
        RegDC_UseControl_t *use = w->UseControl.get();
        if (use != nullptr && use->IEntry && privateOf(use)->DestType == DAMTD_DESTTYPE_INTRA) {
            DamTD_Private *p = privateOf(use);
            if (holderOf(p->Intra.ReadLock) == id) p->Intra.ShadowReadPointer = p->Intra.ReadPointer;
            if (holderOf(p->Intra.WriteLock) == id) p->Intra.ShadowWritePointer = p->Intra.WritePointer;
            freeLock(&p->Intra.ReadLock, id);
            freeLock(&p->Intra.WriteLock, id);
        }
        StoRE_RegionDeallocate(w, 0);
    }
    StoRE_RegionDeallocate(hook, 0);
    anchor = nullptr;
}

} // namespace

KOVA_FUNCTOKEN_FIXED(tdCommit, TASLU_UC_DAMTD_COMMIT, lgCommit);
KOVA_FUNCTOKEN_FIXED(tdAbort, TASLU_UC_DAMTD_ABORT, lgAbort);
KOVA_FUNCTOKEN_FIXED(tdPHQCommit, TASLU_UC_DAMTD_PHQCOMMIT, phEnd);
KOVA_FUNCTOKEN_FIXED(tdPHQAbort, TASLU_UC_DAMTD_PHQABORT, phEnd);

namespace damtd {

void cleanUpDeadWork(TCA *tca) {
    auto *t = reinterpret_cast<TCA_DamTD *>(tca->Task.TCA_DamTD);
    if (!t->LGHookRecord && !t->PHHookRecord) return; // its task ended and freed them
    if (TasLU_DeadTaskPrepared(tca)) return;          // locked and chained for the recovery server
    for (RegionAddr *anchor : {&t->LGHookRecord, &t->PHHookRecord})
        backOutDead(*anchor, uint32_t(tca->AppSrvId));
}

void markMoved(RegDC_UseControl_t *use, uint32_t a, uint32_t b) {
    TCA_DamTD *t = task();
    auto *hook = t != nullptr ? static_cast<DamTD_HookRecord *>(t->LGHookRecord.get()) : nullptr;
    if (hook == nullptr) return;
    for (DamTD_WorkRecord *w = hook->FirstWorkRecord.get(); w != nullptr; w = w->Next.get())
        if (std::strncmp(w->UseControl->Key, use->Key, 12) == 0 && (w->Type == a || w->Type == b)) {
            w->PointerMoved = 1;
            return;
        }
}

} // namespace damtd

KOVA_EXPORT uint32_t DamTD_MaybeAddWorkRecord(RegDC_UseControl_t *UsePtr, uint32_t OperationType) {
    if (OperationType > DAMTD_OPERATIONTYPE_EP_WRITE)
        SUPER_ABEND_TASK("OperationType <= DAMTD_OPERATIONTYPE_EP_WRITE", COMPONENT, 2452,
                         "Unknown OperationType");
    if (OperationType > DAMTD_OPERATIONTYPE_PH_READ) return QMV_OK;
    const bool physical = OperationType == DAMTD_OPERATIONTYPE_PH_READ;
    TCA_DamTD *t = task();
    RegionAddr &anchor = physical ? t->PHHookRecord : t->LGHookRecord;
    if (!anchor) {
        void *block = nullptr;
        if (StoRE_RegionAllocate(sizeof(DamTD_HookRecord), "QMV22LHK", COMPONENT, &block) != QMV_OK)
            return DAMTD_ERECORD_FAIL;
        auto *made = static_cast<DamTD_HookRecord *>(block);
        made->Anchored = 1;
        made->FirstWorkRecord = nullptr;
        anchor = made;
    }
    auto *hook = static_cast<DamTD_HookRecord *>(anchor.get());
    const bool first = !hook->FirstWorkRecord;
    // Descending name order: the new record goes before the first whose name is not greater.
    RegionPtr<DamTD_WorkRecord> *link = &hook->FirstWorkRecord;
    while (*link && std::strcmp((*link)->UseControl->Key, UsePtr->Key) > 0)
        link = &(*link)->Next;
    if (DamTD_WorkRecord *same = link->get();
        same != nullptr && std::strcmp(same->UseControl->Key, UsePtr->Key) == 0) {
        if (RegTD_EndUseRun(same->UseControl.get()) != QMV_OK) return DAMTD_ERECORD_FAIL;
        same->UseControl = UsePtr;
        if (!physical && same->Type != OperationType) same->Type = DAMTD_OPERATIONTYPE_LG_BOTH;
        return QMV_OK;
    }
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(DamTD_WorkRecord), "QMV22WRK", COMPONENT, &block) != QMV_OK)
        return DAMTD_ERECORD_FAIL;
    auto *w = static_cast<DamTD_WorkRecord *>(block);
    if (first) {
        TCA_Task &task = TasTA_MyTCA()->Task;
        TasTA_MyTCA()->Perm.TCA_PermTasLU.TSWorkRegistered = 1;
        const uint32_t rc = TasLU_Register(&task.TCA_TasLU.CurrentTid, physical ? &kPhysical : &kLogical,
                                           RegionWordChecked(hook));
        if (rc != QMV_OK) {
            freeRecord(w);
            return rc == QMV_ABEND ? QMV_ABEND : DAMTD_ERECORD_FAIL;
        }
    }
    w->Type = OperationType;
    w->PointerMoved = 0;
    w->UseControl = UsePtr;
    w->Next = link->get();
    *link = w;
    return QMV_OK;
}

namespace {

// Each work record of the unit of work's chain: settled (the record and its queue's use), its queue released
// for the unit of work's process, the record freed.
template <typename Settle> void endWork(const Tid *tid, void *hook, Settle settle) {
    const uint32_t holder = tid->ProcessId;
    DamTD_WorkRecord *next = nullptr;
    for (DamTD_WorkRecord *w = takeChain(hook); w != nullptr; w = next) {
        next = w->Next.get();
        checkLogical(w);
        RegDC_UseControl_t *use = w->UseControl.get();
        settle(w, use);
        DamTD_ReleaseQueue(use, w->Type, holder);
        freeRecord(w);
    }
}

} // namespace

KOVA_EXPORT void DamTD_Commit(const Tid *tid, void *hook) {
    endWork(tid, hook, [](const DamTD_WorkRecord *w, RegDC_UseControl_t *use) {
        RegTD_IEntry *e = entryOf(use);
        DamTD_Private *p = DamTD_PrivateOf(e);
        if (reads(w->Type)) {
            if (p->Intra.ReadPointer != p->Intra.ShadowReadPointer) p->Intra.ReadPointerSaved = 1;
            p->Intra.ReadPointer = p->Intra.ShadowReadPointer;
        }
        if (writes(w->Type)) {
            p->Intra.WritePointer = p->Intra.ShadowWritePointer;
            if (e->TriggerLevel > 0 && p->Intra.TriggerPending == 0 &&
                p->Intra.WritePointer - p->Intra.ReadPointer >= e->TriggerLevel)
                requestRun(e, kova::msg::QMV022090E);
        }
    });
}

KOVA_EXPORT void DamTD_Abort(const Tid *tid, void *hook) {
    endWork(tid, hook, [](const DamTD_WorkRecord *w, RegDC_UseControl_t *use) {
        DamTD_Private *p = privateOf(use);
        if (w->PointerMoved != 0) {
            if (reads(w->Type)) p->Intra.ShadowReadPointer = p->Intra.ReadPointer;
            if (writes(w->Type)) p->Intra.ShadowWritePointer = p->Intra.WritePointer;
        }
    });
}

KOVA_EXPORT void DamTD_ProcessPHWorkRecords(const Tid *tid, void *hook) {
    const uint32_t holder = tid->ProcessId;
    TasTA_DamFSWords &batch = TasTA_MyTCA()->Perm.DamFS;
    bool failed = false;
    DamTD_WorkRecord *next = nullptr;
    for (DamTD_WorkRecord *w = takeChain(hook); w != nullptr; w = next) {
        next = w->Next.get();
        RegDC_UseControl_t *use = w->UseControl.get();
        if (failed) {
            DamTD_ReleaseQueue(use, w->Type, holder);
            freeRecord(w);
            continue;
        }
        const uint32_t rc = DamTD_Lock(use, w->Type, holder, lockTimeout());
        if (rc == DAMTD_ERECURSIVE_LOCK)
            SUPER_ABEND_TASK("rc != DAMTD_ERECURSIVE_LOCK", COMPONENT, 2453,
                             "Should not get recursive lock error at syncpoint");
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV022029W, 2454, use->Key);
            endUse(use);
            freeRecord(w);
            continue;
        }
        DamTD_Private *p = privateOf(use);
        if (p->Intra.PHReadHolder == holder) {
            p->Intra.PHReadHolder = 0;
            uint32_t saved = QMV_OK;
            if (batch.BatchOpen == 0) {
                saved = sw()->StartBatch();
                if (saved == FS_EILLOGIC)
                    SUPER_HALT_REGION_U5701("saved != FS_EILLOGIC", COMPONENT, 2455,
                                            "Illogic returned from DamFS_StartBatch");
            }
            if (saved == QMV_OK) saved = saveReadPointer(use, false, true);
            if (saved != QMV_OK) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV022131W, 2456);
                failed = true; // the rest are released without their saves
            }
        }
        DamTD_ReleaseQueue(use, w->Type, holder);
        freeRecord(w);
    }
    if (batch.BatchOpen != 0) {
        uint32_t position = 0;
        const uint32_t rc = sw()->EndBatch(&position);
        if (rc == FS_EILLOGIC)
            SUPER_HALT_REGION_U5701("rc != FS_EILLOGIC", COMPONENT, 2457,
                                    "Illogic returned from DamFS_EndBatch");
        if (rc != 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV022131W, 2458);
    }
}

KOVA_EXPORT void DamTD_PHQCommit(const Tid *tid, void *hook) {
    DamTD_ProcessPHWorkRecords(tid, hook);
}

KOVA_EXPORT void DamTD_PHQAbort(const Tid *tid, void *hook) {
    DamTD_ProcessPHWorkRecords(tid, hook);
}

KOVA_EXPORT void DamTD_TransferWorkRecords(TCA *tca, TasLU_RSInfo *block) {
    auto *t = reinterpret_cast<TCA_DamTD *>(tca->Task.TCA_DamTD);
    for (auto [anchor, word] : {std::pair{&t->LGHookRecord, &block->LogicalTDWork},
                                std::pair{&t->PHHookRecord, &block->PhysicalTDWork}}) {
        // The uses go with the records, so that the task's end leaves them to the recovery server.
        if (auto *hook = static_cast<DamTD_HookRecord *>(anchor->get()))
            for (DamTD_WorkRecord *w = hook->FirstWorkRecord.get(); w != nullptr; w = w->Next.get())
                RegDC_UnlinkWithTCA(w->UseControl.get(), &tca->Task);
        *word = *anchor;
        *anchor = nullptr;
    }
}

KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid) {
    TCA_DamTD *t = task();
    if (t == nullptr) return;
    for (auto [anchor, word, upcalls] : {std::tuple{&t->LGHookRecord, &block->LogicalTDWork, &kLogical},
                                         std::tuple{&t->PHHookRecord, &block->PhysicalTDWork, &kPhysical}}) {
        *anchor = *word;
        auto *hook = static_cast<DamTD_HookRecord *>(anchor->get());
        if (hook == nullptr) continue;
        Tid copy = *tid;
        if (TasLU_Register(&copy, upcalls, RegionWordChecked(hook)) == QMV_ABEND) TasLU_CheckAbendA167();
        for (DamTD_WorkRecord *w = hook->FirstWorkRecord.get(); w != nullptr; w = w->Next.get())
            RegDC_LinkUseControl(w->UseControl.get());
    }
}
