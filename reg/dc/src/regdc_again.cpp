// Holds taken again on an entry found before: the bucket checked against the class's table, the entry looked
// for by its address in the bucket's chain under a pin, then the hold as RegDC_GetPtrRun takes it.
#include "reg/dc/regdc_again.h"

#include "reg/dc/src/regdc_int.h"

#include <atomic>

namespace {

// A chain link as a walk on a pin reads it (an insert publishes an entry with one store).
RegDC_Private_t *linked(RegionPtr<RegDC_Private_t> &link) {
    return std::atomic_ref<RegionPtr<RegDC_Private_t>>(link).load(std::memory_order_acquire);
}

} // namespace

KOVA_EXPORT uint32_t RegDC_GetPtrRunAgain(int32_t Class, const char *Key, const void *Bucket,
                                          const void *Entry) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    // Only an address of this table's buckets is ever read: the one given may be of a store that has gone.
    const auto at = reinterpret_cast<uintptr_t>(Bucket), first = reinterpret_cast<uintptr_t>(&db->Buckets[0]);
    if (at < first || (at - first) % sizeof(RegDC_HashEntry) != 0 ||
        (at - first) / sizeof(RegDC_HashEntry) >= db->TableEntries)
        return REGDC_WENTRY_NOTFOUND;
    auto *bucket = reinterpret_cast<RegDC_HashEntry *>(at);
    regdc::pin(bucket);
    RegDC_Private_t *entry = linked(bucket->Chain);
    while (entry != nullptr && entry != Entry)
        entry = linked(entry->Next);
    if (entry == nullptr || RegDC_KeyCompare(entry->Key.get(), Key) != 0) {
        regdc::unpin(bucket);
        return REGDC_WENTRY_NOTFOUND;
    }
    regdc::count(bucket, REGDC_STAT_GETPTR);
    SupPR_MutexLockFP(&entry->Mutex);
    entry->HoldingThread = drav_ThreadSelf();
    if (Class != REGDC_CLASS_XA && regdc::taskPart() != nullptr &&
        !regdc::linkHold(Class, entry->Key.get(), regdc::bucketIndex(db, bucket), entry)) {
        SupER_Log(SUPER_CONSOLE, REGDC_MSG_USE_NO_CELL, 51, regdc::fileName(Class), entry->Key.get());
        entry->HoldingThread = 0;
        SupPR_MutexUnlockFP(&entry->Mutex);
        regdc::unpin(bucket);
        return REGDC_ENO_MEMORY;
    }
    return QMV_OK;
}
