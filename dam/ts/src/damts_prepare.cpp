// A unit of work's queues in its prepared record, for a branch another system coordinates: the prepare
// writes the chain (each queue's name, definition, counts and action) as temporary storage's entry, and a
// recovery server that replays the record after a restart builds the chain again on top of the queues the
// start rebuilt from the committed records: the unit of work's counts and actions, its queue-name locks and
// its registration, so that a task meanwhile waits for the queue as it would for a live unit of work, and the
// late commit or backout settles the queues as a live one's syncpoint does.
#include "dam/ts/src/damts_int.h"
#include "dam/ts/src/damts_prepared.h"

#include "base/functoken.h"
#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <time.h>

#include <cstring>

namespace {

using namespace damts;

DamTS_TSQMgtData *dataOf(uint32_t word) {
    return reinterpret_cast<DamTS_TSQMgtData *>(static_cast<uintptr_t>(word));
}

void describe(const RegTS_IEntry *e, const DamTS_Private *p, PreparedQueue *q) {
    std::memset(q, 0, sizeof *q);
    std::memcpy(q->Key, e->Key, sizeof q->Key);
    std::memcpy(q->RemoteSysId, e->RemoteSysId, sizeof q->RemoteSysId);
    std::memcpy(q->RemoteName, e->RemoteName, sizeof q->RemoteName);
    q->RSLKey = e->RSLKey;
    q->RecoverFlag = e->RecoverFlag;
    q->DynamicEntry = e->DynamicEntry;
    q->StorageType = p->StorageType;
    const DamTS_RecoverableFields &f = p->RecoverableFields;
    q->ModuleId = f.ModuleId;
    q->Action = f.Action;
    q->RealItemCount = f.RealItemCount;
    q->ItemCount = f.ItemCount;
    q->NextAuxItem = p->NextAuxItem;
    q->DeletedInUnit = p->DeletedInUnit;
    std::memcpy(q->LastUsed, f.LastUsed, sizeof q->LastUsed);
}

// Waits for the start's rebuild of the queues (a recovery server can start before it ends): false when
// it did not come in the bound, after which the chain goes on top of what there is.
bool awaitRebuild() {
    constexpr int kTries = 6000; // 10 ms each
    for (int i = 0; i < kTries; ++i) {
        const DamTS_RCA *a = area();
        if (a != nullptr && __atomic_load_n(&a->Rebuilt, __ATOMIC_ACQUIRE) != 0) return true;
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

void release(void *held) {
    const uint32_t rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2621, "RegTS_DeltaIEntry failed %d", int(rc));
}

// Whether the recovering task's own chain (the hand-over of a server lost in a running region) holds e.
bool handedOver(const RegTS_IEntry *e) {
    for (auto *use = static_cast<RegDC_UseControl_t *>(DamTS_TaskData()->LUWChain.get()); use != nullptr;
         use = static_cast<RegDC_UseControl_t *>(privateOf(entryOf(use))->LUWNext.get()))
        if (entryOf(use) == e) return true;
    return false;
}

// The entry of q's queue held into *held, made from q's definition when the rebuild did not see the queue
// (made in the unit of work: its control record waits in the prepared transaction). QMV_OK or
// DAMTS_RESTORE_FAILED.
uint32_t holdEntry(const PreparedQueue &q, void **held) {
    uint32_t rc = RegTS_GetPtrRun(q.Key, held, REGDC_DELTAMODE_CANCEL);
    if (rc == REGTS_WENTRY_NOTFOUND) {
        RegTS_IEntry fresh;
        std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
        std::memcpy(fresh.RemoteSysId, q.RemoteSysId, sizeof fresh.RemoteSysId);
        std::memcpy(fresh.RemoteName, q.RemoteName, sizeof fresh.RemoteName);
        fresh.RSLKey = q.RSLKey;
        fresh.RecoverFlag = q.RecoverFlag;
        fresh.DynamicEntry = q.DynamicEntry;
        rc = RegTS_InsertRun(q.Key, &fresh);
        if (rc != QMV_OK && rc != REGTS_WENTRY_EXISTS) return DAMTS_RESTORE_FAILED;
        rc = RegTS_GetPtrRun(q.Key, held, REGDC_DELTAMODE_CANCEL);
    }
    return rc == QMV_OK ? QMV_OK : DAMTS_RESTORE_FAILED;
}

// Whether the queues have run on since the start took on every unit of work of the last run: a replay now
// is of a server lost in this run, whose queues show what of its work is still unsettled.
bool ranOn() {
    const DamTS_RCA *a = area();
    return a != nullptr && __atomic_load_n(&a->Rebuilt, __ATOMIC_ACQUIRE) == DAMTS_REBUILT_RAN_ON;
}

// Whether the rebuild shows q's queue other than as it was before the unit of work that voted q (its
// committed count; none for a queue the unit made): a unit of work after it changed the queue and
// committed, so the unit had settled it already, by a backout since it was not committed.
bool movedOn(const PreparedQueue &q, const RegTS_IEntry *e) {
    const bool existed = q.Action == DAMTS_ACTION_EDELETED || q.Action == DAMTS_ACTION_EUPDATED;
    const DamTS_Private *p = e != nullptr ? privateOf(e) : nullptr;
    return (p != nullptr ? p->RecoverableFields.RealItemCount : 0) != (existed ? q.RealItemCount : 0);
}

// The queue of q as the unit of work tid left it, chained into t with its queue-name lock: QMV_OK or
// DAMTS_RESTORE_FAILED. A queue the hand-over chained already (a server lost in a running region) only gets
// its lock back. In a region that ran on, a queue the unit of work's own settle reached (gone, or no change
// of it pending) is left alone: another unit of work may have changed it since. So is, after a restart, a
// queue of a unit of work not committed (undone) that another unit of work changed since.
uint32_t rebuildQueue(const Tid &tid, const PreparedQueue &q, DamTS_TSQMgtData *t, bool live, bool undone) {
    if (LockQueueName(q.Key, true) != 0) return DAMTS_RESTORE_FAILED;
    if (!live && undone) {
        void *seen = nullptr;
        const bool there = RegTS_GetPtrRun(q.Key, &seen, REGDC_DELTAMODE_CANCEL) == QMV_OK;
        const bool moved = movedOn(q, there ? static_cast<RegTS_IEntry *>(seen) : nullptr);
        if (there) release(seen);
        if (moved) {
            UnlockQueueName(q.Key);
            return QMV_OK;
        }
    }
    void *held = nullptr;
    const uint32_t found = live ? RegTS_GetPtrRun(q.Key, &held, REGDC_DELTAMODE_CANCEL) : holdEntry(q, &held);
    if (found != QMV_OK) {
        UnlockQueueName(q.Key);
        return live && found == REGTS_WENTRY_NOTFOUND ? QMV_OK : DAMTS_RESTORE_FAILED;
    }
    auto *e = static_cast<RegTS_IEntry *>(held);
    DamTS_Private *p = privateOf(e);
    // Marked for the unit of work already: by the hand-over, or by a recovery server that died before the
    // outcome, whose chain nobody settles now.
    const bool marked = p != nullptr && p->LUWTid[0] == tid.ProcessId && p->LUWTid[1] == tid.TranTid;
    if (live && !(marked && p->RecoverableFields.Action != DAMTS_ACTION_NONE)) {
        release(held);
        UnlockQueueName(q.Key);
        return QMV_OK;
    }
    if (marked && handedOver(e)) {
        release(held);
        return QMV_OK;
    }
    const bool made = p == nullptr;
    if (made && (p = newPrivate(q.StorageType, q.ModuleId, q.Action)) == nullptr) {
        release(held);
        UnlockQueueName(q.Key);
        return DAMTS_RESTORE_FAILED;
    }
    setPrivate(e, p);
    p->StorageType = q.StorageType;
    p->NextAuxItem = q.NextAuxItem;
    p->DeletedInUnit = q.DeletedInUnit;
    p->ItemsCounted = 1;
    p->LUWTid[0] = tid.ProcessId;
    p->LUWTid[1] = tid.TranTid;
    DamTS_RecoverableFields &f = p->RecoverableFields;
    f.RealItemCount = q.RealItemCount;
    f.ItemCount = q.ItemCount;
    f.ModuleId = q.ModuleId;
    f.Action = q.Action;
    std::memcpy(f.LastUsed, q.LastUsed, sizeof f.LastUsed);
    // The queue count as the live unit of work left it: a queue it made counts, one it deleted does not.
    if (made && q.Action == DAMTS_ACTION_NCREATED) countCreated();
    if (!made && !marked && q.Action == DAMTS_ACTION_EDELETED) countDeleted();
    p->LUWNext = t->LUWChain;
    RegDC_UseControl_t *use = nullptr;
    const uint32_t rc = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, &use);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2622, "RegTS_DeltaUseIEntry failed %d", int(rc));
    t->LUWChain = use;
    ++t->LUWQCount;
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t DamTS_Prepare(Tid *tid, uint32_t Data, uint32_t *length, void **data) {
    DamTS_TSQMgtData *t = dataOf(Data);
    if (t == nullptr || !t->LUWChain || !TasLU_SpansSystems(tid)) return TASLU_VOTE_ABSTAIN;
    INFTR_ENTRY(COMPONENT, "()");
    uint32_t queues = 0;
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr;
         use = static_cast<RegDC_UseControl_t *>(privateOf(entryOf(use))->LUWNext.get()))
        ++queues;
    const uint32_t size = 4 + PREPARED_HEAD + queues * uint32_t(sizeof(PreparedQueue));
    void *block = nullptr;
    // Without room the branch keeps its old form: the queues its late commit makes join at the merge.
    if (StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &block, 0, COMPONENT) != QMV_OK || block == nullptr)
        INFTR_RETURN_RC(TASLU_VOTE_ABSTAIN);
    auto *out = static_cast<uint8_t *>(block);
    const uint32_t head[3] = {TASLU_REPREPARE_DAMTS, PREPARED_VERSION, queues};
    std::memcpy(out, head, sizeof head);
    PreparedQueue q;
    uint32_t at = sizeof head;
    for (auto *use = static_cast<RegDC_UseControl_t *>(t->LUWChain.get()); use != nullptr;) {
        const RegTS_IEntry *e = entryOf(use);
        const DamTS_Private *p = privateOf(e);
        describe(e, p, &q);
        std::memcpy(out + at, &q, sizeof q);
        at += sizeof q;
        use = static_cast<RegDC_UseControl_t *>(p->LUWNext.get());
    }
    *data = block;
    *length = size;
    INFTR_RETURN_RC(TASLU_VOTE_YES);
}

