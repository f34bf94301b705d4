// Recoverable queues in the unit of work: the task's chain of changed queues (use controls linked through
// the queues' private parts, newest first), the one registration of TS's commit and abort per unit of
// work, the commit and abort walks that settle each queue's counts and pending action, the hand-over of
// the chain to a recovery server and its return, and the back-out of a dead server's unprepared chain by
// the process that reaps it. The file side is the backend's: it commits or rolls back with the unit of work.
#include "dam/ts/src/damts_int.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/lu/taslu_cmd.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"
#include "platform/wexa/wexa.h"

#include <cstring>

namespace {

using namespace damts;

DamTS_Private *privateOfUse(RegDC_UseControl_t *use) {
    return privateOf(entryOf(use));
}

// Frees the private part of the held entry and removes a dynamic entry: the queue no longer exists.
void removeQueue(void *held, const char *key, bool checkRelease) {
    auto *e = static_cast<RegTS_IEntry *>(held);
    freePrivate(e);
    const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
    const uint32_t rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (checkRelease && rc != QMV_OK)
        SUPER_HALT_REGION_U5701("!(checkRelease && rc != QMV_OK)", COMPONENT, 2560,
                                "RegTS_DeltaIEntry failed");
    if (dynamic) RegTS_DeleteRun(key);
}

// The end of a unit of work for every chained queue: commit keeps the counts, abort restores them, and a
// queue that does not exist afterwards goes. The chain's uses end and the queue-name locks are released.
// A reaping process holds each entry by key instead: the uses and locks are the dead task's, which task
// control's clean-up of that task ends.
void settle(DamTS_TSQMgtData *t, bool commit, bool reaping = false) {
    RegDC_UseControl_t *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get());
    while (use != nullptr) {
        DamTS_Private *p = privateOfUse(use);
        auto *next = p != nullptr ? static_cast<RegDC_UseControl_t *>(p->LUWNext.get()) : nullptr;
        // The chain starts at the next queue once this one is settled, while its entry is still held (a death
        // there halts the region): whoever takes the chain over after a death between two queues settles
        // only those not settled yet.
        const auto passed = [&] {
            t->LUWChain = next;
            if (t->LUWQCount > 0) --t->LUWQCount;
        };
        char key[REGDC_KEY_MAX + 1] = {};
        void *held = nullptr;
        if (reaping) {
            std::memcpy(key, entryOf(use)->Key, REGTS_KEY_MAX + 1);
            if (RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
                passed();
                use = next;
                continue;
            }
        } else if (RegTS_ExclusivePtrRun(use, key, &held, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
            SUPER_ABEND_TASK("RegTS_ExclusivePtrRun(use, key, &held, REGDC_DELTAMODE_CANCEL) == QMV_OK",
                             COMPONENT, 2561, "RegTS_ExclusivePtrRun() failed");
        }
        auto *e = static_cast<RegTS_IEntry *>(held);
        p = privateOf(e);
        const uint32_t action = p != nullptr ? p->RecoverableFields.Action : DAMTS_ACTION_NONE;
        const bool gone = action == DAMTS_ACTION_NDELETED ||
                          (commit ? action == DAMTS_ACTION_EDELETED : action == DAMTS_ACTION_NCREATED);
        if (p == nullptr && !commit)
            SUPER_ABEND_TASK("!(p == nullptr && !commit)", COMPONENT, 2562,
                             "We must have private data for queue %s", key);
        if (action >= DAMTS_ACTION_NONE)
            SUPER_HALT_REGION_U5701("action < DAMTS_ACTION_NONE", COMPONENT, 2563,
                                    "Nothing has happened to queue %s", key);
        // The queue count went down at the delete: an abort takes back a queue made or deleted in the unit.
        if (!commit && action == DAMTS_ACTION_NCREATED) countDeleted();
        if (!commit && action == DAMTS_ACTION_EDELETED) count(DAMTS_STAT_QUEUES);
        if (gone) {
            passed();
            removeQueue(held, key, commit);
        } else {
            DamTS_RecoverableFields &f = p->RecoverableFields;
            if (commit)
                f.RealItemCount = f.ItemCount;
            else
                f.ItemCount = f.RealItemCount;
            f.Action = DAMTS_ACTION_NONE;
            p->DeletedInUnit = 0;
            p->LUWNext = nullptr;
            passed();
            if (RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK) != QMV_OK)
                SUPER_HALT_REGION_U5701("RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK) == QMV_OK",
                                        COMPONENT, 2564, "RegTS_DeltaIEntry failed");
        }
        if (!reaping) UnlockQueueName(key);
        use = next;
        if (use != nullptr && !reaping) wexa_HoldAt("settled1");
    }
    t->LUWQCount = 0;
    t->LUWChain = nullptr;
    FreeRecHandle(t);
}

