// Kept holds: the entry's lock for a caller that keeps the entry installed by its own means. The hold is
// shown in the task's own cell before the wait for the lock, so that the clean-up of a task killed in the
// wait or in the hold releases the lock; it takes no pin (the caller's means keep every delete out) and no
// copy (a kept hold is quick).
#include "reg/dc/regdc_kept.h"

#include "reg/dc/src/regdc_int.h"

KOVA_EXPORT uint32_t RegDC_HoldKept(int32_t Class, void *IEntry) {
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    RegDC_ClassDB *db = regdc::heldDB(Class, entry);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    RegDC_HashEntry *bucket = entry->HashEntry;
    if (regdc::noteKept(Class, regdc::bucketIndex(db, bucket), entry) == nullptr) return REGDC_ENO_MEMORY;
    regdc::count(bucket, REGDC_STAT_GETPTR);
    regdc::lockEntry(db, entry);
    entry->HoldingThread = drav_ThreadSelf();
    return QMV_OK;
}

KOVA_EXPORT void RegDC_DeltaKept(int32_t Class, void *IEntry) {
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    regdc::holderCheck(entry, true);
    const RegDC_ClassDB *db = regdc::heldDB(Class, entry);
    RegDC_HashEntry *bucket = entry->HashEntry;
    entry->HoldingThread = 0;
    // The note goes before the lock: once the lock is free the caller's means may let the entry go, and a
    // note left naming it would send a clean-up to storage that is no longer the entry.
    RegDC_UseControl_t *own = regdc::ownKept(entry);
    if (own == nullptr) // the hold was handed on and taken again another way: this end would lose its pin
        SUPER_HALT_REGION_U5701("ownKept(entry) != NULL", KOVA_COMP_DC, 402, "No kept hold of this entry");
    regdc::giveUseControl(own);
    regdc::unlockEntry(db, entry);
    regdc::count(bucket, REGDC_STAT_DELTA);
}
