// A queue's private part: made and freed, and reached under the definition store's lock of its entry. A
// reader or writer locks the entry for one item operation; a delete first waits, one second at a time and
// holding nothing meanwhile, until no other task uses the entry.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"
#include "reg/dc/regdc_again.h"

#include <cstring>
#include <ctime>

namespace {

using namespace damts;

// Ties a task's use, hold or pin of a TSD entry to the queue block that hangs from it. The usual
// path locks the entry, then its items, finds or makes the private part, and lets go in the
// reverse order; a QueueClaim instead rests on a hold or a noted pin and takes the item lock
// alone. Snapshots copy the private part and keep neither lock, so what protects them afterwards
// is the queue-name lock that LockedSnapshot takes first. Deletion turns its use into exclusive
// access and waits for the other users to leave.
constexpr const char *PRIVATE_TAG = "QMV23PRV";
constexpr const char *ITEM_TAG = "QMV23MIS";

// Locks the used entry and its items and finds its private part, making one when asked: QMV_OK with both
// locked.
uint32_t lockPrivate(RegDC_UseControl_t **use, int32_t make, uint32_t type, uint32_t action,
                     RegTS_IEntry **entry) {
    const uint32_t rc = RegTS_LockUsedIEntry(*use);
    if (rc != QMV_OK) return rc;
    RegTS_IEntry *e = entryOf(*use);
    lockItems(e);
    // The check and the making below happen under both locks, so two tasks cannot each hang a new
    // part on the same entry.
    if (!e->DamTSPrivate) {
        if (!make) {
            unlockItems(e);
            const uint32_t u = RegTS_UnlockUsedIEntry(*use);
            if (u != QMV_OK)
                SUPER_ABEND_TASK("u == QMV_OK", COMPONENT, 2340, "RegTS_UnlockUsedIEntry failed %d", int(u));
            return DAMTS_QUEUE_NOT_FOUND;
        }
        DamTS_Private *p = newPrivate(type, DAMTS_MODULE_COMMAND, action);
        if (p == nullptr) {
            unlockItems(e);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023090E, 2341);
            SupER_StoreAbend(SupER_StrToAb("A23S", 0));
            RegTS_UnlockUsedIEntry(*use);
            return QMV_ABEND;
        }
        e->DamTSPrivate = p;
    }
    // A lookup counts as a use too, even when it only reads or has just made the part.
    stampUsed(privateOf(e));
    *entry = e;
    return QMV_OK;
}

} // namespace

namespace damts {

// Null until the region area exists; locking and unlocking then do nothing.
SupPR_ProcMutex *itemLockOf(const RegTS_IEntry *e) {
    DamTS_RCA *a = area();
    if (a == nullptr) return nullptr;
    const auto at = reinterpret_cast<uintptr_t>(e);
    // Queues share the 16 locks: an entry at 0x2000 gives 0x80 ^ 1 = 0x81, lock 1, and one at
    // 0x2040 gives 0x80, lock 0. A thread that holds one queue's lock must not take another's,
    // since both may be the same mutex and the second take abends the task.
    return &a->ItemLocks[((at >> 6) ^ (at >> 13)) % DAMTS_ITEM_LOCKS];
}

// Call with the item lock held: a living holder's change cannot be seen then, so a mark still set
// means the chain, count or index may be inconsistent, and the region halts.
void checkUnchanging(const RegTS_IEntry *e) {
    if (const DamTS_Private *p = privateOf(e); p != nullptr && p->Changing != 0)
        SUPER_HALT_REGION_U5701("p->Changing == 0", COMPONENT, 2348,
                                "A queue's items were left half changed by a holder that died");
}

void stampUsed(DamTS_Private *p) {
    // The coarse clock, and the stamp written only when it moves into another second: a queue's age is told
    // in seconds (CAGE's limit is in days), and most requests of a busy queue come within the second.
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    int32_t *used = p->RecoverableFields.LastUsed;
    // The microseconds therefore stay those of the first use seen in that second.
    if (used[0] == int32_t(now.tv_sec)) return;
    used[0] = int32_t(now.tv_sec);
    used[1] = int32_t(now.tv_nsec / 1000);
}

// Returns null when region storage is short. The caller links the part into the entry.
DamTS_Private *newPrivate(uint32_t storageType, uint32_t moduleId, uint32_t action) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(DamTS_Private), PRIVATE_TAG, COMPONENT, &block) != QMV_OK) return nullptr;
    auto *p = static_cast<DamTS_Private *>(block);
    p->StorageType = storageType;
    p->NextAuxItem = 1;
    std::memcpy(p->MainItems.Tag, ITEM_TAG, 8);
    // An empty queue is the anchor linked to itself in both directions, not a null chain.
    p->MainItems.Next = &p->MainItems;
    p->MainItems.Prev = &p->MainItems;
    p->RecoverableFields.RecMain = storageType == DAMTS_STORAGE_REC_MAIN ? 1 : 0;
    stampUsed(p);
    p->RecoverableFields.ModuleId = moduleId;
    p->RecoverableFields.Action = action;
    return p;
}