// The chain this recovery server took back from the server it recovers, in its task's part (null when none
// waits for its finish), and the recovery's block, which keeps the outcome heard for it: the reaper of
// this server finds it there.
DamTS_TSQMgtData *handedOver = nullptr;
TasLU_RSInfo *handedOverBlock = nullptr;

// Where the outcome of a chain is noted until its finish settles it: a replayed branch's (its block) or the
// handed-over chain's; null for a live unit of work's, which settles at once. A recovery's commit and abort
// come before the backend's own, so a queue settled there would show items the backend has not committed.
uint32_t *deferredOutcome(DamTS_TSQMgtData *t) {
    if (t->ExitRegistered == REPLAYED_CHAIN) return &reinterpret_cast<ReplayedChain *>(t)->Outcome;
    return t == handedOver ? &handedOverBlock->TSOutcome : nullptr;
}

void settleOrNote(DamTS_TSQMgtData *t, bool commit) {
    if (uint32_t *outcome = deferredOutcome(t))
        *outcome = commit ? DAMTS_REPLAY_COMMITTED : DAMTS_REPLAY_BACKED_OUT;
    else
        settle(t, commit);
}

DamTS_TSQMgtData *dataOf(uint32_t word) {
    return reinterpret_cast<DamTS_TSQMgtData *>(static_cast<uintptr_t>(word));
}

// A recovery server lost with queues of the chain it took back still in its task's part: they are settled
// to the outcome it heard, once; with none heard they go back to the recovery's block, uses and all, for
// its successor, which takes their queue-name locks again (the lost server's went with its task's).
void leaveHandedOver(TCA *tca, DamTS_TSQMgtData *t) {
    TasLU_RSInfo *block = TasLU_FindRS_Info(uint32_t(tca->AppSrvId));
    if (block == nullptr) return; // its queues stay marked: a restart's replay takes them on
    if (block->TSOutcome == DAMTS_REPLAY_IN_DOUBT) {
        DamTS_TransferTSQs(tca, block);
        return;
    }
    t->RecFileHandle = nullptr; // the switch's clean-up of the dead process frees its handles
    settle(t, block->TSOutcome == DAMTS_REPLAY_COMMITTED, true);
    block->TSWork = nullptr;
    block->TSOutcome = DAMTS_REPLAY_IN_DOUBT;
}

} // namespace

