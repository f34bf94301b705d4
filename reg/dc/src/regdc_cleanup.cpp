// The task-end clean-up: every claim left on a task's use list is undone, for the task's own process at
// task end or by the application manager for a server that died. A lock the task still holds in this
// process is not waited for (region mutexes are not recursive); one a dead process held is taken over.
#include "reg/dc/src/regdc_int.h"

#include "sup/os/supos_mutex.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

// Takes mutex for the clean-up: true when taken now, false when it stays owned by this process (by the
// task being cleaned up) after ten pauses, and is then released as the task's.
bool takeForCleanUp(SupPR_Mutex *mutex) {
    const uint32_t self = uint32_t(TasTA_MyTCA()->AppSrvId);
    int32_t state = SupOS_GetMutexState(mutex, self);
    if (state == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS && mutex->OwnerThread == drav_ThreadSelf()) return false;
    for (int i = 0; i < 10 && state == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS; ++i) {
        drav_ThreadYield();
        const drav_Time pause = {0, 100000};
        drav_ThreadSleep(&pause);
        state = SupOS_GetMutexState(mutex, self);
    }
    if (state == SUPOS_MUTEXSTATE_OWNED_BY_PROCESS) return false;
    SupPR_MutexLockFP(mutex);
    return true;
}

RegDC_ClassDB *cleanUpDB(const RegDC_UseControl_t *use) {
    if (use->Class < 0 || use->Class >= REGDC_CLASS_COUNT)
        SUPER_HALT_REGION_U5701("UseControlPtr->Class >= 0 && UseControlPtr->Class < REGDC_CLASS_COUNT",
                                KOVA_COMP_DC, 72, "Invalid class in use control");
    RegDC_ClassDB *db = regdc::classDB(use->Class);
    if (db == nullptr)
        SUPER_HALT_REGION_U5701("ClassDBPtr != NULL", KOVA_COMP_DC, 73, "No database structure");
    return db;
}

void endRecordUse(RegDC_UseControl_t *use) {
    RegDC_Private_t *entry = use->IEntry;
    const RegDC_ClassDB *db = cleanUpDB(use);
    takeForCleanUp(&entry->Mutex);
    regdc::beginChange(db, entry);
    if (use->Locked) {
        entry->HoldingThread = 0; // RegDC_LockUsedIEntry already took this use out of the count
    } else {
        if (!regdc::dropUse(entry))
            SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount > 0", KOVA_COMP_DC, 71,
                                    "Invalid RecordUseCount");
    }
    regdc::unlockEntry(db, entry);
}

void endBucketUse(RegDC_UseControl_t *use) {
    RegDC_HashEntry *bucket = &cleanUpDB(use)->Buckets[use->HashIndex];
    takeForCleanUp(&bucket->Mutex);
    if (regdc::dropPin(bucket) >= 0) regdc::wakeOne(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);
}

// A use whose exclusive run was waiting for the entry's lock: the use and the bucket's pin.
void endPinnedUse(RegDC_UseControl_t *use) {
    endRecordUse(use);
    endBucketUse(use);
}

// A pointer hold the task never ended: its change is undone from the copy, as a cancel would.
void undoHold(RegDC_UseControl_t *use) {
    RegDC_ClassDB *db = cleanUpDB(use);
    RegDC_Private_t *entry = use->IEntry;
    takeForCleanUp(&entry->Mutex);
    regdc::beginChange(db, entry);
    if (entry->Copy) {
        regdc::restore(use->Class, entry, db->RecordLength);
        regdc::freeCopy(entry);
    }
    entry->HoldingThread = 0;
    regdc::unlockEntry(db, entry);
    RegDC_DecrementHashUse(entry->HashEntry);
}

// A kept hold: its holder's means kept the entry only while the task lived (a dead server's FRTEs go before
// its tasks are cleaned up), so the entry's lock is released only when the entry is still in its bucket's
// chain, found on a pin as a look-up finds it. One that is gone cannot have been held: a delete takes the
// lock, and a dead holder's lock halts the region. One made anew at the same address is taken and released,
// which changes nothing.
void endKept(RegDC_UseControl_t *use) {
    RegDC_ClassDB *db = cleanUpDB(use);
    if (use->HashIndex >= db->TableEntries) return;
    RegDC_HashEntry *bucket = &db->Buckets[use->HashIndex];
    regdc::pin(bucket);
    RegDC_Private_t *entry = regdc::linked(bucket->Chain);
    while (entry != nullptr && entry != use->IEntry.get())
        entry = regdc::linked(entry->Next);
    if (entry != nullptr) {
        takeForCleanUp(&entry->Mutex);
        regdc::beginChange(db, entry);
        entry->HoldingThread = 0;
        regdc::unlockEntry(db, entry);
    }
    regdc::unpin(bucket);
}

// A claim kept on no list undone, and its cell given back.
void endUnlisted(RegDC_UseControl_t *cell) {
    if (cell->Type == REGDC_USETYPE_HOLD)
        undoHold(cell);
    else if (cell->Type == REGDC_USETYPE_KEPT)
        endKept(cell);
    else if (cell->Type == REGDC_USETYPE_HASH)
        endBucketUse(cell);
    else if (cell->Type == REGDC_USETYPE_PINNED)
        endPinnedUse(cell);
    else
        endRecordUse(cell);
    regdc::giveUseControl(cell);
}

} // namespace

KOVA_EXPORT bool RegDC_CleanUpCell(RegDC_UseControl_t *Cell) {
    if (Cell == nullptr || !regdc::cellInUse(Cell) || !Cell->Unlisted) return false;
    endUnlisted(Cell);
    return true;
}

KOVA_EXPORT void RegDC_CleanUp(TCA_Task *TCATask) {
    if (TCATask == nullptr) {
        REGDC_HALT(kova::msg::QMV034066E, 70, "U3466", "TCA for task was NULL", nullptr);
        return;
    }
    RegDC_TCATask *task = regdc::taskPartOf(TCATask);
    // A quick use, a quick hold or the pin of a hold that waited for its lock is on no list: the task's own
    // cell holds it.
    if (RegDC_UseControl_t *own = regdc::unlistedClaimOf(TCATask)) endUnlisted(own);
    drav_MutexLock(regdc::useListMutex());
    for (RegDC_UseControl_t *use = task->UseList; use != nullptr;) {
        char diagnosis[64];
        if (std::strncmp(use->Signature, REGDC_USE_SIGNATURE, 8) != 0) {
            drav_MutexUnlock(regdc::useListMutex());
            std::snprintf(diagnosis, sizeof diagnosis, "Invalid use control signature: %.8s", use->Signature);
            REGDC_HALT(kova::msg::QMV034066E, 74, "U3466", diagnosis, nullptr);
            return;
        }
        RegDC_UseControl_t *next = use->Next;
        switch (use->Type) {
        case REGDC_USETYPE_RECORD:
            endRecordUse(use);
            break;
        case REGDC_USETYPE_HASH:
            endBucketUse(use);
            break;
        case REGDC_USETYPE_HOLD:
            undoHold(use);
            break;
        case REGDC_USETYPE_PINNED:
            endPinnedUse(use);
            break;
        default:
            drav_MutexUnlock(regdc::useListMutex());
            std::snprintf(diagnosis, sizeof diagnosis, "Unknown Use Control type %d", int(use->Type));
            REGDC_HALT(kova::msg::QMV034066E, 75, "U3466", diagnosis, nullptr);
            return;
        }
        task->UseList = next;
        regdc::giveUseControl(use);
        use = next;
    }
    task->UseList = nullptr;
    drav_MutexUnlock(regdc::useListMutex());
}