SupPR_ProcMutex *lockItemsOf(const RegTS_IEntry *e) {
    SupPR_ProcMutex *m = itemLockOf(e);
    if (m == nullptr) return nullptr;
    // Taken over from a dead holder or not, the mark says whether it died in a change.
    if (SupPR_ProcMutexLock(m) == SUPPR_PROCMUTEX_DEADLOCK)
        SUPER_ABEND_TASK("SupPR_ProcMutexLock(m) != SUPPR_PROCMUTEX_DEADLOCK", COMPONENT, 2349,
                         "A queue's item lock taken twice");
    checkUnchanging(e);
    return m;
}

void lockItems(const RegTS_IEntry *e) {
    lockItemsOf(e);
}

// Only the entry's address is used here; its contents are not read.
void unlockItems(const RegTS_IEntry *e) {
    if (SupPR_ProcMutex *m = itemLockOf(e)) SupPR_ProcMutexUnlock(m);
}

// The former part is neither freed nor looked at, so it stays the caller's concern.
void setPrivate(RegTS_IEntry *e, DamTS_Private *p) {
    ItemLock lock(e);
    e->DamTSPrivate = p;
}

void freePrivate(RegTS_IEntry *e, bool items) {
    DamTS_Private *p = nullptr;
    {
        ItemLock lock(e);
        p = privateOf(e);
        // An auxiliary queue has no main-storage items to free. With items false the caller
        // answers for any that remain.
        if (items && p != nullptr && p->StorageType != DAMTS_STORAGE_AUX) MainDelete(e);
        e->DamTSPrivate = nullptr;
    }
    // The entry's word was cleared under the lock, so a request that locks the items later finds
    // no part, and the block can be freed outside it.
    if (p != nullptr) StoRE_RegionDeallocate(p, 0);
}

// Any earlier claim ends first, which also avoids taking the same item lock twice.
void QueueClaim::adoptHold(RegDC_Hold &&held) {
    end();
    held_ = std::move(held);
    e_ = held_.entry<RegTS_IEntry>();
    lock_ = lockItemsOf(e_);
}

void QueueClaim::adoptPin(RegTS_IEntry *e, RegDC_UseControl_t *note) {
    end();
    note_ = note;
    e_ = e;
    lock_ = lockItemsOf(e_);
}

// The item lock goes before the pin or hold, because that is what keeps the entry in place.
uint32_t QueueClaim::endTaken() {
    e_ = nullptr;
    if (SupPR_ProcMutex *m = std::exchange(lock_, nullptr)) SupPR_ProcMutexUnlock(m);
    if (RegDC_UseControl_t *note = std::exchange(note_, nullptr)) {
        RegDC_UnpinNoted(note);
        return QMV_OK;
    }
    return held_.end();
}

uint32_t QueueClaim::toUse(RegDC_UseControl_t **use) {
    *use = nullptr;
    if (std::exchange(e_, nullptr) == nullptr) return REGDC_WENTRY_NOTFOUND;
    if (SupPR_ProcMutex *m = std::exchange(lock_, nullptr)) SupPR_ProcMutexUnlock(m);
    if (RegDC_UseControl_t *note = std::exchange(note_, nullptr)) return RegDC_UseNoted(note, use);
    if (!held_) return REGDC_WENTRY_NOTFOUND; // a kept entry: nothing of the store's to turn into a use
    return held_.toUse(use);
}

// On QMV_OK entry and items stay locked until UnlockPrivate. A part made here is main storage with
// no action pending.
uint32_t GetPrivateData(RegDC_UseControl_t **UseCtl, int32_t ReEstablish, const char *Key,
                        RegTS_IEntry **IEntry) {
    INFTR_ENTRY(COMPONENT, "(Key %.9s, ReEstablish %s)", Key, ReEstablish ? "TRUE" : "FALSE");
    INFTR_RETURN_RC(lockPrivate(UseCtl, ReEstablish, DAMTS_STORAGE_MAIN, DAMTS_ACTION_NONE, IEntry));
}

void UnlockPrivate(RegDC_UseControl_t *Use) {
    unlockItems(entryOf(Use));
    if (RegTS_UnlockUsedIEntry(Use) != QMV_OK)
        SUPER_ABEND_TASK("RegTS_UnlockUsedIEntry(*Use) == QMV_OK", COMPONENT, 2544,
                         "Could not release IEntry lock");
}

// Unlike GetPrivateData, a part made here is auxiliary and marked as created by the unit of work.
uint32_t GetPrivateSnapshot(RegDC_UseControl_t **Use, int32_t ReCreate, DamTS_Private *Copy) {
    RegTS_IEntry *e = nullptr;
    const uint32_t rc = lockPrivate(Use, ReCreate, DAMTS_STORAGE_AUX, DAMTS_ACTION_NCREATED, &e);
    if (rc != QMV_OK) return rc;
    std::memcpy(static_cast<void *>(Copy), privateOf(e), sizeof *Copy);
    unlockItems(e);
    RegTS_UnlockUsedIEntry(*Use);
    return QMV_OK;
}

