// Helpers every store operation uses: the class, table and holder checks, bucket pins and the free
// condition, use-control cells, and the private copy of a commit-mode hold with its restore rule.
#include "reg/dc/src/regdc_int.h"

#include <climits>
#include <cstring>

namespace regdc {

void classCheck(int32_t Class) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT)
        SUPER_ABEND_TASK("((Class >= 0) && (Class < REGDC_CLASS_COUNT))", KOVA_COMP_DC, 20,
                         "Invalid class specified");
}

void tableCheck(const RegDC_ClassDB *db) {
    if (db->TableEntries == 0)
        SUPER_HALT_REGION_U5701("ClassDBPtr->TableEntries > 0", KOVA_COMP_DC, 21,
                                "Invalid class database table size");
}

RegDC_ClassDB *checkedDB(int32_t Class) {
    classCheck(Class);
    RegDC_ClassDB *db = classDB(Class);
    if (db != nullptr) tableCheck(db);
    return db;
}

RegDC_TCATask *taskPart() {
    return TasTA_TheTCA != nullptr ? &TasTA_TheTCA->Task.RegDC : nullptr;
}

RegDC_TCATask *taskPartOf(TCA_Task *task) {
    return &task->RegDC;
}

drav_Mutex *useListMutex() {
    return &TasTA_MyTCA()->Perm.RegDC.UseListMutex;
}

void holderCheck(const RegDC_Private_t *entry, bool withIds) {
    const drav_Thread self = drav_ThreadSelf();
    if (entry->HoldingThread == self) return;
    if (withIds)
        SUPER_HALT_REGION_U5701("SupTM_ThreadEqual(SupTM_ThreadSelf(), IEntryPrivate->HoldingThread)",
                                KOVA_COMP_DC, 22,
                                "Not the holder of this record, holder is %d, requester is%d",
                                int(entry->HoldingThread), int(self));
    else
        SUPER_HALT_REGION_U5701("SupTM_ThreadEqual(SupTM_ThreadSelf(), IEntryPrivate->HoldingThread)",
                                KOVA_COMP_DC, 23, "Not the holder of this record");
}

namespace {

std::atomic_ref<uint16_t> pins(RegDC_HashEntry *bucket) {
    return std::atomic_ref<uint16_t>(bucket->HashUseCount);
}
std::atomic_ref<uint16_t> waiters(RegDC_HashEntry *bucket) {
    return std::atomic_ref<uint16_t>(bucket->PinWaiters);
}

void noPin() {
    SUPER_HALT_REGION_U5701("HashEntry->HashUseCount > 0", KOVA_COMP_DC, 25, "Invalid HashUseCount");
}

} // namespace

void pinLocked(RegDC_HashEntry *bucket) {
    // Only pins are taken under the mutex, and drops only lower the count: the test holds for the step.
    if (pins(bucket).load(std::memory_order_relaxed) == USHRT_MAX)
        SUPER_HALT_REGION_U5701("HashEntry->HashUseCount < USHRT_MAX", KOVA_COMP_DC, 24,
                                "Invalid HashUseCount");
    pins(bucket).fetch_add(1, std::memory_order_relaxed);
}

void wakeOne(RegDC_HashEntry *bucket) {
    if (bucket->FreeCond.Chain.First) SupPR_DoCondWakeup(&bucket->FreeCond, 0, 0);
}

int dropPin(RegDC_HashEntry *bucket) {
    std::atomic_ref<uint16_t> count = pins(bucket);
    uint16_t held = count.load(std::memory_order_relaxed);
    do {
        if (held == 0) return -1;
    } while (!count.compare_exchange_weak(held, uint16_t(held - 1)));
    return held - 1;
}

void unpinLocked(RegDC_HashEntry *bucket) {
    const int left = dropPin(bucket);
    if (left < 0)
        noPin();
    else if (left == 0)
        wakeOne(bucket);
}

