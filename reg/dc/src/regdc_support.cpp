// Helpers every store operation uses: the class, table and holder checks, bucket pins and the free
// condition, use-control cells, and the private copy of a commit-mode hold with its restore rule.
#include "reg/dc/src/regdc_int.h"
#include "msg/msgids.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>

namespace regdc {

namespace {

// The checks' failures out of line, so that the checks on every store call save no registers.
[[gnu::noinline, gnu::cold]] void badClass() {
    SUPER_ABEND_TASK("((Class >= 0) && (Class < REGDC_CLASS_COUNT))", KOVA_COMP_DC, 20,
                     "Invalid class specified");
}

[[gnu::noinline, gnu::cold]] void badTableSize() {
    SUPER_HALT_REGION_U5701("ClassDBPtr->TableEntries > 0", KOVA_COMP_DC, 21,
                            "Invalid class database table size");
}

} // namespace

void classCheck(int32_t Class) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT) badClass();
}

void tableCheck(const RegDC_ClassDB *db) {
    if (db->TableEntries == 0) badTableSize();
}

void wrongClassHalt(int32_t Class, const RegDC_Private_t *entry) {
    SUPER_HALT_REGION_U5701("IEntryPrivate->Signature is the class's entry signature", KOVA_COMP_DC, 27,
                            "Entry of another class, Class=[%d], Ientry address=[%#x]", int(Class),
                            unsigned(reinterpret_cast<uintptr_t>(entry)));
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

// HashUseCount and PinWaiters are read and changed as one word, so that a pin taken without the bucket
// mutex sees in the same step whether an insert or delete waits or changes the chain.
static_assert(offsetof(RegDC_HashEntry, HashUseCount) % 4 == 0 &&
              offsetof(RegDC_HashEntry, PinWaiters) == offsetof(RegDC_HashEntry, HashUseCount) + 2);
constexpr uint32_t PIN_COUNT = 0xFFFFu;
constexpr uint32_t PIN_WAITING = uint32_t(REGDC_PINWAITERS_QUEUED) << 16;
constexpr uint32_t PIN_CLOSED = uint32_t(REGDC_PINWAITERS_CLOSED) << 16;

std::atomic_ref<uint32_t> pinWord(RegDC_HashEntry *bucket) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(&bucket->HashUseCount));
}

void noPin() {
    SUPER_HALT_REGION_U5701("HashEntry->HashUseCount > 0", KOVA_COMP_DC, 25, "Invalid HashUseCount");
}

} // namespace

void pinLocked(RegDC_HashEntry *bucket) {
    SUPPR_ASSERT_HELD(&bucket->Mutex);
    // Only the mutex holder closes the bucket, and drops only lower the count: the test holds for the step.
    if ((pinWord(bucket).load(std::memory_order_relaxed) & PIN_COUNT) == PIN_COUNT)
        SUPER_HALT_REGION_U5701("HashEntry->HashUseCount < USHRT_MAX", KOVA_COMP_DC, 24,
                                "Invalid HashUseCount");
    pinWord(bucket).fetch_add(1);
}