// True when a unit of work that is not chained in this task still has changes on the queue. An
// action with a tid of two zero words does not count.
bool UnsettledElsewhere(const DamTS_Private *p) {
    return p != nullptr && p->RecoverableFields.Action != DAMTS_ACTION_NONE &&
           (p->LUWTid[0] != 0 || p->LUWTid[1] != 0) && !ChainedHere(p);
}

// Enter with the queue name locked. It is released during the sleep so that the owner can settle,
// and is locked again only when 0 is returned.
uint32_t AwaitSettled(const char *Key, int32_t *Waited) {
    UnlockQueueName(Key);
    const int32_t limit = TasTA_MyTCA()->Task.DeadLockTimeout;
    // Each wait is a tenth of a second: a limit of 5 abends on the call that finds 50 waits done,
    // and 0 waits without end.
    if (limit != 0 && *Waited >= limit * 10) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023098E, 2347);
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    }
    ++*Waited;
    const drav_Time pause = {0, 100 * 1000}; // 100 ms
    drav_ThreadSleep(&pause);
    return LockQueueName(Key);
}

// Key needs REGTS_KEY_MAX + 1 bytes. On QMV_OK the name lock stays held, which the caller must
// release.
uint32_t LockedSnapshot(RegDC_UseControl_t **Use, int32_t ReCreate, char *Key, DamTS_Private *Copy) {
    std::memcpy(Key, entryOf(*Use)->Key, REGTS_KEY_MAX + 1);
    if (const uint32_t rc = LockQueueName(Key); rc != 0) return rc;
    for (int32_t waited = 0;;) {
        const uint32_t rc = GetPrivateSnapshot(Use, ReCreate, Copy);
        // No queue: nothing of it is this unit of work's to keep locked.
        if (rc == DAMTS_QUEUE_NOT_FOUND) UnlockQueueName(Key);
        if (rc != QMV_OK || !UnsettledElsewhere(Copy)) return rc;
        // The loop then takes a fresh snapshot, as the other unit of work may have changed or
        // removed the queue.
        if (const uint32_t again = AwaitSettled(Key, &waited); again != 0) return again;
    }
}

// Uses up *Use, which is null afterwards. On QMV_OK the caller has the entry exclusively, with no
// other users and a private part present.
uint32_t GetDeleteAccess(RegDC_UseControl_t **Use, char *Key, RegTS_IEntry **IEntry) {
    INFTR_ENTRY(COMPONENT, "(%p)", static_cast<void *>(*Use));
    const int32_t limit = TasTA_MyTCA()->Task.DeadLockTimeout;
    void *held = nullptr;
    uint32_t rc = RegTS_ExclusivePtrRun(*Use, Key, &held, REGDC_DELTAMODE_CANCEL);
    *Use = nullptr;
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2342, "RegTS_ExclusivePtrRun failed %x", unsigned(rc));
    int32_t passes = 0;
    while (held != nullptr && static_cast<RegTS_IEntry *>(held)->Header.RecordUseCount != 0) {
        // Exclusive access is given back before sleeping, or the other users could not finish.
        rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
        if (rc != QMV_OK)
            SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2343, "RegTS_DeltaRun failed %x", unsigned(rc));
        held = nullptr;
        const drav_Time second = {1, 0};
        drav_ThreadSleep(&second);
        count(DAMTS_STAT_DELETE_WAITS);
        // With a limit of 3 the fifth one-second sleep is the last, as passes is then 4. Nothing
        // is held at this point.
        if (limit != 0 && passes > limit) {
            SupER_Log(SUPER_CSMT, kova::msg::QMV023098E, 2344);
            SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
            INFTR_RETURN_RC(QMV_ABEND);
        }
        ++passes;
        // The entry may have been deleted during the sleep, so it is looked up by key again and
        // the old pointer is not reused.
        rc = RegTS_GetPtrRun(Key, &held, REGDC_DELTAMODE_CANCEL);
        if (rc == REGTS_WENTRY_NOTFOUND) {
            held = nullptr;
            break;
        }
        if (rc != QMV_OK)
            SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2345, "RegTS_GetPtrRun failed %lx for queue %s",
                             static_cast<unsigned long>(rc), Key);
    }
    // Either the entry vanished during the wait or it has no queue; in the second case it must be
    // released first.
    if (held == nullptr || !static_cast<RegTS_IEntry *>(held)->DamTSPrivate) {
        if (held != nullptr) {
            rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
            if (rc != QMV_OK)
                SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2346, "RegTS_DeltaIEntry failed %x for queue %s",
                                 unsigned(rc), Key);
        }
        INFTR_RETURN_RC(DAMTS_QUEUE_NOT_FOUND);
    }
    *IEntry = static_cast<RegTS_IEntry *>(held);
    INFTR_RETURN_RC(QMV_OK);
}

} // namespace damts