void unpin(RegDC_HashEntry *bucket) {
    const int left = dropPin(bucket);
    if (left < 0) return noPin();
    if (left != 0 || waiters(bucket).load() == 0) return;
    SupPR_MutexLockFP(&bucket->Mutex);
    wakeOne(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);
}

void waitUnpinned(RegDC_HashEntry *bucket) {
    while (pins(bucket).load() != 0) {
        waiters(bucket).store(1);
        if (pins(bucket).load() == 0) break;
        SupPR_CondTimedWait(&bucket->FreeCond, &bucket->Mutex, SUPPR_COND_NO_LIMIT);
    }
    // Waiters queue and leave under the mutex: with none queued, no drop needs to take it.
    if (!bucket->FreeCond.Chain.First) waiters(bucket).store(0, std::memory_order_relaxed);
}

namespace {

// Key normalised into key: false for a key longer than Class allows.
bool normalised(int32_t Class, const char *Key, char *key) {
    uint16_t length = 0;
    RegDC_NormaliseKey(Class, Key, key, &length);
    return length <= RegDC_KeyDescriptorTable[Class].MaxLength;
}

} // namespace

RegDC_HashEntry *bucketOf(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key) {
    return normalised(Class, Key, key) ? &db->Buckets[RegDC_Hash(db->TableEntries, key)] : nullptr;
}

RegDC_Private_t *lookUp(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key,
                        RegDC_HashEntry **bucket) {
    RegDC_Private_t *entry = nullptr;
    // The lookup hashes the key itself: once per operation.
    if (!normalised(Class, Key, key) || RegDC_FindRun(db, key, bucket, &entry) != QMV_OK) return nullptr;
    return entry;
}

RegDC_UseControl_t *takeUseControl() {
    StoRE_QCPool *pool = runControl().UseControlPool;
    void *cell = nullptr;
    if (pool == nullptr || StoRE_QCGetCellCached(pool, nullptr, nullptr, &cell) != QMV_OK) return nullptr;
    return static_cast<RegDC_UseControl_t *>(cell);
}

void giveUseControl(RegDC_UseControl_t *use) {
    if (use->Own) {
        std::memset(use->Signature, 0, sizeof use->Signature);
        return;
    }
    StoRE_QCFreeCellCached(runControl().UseControlPool, nullptr, nullptr, use);
}

void fillUseControl(RegDC_UseControl_t *use, int32_t type, int32_t Class, const char *key, uint32_t hashIndex,
                    RegDC_Private_t *entry) {
    std::memset(static_cast<void *>(use), 0, sizeof *use);
    std::memcpy(use->Signature, REGDC_USE_SIGNATURE, 8);
    use->Type = type;
    use->Class = Class;
    use->HashIndex = hashIndex;
    std::strncpy(use->Key, key, REGDC_KEY_COMPARE);
    use->IEntry = entry;
}

namespace {

RegDC_UseControl_t *ownCell() {
    return reinterpret_cast<RegDC_UseControl_t *>(TasTA_TheTCA->Task.RegDC_UseControl);
}
static_assert(sizeof(TCA_Task::RegDC_UseControl) == sizeof(RegDC_UseControl_t));

bool inUse(const RegDC_UseControl_t *use) {
    return std::memcmp(use->Signature, REGDC_USE_SIGNATURE, 8) == 0;
}

} // namespace

void linkLocked(RegDC_TCATask *task, RegDC_UseControl_t *use) {
    use->Prev = nullptr;
    use->Next = task->UseList.get();
    if (task->UseList) task->UseList->Prev = use;
    task->UseList = use;
}

void unlinkLocked(RegDC_TCATask *task, RegDC_UseControl_t *use) {
    if (use->Next) use->Next->Prev = use->Prev.get();
    if (!use->Prev) {
        if (task->UseList.get() == use) task->UseList = use->Next.get();
    } else
        use->Prev->Next = use->Next.get();
}