bool pinUnlocked(RegDC_HashEntry *bucket) {
    std::atomic_ref<uint32_t> word = pinWord(bucket);
    uint32_t seen = word.load(std::memory_order_relaxed);
    do {
        // With a waiter or a change under way, or at the limit, the mutex decides (and halts at the limit).
        if ((seen & ~PIN_COUNT) != 0 || (seen & PIN_COUNT) == PIN_COUNT) return false;
    } while (
        !word.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
}

void pin(RegDC_HashEntry *bucket) {
    if (pinUnlocked(bucket)) return;
    SupPR_MutexLockFP(&bucket->Mutex);
    pinLocked(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);
}

void wakeOne(RegDC_HashEntry *bucket) {
    SUPPR_ASSERT_HELD(&bucket->Mutex);
    if (bucket->FreeCond.Chain.First) SupPR_DoCondWakeup(&bucket->FreeCond, 0, 0);
}

namespace {

// Drops one pin, never below 0: the word as it was before, or with a count of 0 when there was none
// (nothing changed).
uint32_t drop(RegDC_HashEntry *bucket) {
    std::atomic_ref<uint32_t> word = pinWord(bucket);
    uint32_t seen = word.load(std::memory_order_relaxed);
    do {
        if ((seen & PIN_COUNT) == 0) return seen;
    } while (
        !word.compare_exchange_weak(seen, seen - 1, std::memory_order_release, std::memory_order_relaxed));
    return seen;
}

} // namespace

int dropPin(RegDC_HashEntry *bucket) {
    return int(drop(bucket) & PIN_COUNT) - 1;
}

void unpinLocked(RegDC_HashEntry *bucket) {
    SUPPR_ASSERT_HELD(&bucket->Mutex);
    const int left = dropPin(bucket);
    if (left < 0)
        noPin();
    else if (left == 0)
        wakeOne(bucket);
}

void unpin(RegDC_HashEntry *bucket) {
    const uint32_t was = drop(bucket);
    if ((was & PIN_COUNT) == 0) return noPin();
    if ((was & PIN_COUNT) != 1 || (was & PIN_WAITING) == 0) return;
    SupPR_MutexLockFP(&bucket->Mutex);
    wakeOne(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);
}

namespace {

// With the bucket mutex held: waits until nobody pins the bucket, and with close marks it closed in the
// same step, so that no pin is taken without the mutex until reopen.
void waitForNoPins(RegDC_HashEntry *bucket, bool close) {
    std::atomic_ref<uint32_t> word = pinWord(bucket);
    for (;;) {
        uint32_t seen = word.load();
        if ((seen & PIN_COUNT) == 0) {
            if (!close || word.compare_exchange_strong(seen, seen | PIN_CLOSED)) break;
            continue;
        }
        // Marked before the count is tested again: a drop to 0 after this sees the mark and wakes us.
        if ((word.fetch_or(PIN_WAITING) & PIN_COUNT) == 0) continue;
        SupPR_CondTimedWait(&bucket->FreeCond, &bucket->Mutex, SUPPR_COND_NO_LIMIT);
    }
    // Waiters queue and leave under the mutex: with none queued, no drop needs to take it.
    if (!bucket->FreeCond.Chain.First) word.fetch_and(~PIN_WAITING);
}

} // namespace

void waitUnpinned(RegDC_HashEntry *bucket) {
    SUPPR_ASSERT_HELD(&bucket->Mutex);
    waitForNoPins(bucket, false);
}

void closeUnpinned(RegDC_HashEntry *bucket) {
    SUPPR_ASSERT_HELD(&bucket->Mutex);
    waitForNoPins(bucket, true);
}

void reopen(RegDC_HashEntry *bucket) {
    pinWord(bucket).fetch_and(~PIN_CLOSED);
}

RegDC_UseControl_t *takeUseControl() {
    StoRE_QCPool *pool = runControl().UseControlPool;
    void *cell = nullptr;
    if (pool == nullptr || StoRE_QCGetCellCached(pool, nullptr, nullptr, &cell) != QMV_OK) return nullptr;
    return static_cast<RegDC_UseControl_t *>(cell);
}

void giveUseControl(RegDC_UseControl_t *use) {
    // A cell kept in a thread's cache keeps its bytes: without this a stale end of the use would pass the
    // signature check and take a count that a later use of the entry holds.
    std::memset(use->Signature, 0, sizeof use->Signature);
    if (use->Own) return;
    StoRE_QCFreeCellCached(runControl().UseControlPool, nullptr, nullptr, use);
}

namespace {

// Every field of a claim but the signature.
void fillFields(RegDC_UseControl_t *use, int32_t type, int32_t Class, const char *key, uint32_t hashIndex,
                RegDC_Private_t *entry) {
    std::memset(static_cast<void *>(use), 0, sizeof *use);
    use->Type = type;
    use->Class = Class;
    use->HashIndex = hashIndex;
    // The compared bytes up to the terminator, the rest left cleared: a byte loop costs less than a call.
    for (size_t i = 0; i < REGDC_KEY_COMPARE && key[i] != 0; ++i)
        use->Key[i] = key[i];
    use->IEntry = entry;
}

} // namespace

void fillUseControl(RegDC_UseControl_t *use, int32_t type, int32_t Class, const char *key, uint32_t hashIndex,
                    RegDC_Private_t *entry) {
    fillFields(use, type, Class, key, hashIndex, entry);
    std::memcpy(use->Signature, REGDC_USE_SIGNATURE, 8);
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

namespace {

// The task's own cell, when free, shown as an unlisted claim of type on entry; null when it cannot serve.
RegDC_UseControl_t *noteOwn(int32_t type, int32_t Class, const char *key, uint32_t hashIndex,
                            RegDC_Private_t *entry) {
    RegDC_UseControl_t *own = freeOwnCell();
    if (own == nullptr) return nullptr;
    // Field by field, not cleared whole: a hold is taken on every request of some callers. The key's
    // compared bytes are readable in the entry whatever its length.
    own->Prev = nullptr;
    own->Next = nullptr;
    own->Type = type;
    own->HashIndex = hashIndex;
    own->Class = Class;
    std::memcpy(own->Key, key, REGDC_KEY_COMPARE);
    own->Key[REGDC_KEY_COMPARE] = 0;
    own->Locked = 0;
    own->Own = 1;
    own->Unlisted = 1;
    own->IEntry = entry;
    // The signature last: a clean-up after a death here sees the whole cell or none. The pin came first, so
    // a death before this store leaves at most a pin too many, never one dropped that was not taken.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(own->Signature, REGDC_USE_SIGNATURE, 8);
    return own;
}

} // namespace

RegDC_UseControl_t *notePin(int32_t Class, const char *key, uint32_t hashIndex, RegDC_Private_t *entry) {
    return noteOwn(REGDC_USETYPE_HASH, Class, key, hashIndex, entry);
}

RegDC_UseControl_t *noteKept(int32_t Class, uint32_t hashIndex, RegDC_Private_t *entry) {
    return noteOwn(REGDC_USETYPE_KEPT, Class, entry->Key, hashIndex, entry);
}

RegDC_UseControl_t *notePinListed(int32_t Class, const char *key, uint32_t hashIndex,
                                  RegDC_Private_t *entry) {
    // As a listed hold takes the cell: under the use-list mutex, which another thread's listed hold takes.
    drav_MutexLock(useListMutex());
    RegDC_UseControl_t *own = notePin(Class, key, hashIndex, entry);
    drav_MutexUnlock(useListMutex());
    return own;
}

void listNoted(RegDC_UseControl_t *own) {
    drav_MutexLock(useListMutex());
    // Off "no list" before it is on the list: a death in between leaves the claim to nobody (a pin too
    // many, and the lock a later locker takes over), never to two.
    own->Unlisted = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    own->Type = REGDC_USETYPE_HOLD;
    linkLocked(taskPart(), own);
    drav_MutexUnlock(useListMutex());
}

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
    if (RegDC_UseControl_t *own = ownHold(entry); own != nullptr && own->Unlisted) {
        giveUseControl(own);
        return nullptr;
    }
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

RegDC_UseControl_t *ownHold(const RegDC_Private_t *entry) {
    if (TasTA_TheTCA == nullptr) return nullptr;
    RegDC_UseControl_t *own = ownCell();
    return inUse(own) && own->Type == REGDC_USETYPE_HOLD && own->IEntry.get() == entry ? own : nullptr;
}

RegDC_UseControl_t *ownKept(const RegDC_Private_t *entry) {
    if (TasTA_TheTCA == nullptr) return nullptr;
    RegDC_UseControl_t *own = ownCell();
    return inUse(own) && own->Type == REGDC_USETYPE_KEPT && own->IEntry.get() == entry ? own : nullptr;
}

bool cellInUse(const RegDC_UseControl_t *cell) {
    return inUse(cell);
}

RegDC_UseControl_t *freeOwnCell() {
    if (TasTA_TheTCA == nullptr) return nullptr;
    RegDC_UseControl_t *own = ownCell();
    return inUse(own) ? nullptr : own;
}

RegDC_UseControl_t *unlistedClaimOf(TCA_Task *task) {
    auto *own = reinterpret_cast<RegDC_UseControl_t *>(task->RegDC_UseControl);
    return inUse(own) && own->Unlisted ? own : nullptr;
}

void showQuickUse(RegDC_UseControl_t *own, int32_t Class, RegDC_Private_t *entry) {
    fillFields(own, REGDC_USETYPE_RECORD, Class, entry->Key, 0, entry);
    own->Own = 1;
    own->Unlisted = 1;
    // The signature last: a clean-up after a death here sees the whole cell or none.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(own->Signature, REGDC_USE_SIGNATURE, 8);
}

void replaceOwnHold(RegDC_UseControl_t *own, RegDC_UseControl_t *use) {
    if (own->Unlisted) {
        // Linked before the hold's record goes: a clean-up after a death between sees both claims, which
        // both still stand until the hold is released.
        RegDC_LinkUseControl(use);
        giveUseControl(own);
        return;
    }
    RegDC_TCATask *task = taskPart();
    drav_MutexLock(useListMutex());
    use->Prev = own->Prev.get();
    use->Next = own->Next.get();
    if (use->Next) use->Next->Prev = use;
    if (use->Prev)
        use->Prev->Next = use;
    else
        task->UseList = use;
    giveUseControl(own);
    drav_MutexUnlock(useListMutex());
}

uint32_t takeCopy(int32_t Class, RegDC_ClassDB *db, RegDC_Private_t *entry) {
    void *copy = nullptr;
    if (StoRE_RegionAllocate(db->RecordLength, RegDC_ClassNames[Class].EntryTag, KOVA_COMP_DC, &copy) !=
        QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034058E, 26, fileName(Class), entry->Key.get());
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