namespace damts {

const TasLU_Upcalls LUWUpcalls = {
    TASLU_UC_DAMTS_PREPARE, TASLU_UC_DAMTS_PREPARE, TASLU_UC_DAMTS_COMMIT, TASLU_UC_DAMTS_COMMIT,
    TASLU_UC_DAMTS_ABORT,   TASLU_UC_DAMTS_ABORT,   TASLU_UC_EMPTY,        0};
const TasLU_Upcalls ReplayedUpcalls = {TASLU_UC_EMPTY,          0,
                                       TASLU_UC_DAMTS_COMMIT,   TASLU_UC_DAMTS_COMMIT,
                                       TASLU_UC_DAMTS_ABORT,    TASLU_UC_DAMTS_ABORT,
                                       TASLU_UC_DAMTS_FINISHED, TASLU_UC_DAMTS_FINISHED};

void FreeRecHandle(DamTS_TSQMgtData *t) {
    if (!t->RecFileHandle) return;
    const uint32_t rc = sw()->FreeHandle(static_cast<DamFS_Handle *>(t->RecFileHandle.get()));
    if (rc != 0) SUPER_HALT_REGION_U5701("rc == 0", COMPONENT, 2565, "DamFS_FreeHandle failed %d", int(rc));
    t->RecFileHandle = nullptr;
}

uint32_t LUWUpdate(RegDC_UseControl_t *QueueEntry) {
    TCA_Task &task = TasTA_MyTCA()->Task;
    const Tid tid = task.TCA_TasLU.CurrentTid;
    if (tid.ProcessId == 0 && tid.TranTid == 0)
        SUPER_HALT_REGION_U5701("!(tid.ProcessId == 0 && tid.TranTid == 0)", COMPONENT, 2566,
                                "Registering recoverable work with no current LUW");
    DamTS_Private *p = privateOfUse(QueueEntry);
    if (p->LUWTid[0] == tid.ProcessId && p->LUWTid[1] == tid.TranTid) return QMV_OK;
    DamTS_TSQMgtData *t = DamTS_TaskData();
    if (!t->LUWChain) {
        TasTA_MyTCA()->Perm.TCA_PermTasLU.TSWorkRegistered = 1;
        Tid copy = tid;
        const uint32_t rc = TasLU_Register(&copy, &LUWUpcalls, RegionWordChecked(t));
        if (rc != QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023093E, 2567);
            if (rc == QMV_ABEND) return rc;
            SupER_StoreAbend(SupER_StrToAb("A23L", 0));
            return QMV_ABEND;
        }
    }
    // Marked only once chained: a queue marked but not chained would never be settled by this unit of work.
    p->LUWTid[0] = tid.ProcessId;
    p->LUWTid[1] = tid.TranTid;
    char key[REGTS_KEY_MAX + 1];
    std::memcpy(key, entryOf(QueueEntry)->Key, sizeof key);
    void *held = nullptr;
    uint32_t rc = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2568, "RegTS_GetPtrRun failed %d", int(rc));
    privateOf(static_cast<RegTS_IEntry *>(held))->LUWNext = t->LUWChain;
    RegDC_UseControl_t *head = nullptr;
    rc = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, &head);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2569, "RegTS_DeltaUseIEntry failed %d", int(rc));
    t->LUWChain = head;
    ++t->LUWQCount;
    return QMV_OK;
}

void LUWUnchainHead(const char *key) {
    DamTS_TSQMgtData *t = DamTS_TaskData();
    auto *head = static_cast<RegDC_UseControl_t *>(t->LUWChain.get());
    if (head == nullptr || std::memcmp(entryOf(head)->Key, key, REGTS_KEY_MAX + 1) != 0)
        SUPER_HALT_REGION_U5701(
            "!(head == nullptr || std::memcmp(entryOf(head)->Key, key, REGTS_KEY_MAX + 1) != 0)", COMPONENT,
            2570, "Queue %s is not the newest of the chain", key);
    DamTS_Private *p = privateOfUse(head);
    t->LUWChain = p->LUWNext;
    p->LUWNext = nullptr;
    p->LUWTid[0] = p->LUWTid[1] = 0;
    --t->LUWQCount;
    const uint32_t rc = RegTS_EndUseRun(head);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2571, "RegTS_EndUseRun failed %d", int(rc));
}

} // namespace damts