bool linkHold(int32_t Class, const char *key, uint32_t hashIndex, RegDC_Private_t *entry) {
    RegDC_TCATask *task = taskPart();
    drav_MutexLock(useListMutex());
    RegDC_UseControl_t *own = ownCell();
    if (!inUse(own)) {
        fillUseControl(own, REGDC_USETYPE_HOLD, Class, key, hashIndex, entry);
        own->Own = 1;
        linkLocked(task, own);
        drav_MutexUnlock(useListMutex());
        return true;
    }
    drav_MutexUnlock(useListMutex());
    // The pool's mutex is not taken under the use-list mutex: both are innermost.
    RegDC_UseControl_t *hold = takeUseControl();
    if (hold == nullptr) return false;
    fillUseControl(hold, REGDC_USETYPE_HOLD, Class, key, hashIndex, entry);
    RegDC_LinkUseControl(hold);
    return true;
}

namespace {

// With the use-list mutex held: the hold control of entry on task's list, or null.
RegDC_UseControl_t *findHoldLocked(RegDC_TCATask *task, const RegDC_Private_t *entry) {
    RegDC_UseControl_t *found = task->UseList;
    while (found != nullptr && (found->Type != REGDC_USETYPE_HOLD || found->IEntry.get() != entry))
        found = found->Next;
    return found;
}

} // namespace

RegDC_UseControl_t *findHold(RegDC_Private_t *entry) {
    RegDC_TCATask *task = taskPart();
    if (task == nullptr) return nullptr;
    drav_MutexLock(useListMutex());
    RegDC_UseControl_t *found = findHoldLocked(task, entry);
    drav_MutexUnlock(useListMutex());
    return found;
}

RegDC_UseControl_t *unlinkHold(RegDC_Private_t *entry) {
    RegDC_TCATask *task = taskPart();
    if (task == nullptr) return nullptr;
    drav_MutexLock(useListMutex());
    RegDC_UseControl_t *found = findHoldLocked(task, entry);
    if (found != nullptr) {
        unlinkLocked(task, found);
        if (found->Own) {
            giveUseControl(found);
            found = nullptr;
        }
    }
    drav_MutexUnlock(useListMutex());
    return found;
}

uint32_t takeCopy(int32_t Class, RegDC_ClassDB *db, RegDC_Private_t *entry) {
    void *copy = nullptr;
    if (StoRE_RegionAllocate(db->RecordLength, RegDC_ClassNames[Class].EntryTag, KOVA_COMP_DC, &copy) !=
        QMV_OK) {
        SupER_Log(SUPER_CONSOLE, REGDC_MSG_COPY_NO_MEMORY, 26, fileName(Class), entry->Key.get());
        return REGDC_ENO_MEMORY;
    }
    std::memcpy(copy, entry, db->RecordLength);
    entry->Copy = copy;
    return QMV_OK;
}

void restore(int32_t Class, RegDC_Private_t *entry, uint32_t recordLength) {
    const RegDC_Private_t *copy = static_cast<const RegDC_Private_t *>(entry->Copy.get());
    if (RegDC_ClassDescriptorTable[Class].Restore != nullptr) {
        RegDC_ClassDescriptorTable[Class].Restore(entry, copy, recordLength);
        return;
    }
    std::memcpy(reinterpret_cast<char *>(entry) + REGDC_KEY_OFFSET,
                reinterpret_cast<const char *>(copy) + REGDC_KEY_OFFSET, recordLength - REGDC_KEY_OFFSET);
}

uint32_t freeCopy(RegDC_Private_t *entry) {
    if (!entry->Copy) return QMV_OK;
    const uint32_t rc = StoRE_RegionDeallocate(entry->Copy, 0);
    entry->Copy = nullptr;
    return rc == QMV_OK ? QMV_OK : REGDC_EFREE_FAILED;
}

} // namespace regdc
