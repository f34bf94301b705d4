// Uses of entries and the task's use list. A use is a counted claim (RecordUseCount) recorded by a use
// control on the task's list; the list is what the task-end clean-up walks, also for a server that died,
// to end every use, bucket pin and pointer hold the task left.
#include "reg/dc/src/regdc_int.h"

#include "kon/co/conco.h"
#include "msg/msgids.h"

#include <climits>
#include <cstring>

namespace {

// The signature has no zero among its 8 bytes: compared as bytes, as the string compare would.
void signatureCheck(const RegDC_UseControl_t *use, const char *condition) {
    static_assert(sizeof REGDC_USE_SIGNATURE == 9);
    if (std::memcmp(REGDC_USE_SIGNATURE, use->Signature, 8) != 0)
        SUPER_ABEND_TASK(condition, KOVA_COMP_DC, 60, "Invalid Control supplied");
}

// Drops one use of entry; a count of 0 halts the region.
void dropCheckedUse(RegDC_Private_t *entry) {
    if (!regdc::dropUse(entry))
        SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount > 0", KOVA_COMP_DC, 61,
                                "Invalid RecordUseCount");
}

} // namespace

// No entry lock: a delete reads the count only with the bucket closed and unpinned, so while this pin lasts
// the count may rise without it. Counted before the cell is linked: a clean-up after a death in between
// leaves one use too many, never drops one that another task holds.
uint32_t regdc::listedUse(int32_t Class, RegDC_Private_t *entry, RegDC_UseControl_t **UsePtr) {
    RegDC_HashEntry *bucket = entry->HashEntry;
    RegDC_UseControl_t *use = regdc::takeUseControl();
    if (use == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034057E, 62, regdc::fileName(Class), entry->Key.get());
        RegDC_DecrementHashUse(bucket);
        return REGDC_ENO_MEMORY;
    }
    if (regdc::useCount(entry).load(std::memory_order_relaxed) == USHRT_MAX)
        SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount < USHRT_MAX", KOVA_COMP_DC, 63,
                                "Invalid HashUseCount");
    regdc::useCount(entry).fetch_add(1, std::memory_order_seq_cst);
    regdc::fillUseControl(use, REGDC_USETYPE_RECORD, Class, entry->Key, 0, entry);
    RegDC_LinkUseControl(use);
    RegDC_DecrementHashUse(bucket);
    *UsePtr = use;
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_UseRun(int32_t Class, const char *Key, RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    RegDC_Private_t *entry = regdc::lookUp(Class, db, Key, key, &bucket);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    // The lookup's pin keeps the entry from being deleted until it is counted.
    regdc::count(bucket, REGDC_STAT_USE);
    return regdc::listedUse(Class, entry, UsePtr);
}

KOVA_EXPORT uint32_t RegDC_UsePinnedIEntry(int32_t Class, void *IEntry, RegDC_UseControl_t **UsePtr) {
    regdc::classCheck(Class);
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    regdc::count(entry->HashEntry, REGDC_STAT_USE);
    RegDC_UseControl_t *own = Class != REGDC_CLASS_XA ? regdc::freeOwnCell() : nullptr;
    if (own == nullptr) return regdc::listedUse(Class, entry, UsePtr);
    regdc::quickUse(own, Class, entry);
    *UsePtr = own;
    return QMV_OK;
}

// No entry lock: a delete reads the count only with the bucket closed and unpinned, so while this pin lasts
// the count may rise without it; once counted, the count keeps the entry and the pin may go. The cell shows
// the use last: a clean-up after a death in between leaves one use too many, never drops one twice or a pin
// it does not hold.
void regdc::quickUse(RegDC_UseControl_t *cell, int32_t Class, RegDC_Private_t *entry) {
    if (regdc::useCount(entry).load(std::memory_order_relaxed) == USHRT_MAX)
        SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount < USHRT_MAX", KOVA_COMP_DC, 67,
                                "Invalid HashUseCount");
    regdc::useCount(entry).fetch_add(1, std::memory_order_seq_cst);
    regdc::unpin(entry->HashEntry);
    regdc::showQuickUse(cell, Class, entry);
}