KOVA_EXPORT uint32_t DamTS_Reprepare(const Tid *tid, const void *data, uint32_t length, uint32_t outcome) {
    INFTR_ENTRY(COMPONENT, "(%u, %u)", unsigned(length), unsigned(outcome));
    uint32_t queues = 0;
    // The whole entry is read before anything is held.
    if (outcome > DAMTS_REPLAY_BACKED_OUT || !ReadPrepared(data, length, &queues))
        INFTR_RETURN_RC(DAMTS_RESTORE_FAILED); // the replay's halt names the unit of work
    if (!awaitRebuild()) SupER_ServiceLog("Queues of a replayed unit of work held before the rebuild ended");
    const bool live = ranOn();
    // Committed by the backend before the region stopped: its queues were settled and let go, and the
    // rebuild shows them as the units of work after it left them.
    if (!live && outcome == DAMTS_REPLAY_COMMITTED && UnitMarkFound(*tid)) INFTR_RETURN_RC(QMV_OK);
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(ReplayedChain), nullptr, COMPONENT, &block) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023031E, 2623);
        INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
    }
    std::memset(block, 0, sizeof(ReplayedChain));
    auto *t = &static_cast<ReplayedChain *>(block)->Data;
    t->ExitRegistered = REPLAYED_CHAIN;
    static_cast<ReplayedChain *>(block)->Outcome = outcome;
    uint32_t result = QMV_OK;
    // The chain keeps the order the prepare wrote: newest first.
    for (uint32_t i = queues; i-- > 0 && result == QMV_OK;) {
        if (rebuildQueue(*tid, PreparedQueueAt(data, i), t, live, outcome != DAMTS_REPLAY_COMMITTED) !=
            QMV_OK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023031E, 2625);
            result = DAMTS_RESTORE_FAILED;
        }
    }
    Tid copy = *tid;
    if (!t->LUWChain) {
        StoRE_RegionDeallocate(t, 0);
        INFTR_RETURN_RC(result);
    }
    if (result == QMV_OK && TasLU_Register(&copy, &ReplayedUpcalls, RegionWordChecked(t)) == QMV_OK)
        INFTR_RETURN_RC(QMV_OK);
    // The replay halts the region: the queues chained so far are let go as a backout leaves them.
    static_cast<ReplayedChain *>(block)->Outcome = DAMTS_REPLAY_BACKED_OUT;
    DamTS_Finished(&copy, RegionWordChecked(t));
    INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
}

KOVA_FUNCTOKEN_FIXED(damtsPrepare, TASLU_UC_DAMTS_PREPARE, DamTS_Prepare);