KOVA_EXPORT void DamTS_Commit(Tid *, uint32_t Data) {
    INFTR_ENTRY(COMPONENT, "()");
    count(DAMTS_STAT_COMMITS);
    settleOrNote(dataOf(Data), true);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void DamTS_Abort(Tid *, uint32_t Data) {
    INFTR_ENTRY(COMPONENT, "()");
    count(DAMTS_STAT_ABORTS);
    settleOrNote(dataOf(Data), false);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void DamTS_Finished(Tid *, uint32_t Data) {
    DamTS_TSQMgtData *t = dataOf(Data);
    const uint32_t *outcome = t != nullptr ? deferredOutcome(t) : nullptr;
    if (outcome == nullptr) return;
    INFTR_ENTRY(COMPONENT, "()");
    // Finished without an outcome heard: the branch was backed out.
    settle(t, *outcome == DAMTS_REPLAY_COMMITTED);
    if (t == handedOver) {
        // Settled: a successor of this server, should it die before its recovery ends, finds nothing.
        handedOverBlock->TSWork = nullptr;
        handedOverBlock->TSOutcome = DAMTS_REPLAY_IN_DOUBT;
        handedOver = nullptr;
        handedOverBlock = nullptr;
    } else if (StoRE_RegionDeallocate(t, 0) != QMV_OK) {
        SupER_ServiceLog("The block of a replayed unit of work's queues could not be freed");
    }
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void DamTS_TransferTSQs(TCA *tca, TasLU_RSInfo *block) {
    auto *t = reinterpret_cast<DamTS_TSQMgtData *>(tca->Task.TSQMgtData);
    if (!t->LUWChain) return; // a chain given back to the block already stays there
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr;
         use = static_cast<RegDC_UseControl_t *>(privateOfUse(use)->LUWNext.get()))
        RegDC_UnlinkWithTCA(use, &tca->Task);
    block->TSWork = t->LUWChain;
    t->LUWChain = nullptr;
}

KOVA_EXPORT void DamTS_RestoreTSQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid) {
    if (!block->TSWork) return;
    DamTS_TSQMgtData *t = DamTS_TaskData();
    Tid copy = *tid;
    // Settled at its finish, as a replayed branch's chain is.
    handedOver = t;
    handedOverBlock = block;
    block->TSOutcome = DAMTS_REPLAY_IN_DOUBT;
    if (TasLU_Register(&copy, &ReplayedUpcalls, RegionWordChecked(t)) == QMV_ABEND) TasLU_ForceAbendU1601();
    for (auto *use = static_cast<RegDC_UseControl_t *>(block->TSWork.get()); use != nullptr;
         use = static_cast<RegDC_UseControl_t *>(privateOfUse(use)->LUWNext.get()))
        RegDC_LinkUseControl(use);
    t->LUWChain = block->TSWork;
}

KOVA_EXPORT void DamTS_CleanUpDeadTask(TCA *tca) {
    auto *t = reinterpret_cast<DamTS_TSQMgtData *>(tca->Task.TSQMgtData);
    if (DamTS_RCA *a = area()) {
        // A CAGE run that died with its server leaves the purge to the next run.
        {
            const SupPR_MutexHold hold(&a->Mutex);
            if (a->CageActive == RegionWord(tca)) a->CageActive = 0;
        }
    }
    if (!t->LUWChain || area() == nullptr) return;
    if (tca->Perm.TCA_PermTasLU.RecoveryServer == 1) {
        INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(tca));
        leaveHandedOver(tca, t);
        INFTR_RETURN_VOID();
    }
    // Unprepared work's records went with the dead connection, so its counts go back now.
    if (TasLU_DeadTaskPrepared(tca)) return;
    INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(tca));
    count(DAMTS_STAT_ABORTS);
    t->RecFileHandle = nullptr; // the switch's clean-up of the dead process frees its handles
    settle(t, false, true);
    INFTR_RETURN_VOID();
}

KOVA_FUNCTOKEN_FIXED(damtsCommit, TASLU_UC_DAMTS_COMMIT, DamTS_Commit);
KOVA_FUNCTOKEN_FIXED(damtsAbort, TASLU_UC_DAMTS_ABORT, DamTS_Abort);
KOVA_FUNCTOKEN_FIXED(damtsFinished, TASLU_UC_DAMTS_FINISHED, DamTS_Finished);