KOVA_EXPORT uint32_t RegDC_EndUseRun(RegDC_UseControl_t *UsePtr) {
    signatureCheck(UsePtr,
                   "strncmp(REGDC_USE_SIGNATURE, UseControlPtr->Signature, sizeof(SupPR_Signature_t)) == 0");
    RegDC_Private_t *entry = UsePtr->IEntry;
    if (UsePtr->Own) {
        // A quick use, on no list: the cell is free before the count drops, so that a clean-up never drops
        // this use a second time.
        regdc::giveUseControl(UsePtr);
        dropCheckedUse(entry);
        return QMV_OK;
    }
    // No entry lock: off the task's list first, so that a clean-up never drops this use a second time.
    RegDC_UnlinkUseControl(UsePtr);
    dropCheckedUse(entry);
    regdc::giveUseControl(UsePtr);
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_CopyUsedRun(const RegDC_UseControl_t *UsePtr, void *IEntry) {
    signatureCheck(UsePtr, "strncmp(REGDC_USE_SIGNATURE, UsePtr->Signature, sizeof(SupPR_Signature_t)) == 0");
    RegDC_ClassDB *db = regdc::checkedDB(UsePtr->Class);
    if (db == nullptr || UsePtr->Type != REGDC_USETYPE_RECORD || !UsePtr->IEntry) return REGDC_ENO_CLASSDB;
    return regdc::copyUsedWhole(db, UsePtr->IEntry, IEntry).Rc;
}

namespace {

// The read again under the entry's lock, by the copy's rule: waited for only when the calling thread holds
// no region mutex (the entry's holder may be waiting for one it holds), else only tried.
template <class Copy>
[[gnu::noinline, gnu::cold]] uint32_t readLocked(const RegDC_ClassDB *db, RegDC_Private_t *entry, Copy copy) {
    if (SupPR_ThreadHoldsMutex()) {
        if (!regdc::tryLockForCopy(entry)) return REGDC_WENTRY_CHANGING;
    } else {
        SupPR_MutexLockFP(&entry->Mutex);
    }
    copy(db, entry);
    SupPR_MutexUnlockFP(&entry->Mutex);
    return QMV_OK;
}

// A used entry read by copy(db, entry) without its lock when no change of the entry ran beside the copy,
// else again under the lock once the change has ended, as RegDC_LockUsedIEntry would read it.
template <class Copy> uint32_t readUsed(const RegDC_UseControl_t *UsePtr, Copy copy) {
    signatureCheck(UsePtr, "strncmp(REGDC_USE_SIGNATURE, UsePtr->Signature, sizeof(SupPR_Signature_t)) == 0");
    RegDC_ClassDB *db = regdc::checkedDB(UsePtr->Class);
    if (db == nullptr || UsePtr->Type != REGDC_USETYPE_RECORD || !UsePtr->IEntry) return REGDC_ENO_CLASSDB;
    RegDC_Private_t *entry = UsePtr->IEntry;
    const uint32_t begun = regdc::readBegin(db, entry);
    copy(db, entry);
    if (regdc::readWhole(db, entry, begun)) return QMV_OK;
    return readLocked(db, entry, copy);
}

} // namespace

KOVA_EXPORT uint32_t RegDC_ReadUsedRun(const RegDC_UseControl_t *UsePtr, void *IEntry) {
    return readUsed(UsePtr, [IEntry](const RegDC_ClassDB *db, const RegDC_Private_t *entry) {
        std::memcpy(IEntry, entry, db->RecordLength);
    });
}

KOVA_EXPORT uint32_t RegDC_ReadUsedFields(const RegDC_UseControl_t *UsePtr,
                                          void (*read)(const void *IEntry, void *arg), void *arg) {
    return readUsed(UsePtr,
                    [read, arg](const RegDC_ClassDB *, const RegDC_Private_t *entry) { read(entry, arg); });
}

KOVA_EXPORT bool RegDC_ReadPinnedPartAt(int32_t Class, const void *IEntry, uint32_t Offset, uint32_t Size,
                                        void *To, uint32_t *Changes) {
    const RegDC_ClassDB *db = regdc::classDB(Class);
    const auto *entry = static_cast<const RegDC_Private_t *>(IEntry);
    if (db == nullptr || Offset > db->RecordLength || Size > db->RecordLength - Offset) return false;
    const uint32_t begun = regdc::readBegin(db, entry);
    std::memcpy(To, reinterpret_cast<const uint8_t *>(entry) + Offset, Size);
    *Changes = begun;
    return regdc::readWhole(db, entry, begun);
}

KOVA_EXPORT bool RegDC_ReadPinnedPart(int32_t Class, const void *IEntry, uint32_t Offset, uint32_t Size,
                                      void *To) {
    uint32_t changes = 0;
    return RegDC_ReadPinnedPartAt(Class, IEntry, Offset, Size, To, &changes);
}

KOVA_EXPORT uint32_t RegDC_Changes(int32_t Class, const void *IEntry) {
    return regdc::readBegin(regdc::classDB(Class), static_cast<const RegDC_Private_t *>(IEntry));
}

KOVA_EXPORT uint32_t RegDC_ExclusivePtrRun(RegDC_UseControl_t *UsePtr, int32_t *Class, char *Key,
                                           void **IEntryPtr, int32_t Mode) {
    signatureCheck(UsePtr,
                   "(strncmp(REGDC_USE_SIGNATURE, UsePtr->Signature, sizeof(SupPR_Signature_t)) == 0)");
    if (UsePtr->Class < 0 || UsePtr->Class >= REGDC_CLASS_COUNT)
        SUPER_ABEND_TASK("((UsePtr->Class >= 0) && (UsePtr->Class < REGDC_CLASS_COUNT))", KOVA_COMP_DC, 64,
                         "Invalid class specified");
    const int32_t useClass = UsePtr->Class;
    RegDC_Private_t *entry = UsePtr->IEntry;
    RegDC_HashEntry *bucket = entry->HashEntry;
    // A linked use stays on the list as the hold's control; an unlinked one (class 8) is given back.
    const bool keepAsHold = useClass != REGDC_CLASS_XA && regdc::taskPart() != nullptr;
    regdc::count(bucket, REGDC_STAT_EXCLUSIVE);
    regdc::pin(bucket);
    if (keepAsHold) {
        // The wait for the lock may be long (a file's open holds its entry): the use shows the pin too, so
        // that the clean-up of a task killed in the wait drops both, where a pin nobody records would keep
        // every insert and delete of the bucket waiting for good. Shown after the pin is counted: a death in
        // between leaves a pin too many, never one dropped that was not taken.
        UsePtr->HashIndex = regdc::bucketIndex(regdc::classDB(useClass), bucket);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        UsePtr->Type = REGDC_USETYPE_PINNED;
    }
    *Class = useClass;
    std::strncpy(Key, UsePtr->Key, REGDC_KEY_COMPARE);
    Key[REGDC_KEY_COMPARE] = 0;
    *IEntryPtr = entry;
    RegDC_ClassDB *db = regdc::classDB(useClass);
    regdc::lockEntry(db, entry);
    if (keepAsHold) {
        UsePtr->Locked = 0;
        // The hold before the use's drop: a death in between leaves a use too many, never one dropped twice.
        if (UsePtr->Own) { // a quick use was on no list; this hold is
            regdc::quickNoted(UsePtr);
            regdc::listNoted(UsePtr);
        } else {
            std::atomic_signal_fence(std::memory_order_seq_cst);
            UsePtr->Type = REGDC_USETYPE_HOLD;
        }
        std::atomic_signal_fence(std::memory_order_seq_cst);
        dropCheckedUse(entry);
    } else {
        dropCheckedUse(entry);
        RegDC_UnlinkUseControl(UsePtr);
        regdc::giveUseControl(UsePtr);
    }
    if (Mode == REGDC_DELTAMODE_COMMIT && regdc::takeCopy(useClass, db, entry) != QMV_OK) {
        if (keepAsHold) {
            RegDC_UnlinkUseControl(UsePtr);
            regdc::giveUseControl(UsePtr);
        }
        regdc::unlockEntry(db, entry);
        RegDC_DecrementHashUse(bucket);
        return REGDC_ENO_MEMORY;
    }
    entry->HoldingThread = drav_ThreadSelf();
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_LockUsedIEntry(int32_t, RegDC_UseControl_t *UsePtr) {
    RegDC_Private_t *entry = UsePtr->IEntry;
    regdc::lockEntry(regdc::classDB(UsePtr->Class), entry);
    if (!regdc::dropUse(entry))
        SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount > 0", KOVA_COMP_DC, 65,
                                "Invalid RecordUseCount, Key=[%s], Class=[%d], Ientry address=[%#x]",
                                UsePtr->Key, int(UsePtr->Class),
                                unsigned(reinterpret_cast<uintptr_t>(entry)));
    entry->HoldingThread = drav_ThreadSelf();
    UsePtr->Locked = 1; // the clean-up then releases the lock without a second decrement
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_UnLockUsedIEntry(int32_t, RegDC_UseControl_t *UsePtr) {
    RegDC_Private_t *entry = UsePtr->IEntry;
    regdc::holderCheck(entry, false);
    entry->HoldingThread = 0;
    regdc::useCount(entry).fetch_add(1, std::memory_order_relaxed);
    UsePtr->Locked = 0;
    regdc::unlockEntry(regdc::classDB(UsePtr->Class), entry);
    return QMV_OK;
}

KOVA_EXPORT void RegDC_LinkUseControl(RegDC_UseControl_t *UseControl) {
    if (UseControl->Class == REGDC_CLASS_XA) {
        UseControl->Prev = nullptr;
        UseControl->Next = nullptr;
        return;
    }
    RegDC_TCATask *task = regdc::taskPart();
    if (task == nullptr) {
        SUPER_ABEND_TASK("(TCATask != NULL)", KOVA_COMP_DC, 66, "TCA is missing");
        return;
    }
    drav_MutexLock(regdc::useListMutex());
    regdc::linkLocked(task, UseControl);
    drav_MutexUnlock(regdc::useListMutex());
}

KOVA_EXPORT void RegDC_UnlinkUseControl(RegDC_UseControl_t *UseControl) {
    TCA *tca = TasTA_TheTCA;
    if (ConCO_DeadServerTCA != nullptr && tca != nullptr && tca->ProcessType == 2) tca = ConCO_DeadServerTCA;
    if (UseControl->Class != REGDC_CLASS_XA)
        RegDC_UnlinkWithTCA(UseControl, tca != nullptr ? &tca->Task : nullptr);
}

KOVA_EXPORT void RegDC_UnlinkWithTCA(RegDC_UseControl_t *UseControl, TCA_Task *TCATask) {
    if (TCATask == nullptr) {
        SUPER_ABEND_TASK("(TCATask != NULL)", KOVA_COMP_DC, 67, "TCA is missing");
        return;
    }
    RegDC_TCATask *task = regdc::taskPartOf(TCATask);
    drav_MutexLock(regdc::useListMutex());
    regdc::unlinkLocked(task, UseControl);
    drav_MutexUnlock(regdc::useListMutex());
}
