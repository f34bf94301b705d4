// Inserting, copying and deleting whole run-time entries. An insert pins its bucket while the field checks
// and the class's callbacks run without the bucket mutex, so the insertion point it found stays valid; the
// pin is recorded as a bucket-use control so that the clean-up of a task that dies meanwhile drops it.
#include "reg/dc/src/regdc_int.h"

#include "tas/pr/taspr.h"
#include "msg/msgids.h"

#include <atomic>
#include <cstring>

namespace {

// With the bucket mutex held: the first entry whose key is not below key (null at the chain's end), and
// the link that points to it.
RegDC_Private_t *insertionPoint(RegDC_HashEntry *bucket, const char *key, RegionPtr<RegDC_Private_t> **link) {
    RegionPtr<RegDC_Private_t> *at = &bucket->Chain;
    while (at->get() != nullptr && RegDC_KeyCompare(at->get()->Key, key) < 0)
        at = &at->get()->Next;
    *link = at;
    return at->get();
}

} // namespace

KOVA_EXPORT uint32_t RegDC_InsertRun(int32_t Class, const char *Key, void *IEntry) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    uint32_t rc = RegDC_ValidKey(Class, REGDC_DBTYPE_RUNTIME, 1, Key, key);
    if (rc != QMV_OK) return rc;
    const uint32_t index = RegDC_Hash(db->TableEntries, key);
    RegDC_HashEntry *bucket = &db->Buckets[index];
    SupPR_MutexLockFP(&bucket->Mutex);
    regdc::count(bucket, REGDC_STAT_INSERT);
    regdc::waitUnpinned(bucket);
    RegionPtr<RegDC_Private_t> *link = nullptr;
    RegDC_Private_t *there = insertionPoint(bucket, key, &link);
    if (there != nullptr && RegDC_KeyCompare(there->Key, key) == 0) {
        if (Class != REGDC_CLASS_TE)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034099W, 40, key, regdc::fileName(Class));
        regdc::wakeOne(bucket);
        SupPR_MutexUnlockFP(&bucket->Mutex);
        return REGDC_WDUPLICATE_ENTRY;
    }
    RegDC_UseControl_t *use = regdc::takeUseControl();
    if (use == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034002E, 41, regdc::fileName(Class), key);
        regdc::wakeOne(bucket);
        SupPR_MutexUnlockFP(&bucket->Mutex);
        return REGDC_ENO_STORAGE;
    }
    if (db->RecordLength <= sizeof(RegDC_Private_t))
        SUPER_HALT_REGION_U5701("ClassDBPtr->RecordLength > sizeof(RegDC_Private_t)", KOVA_COMP_DC, 42,
                                "Invalid class database record length");
    void *block = nullptr;
    if (StoRE_RegionAllocate(regdc::blockSize(db), RegDC_ClassNames[Class].EntryTag, KOVA_COMP_DC, &block) !=
        QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034002E, 43, regdc::fileName(Class), key);
        regdc::wakeOne(bucket);
        SupPR_MutexUnlockFP(&bucket->Mutex);
        regdc::giveUseControl(use);
        return REGDC_ENO_STORAGE;
    }
    regdc::fillUseControl(use, REGDC_USETYPE_HASH, Class, key, index, nullptr);
    RegDC_LinkUseControl(use);
    regdc::pinLocked(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);

    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(block);
    char *bytes = static_cast<char *>(block);
    std::memcpy(bytes + REGDC_KEY_OFFSET, static_cast<const char *>(IEntry) + REGDC_KEY_OFFSET,
                db->RecordLength - REGDC_KEY_OFFSET);
    const uint32_t maxLength = RegDC_KeyDescriptorTable[Class].MaxLength;
    std::memset(bytes + REGDC_KEY_OFFSET, 0, maxLength + 1);
    std::memcpy(bytes + REGDC_KEY_OFFSET, key, maxLength);
    entry->Key = bytes + REGDC_KEY_OFFSET;
    entry->HoldingThread = 0;
    entry->HashEntry = bucket;
    entry->RecordUseCount = 0;
    entry->Copy = nullptr;
    regdc::changes(db, entry).store(0, std::memory_order_relaxed);
    regdc::setBirth(db, entry, regdc::births(db).fetch_add(1, std::memory_order_relaxed) + 1);

    rc = RegDC_ProcessIEntry(Class, key, entry, nullptr, nullptr, nullptr);
    if (rc == QMV_OK) {
        auto processInsert =
            reinterpret_cast<RegDC_ProcessInsertFn>(RegDC_Callback(Class, REGDC_CB_PROCESSINSERT));
        if (processInsert != nullptr) rc = processInsert(key, entry);
    }
    const bool accepted = rc == QMV_OK;
    if (!accepted) {
        rc = REGDC_WINSERT_REJECTED;
        if (StoRE_RegionDeallocate(entry, 0) != QMV_OK)
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034003E, 44, regdc::fileName(Class), key);
        entry = nullptr;
    } else {
        // The callback ran before the entry lock existed; from here the entry can be found.
        SupPR_MutexInit(&entry->Mutex, SUPPR_MUTEXTYPE_CRUCIAL, RegDC_Private_t::MutexSignature);
        SupPR_CondInit(&entry->Cond);
    }
    auto postInsert = reinterpret_cast<RegDC_PostInsertFn>(RegDC_Callback(Class, REGDC_CB_POSTINSERT));
    SupPR_MutexLockFP(&bucket->Mutex);
    if (accepted) {
        entry->Next = link->get();
        // One store publishes the filled entry to lookups that walk the chain on a pin alone.
        std::atomic_ref<RegionPtr<RegDC_Private_t>>(*link).store(entry, std::memory_order_release);
        uint32_t &entries = bucket->Stats[REGDC_STAT_ENTRIES].Value;
        if (++entries > bucket->Stats[REGDC_STAT_PEAK].Value) bucket->Stats[REGDC_STAT_PEAK].Value = entries;
        if (postInsert != nullptr) {
            regdc::lockEntry(db, entry);
            entry->HoldingThread = drav_ThreadSelf();
        } else {
            regdc::unpinLocked(bucket);
        }
    } else {
        regdc::unpinLocked(bucket);
    }
    SupPR_MutexUnlockFP(&bucket->Mutex);
    RegDC_UnlinkUseControl(use);
    if (accepted && postInsert != nullptr) {
        postInsert(entry);
        entry->HoldingThread = 0;
        regdc::unlockEntry(db, entry);
        RegDC_DecrementHashUse(bucket);
    }
    if (accepted) RegDC_CallExit33('I', Class, key); // a refused insert changed nothing to report
    regdc::giveUseControl(use);
    return rc;
}

namespace {

// The rounds a copy is taken again without the lock while a change runs beside it, and those a copy taken
// under a region mutex tries the entry lock for once they are over, with a yield between, then with a pause
// of kPauseUs between, kPauses of them: a holder's short change (a SET's, an install's last step) delayed by
// a loaded machine still ends inside them, and a holder that waits for a mutex the copier holds is let go.
constexpr int kRounds = 64;
constexpr int kTries = 64;
constexpr int kPauses = 200;
constexpr int32_t kPauseUs = 1000;

} // namespace

bool regdc::tryLockForCopy(RegDC_Private_t *e) {
    for (int tries = 0; tries < kTries + kPauses; ++tries) {
        if (SupPR_MutexTryLockFP(&e->Mutex) == 1) return true;
        if (tries < kTries) {
            drav_ThreadYield();
        } else {
            const drav_Time pause = {0, kPauseUs};
            drav_ThreadSleep(&pause);
        }
    }
    return false;
}

namespace {

// The class whose database db is.
int32_t classOf(const RegDC_ClassDB *db) {
    int32_t Class = 0;
    while (Class < REGDC_CLASS_COUNT - 1 && regdc::classDB(Class) != db)
        ++Class;
    return Class;
}

// After the rounds: the copy taken under the entry's lock, where no change of it runs. The wait for the lock
// (a hold may keep it long: a file's open) forms no lock order only when the calling thread holds no region
// mutex: with one held the entry's holder may be waiting for it, so the lock is only tried. The pin of a
// pinned entry is shown in the task's own cell for the wait, as a hold shows it, so that a task killed in
// the wait leaves it to the clean-up.
[[gnu::noinline, gnu::cold]] regdc::Copied copyLocked(const RegDC_ClassDB *db, RegDC_Private_t *e,
                                                      uint32_t offset, uint32_t size, void *to, bool pinned) {
    RegDC_UseControl_t *noted = nullptr;
    if (SupPR_MutexHeldByMe(&e->Mutex)) { // a kept hold or a locked use: its holder's own change
        std::memcpy(to, reinterpret_cast<const char *>(e) + offset, size);
        return {QMV_OK, regdc::changes(db, e).load(std::memory_order_relaxed) | 1u};
    }
    if (SupPR_ThreadHoldsMutex()) {
        if (!regdc::tryLockForCopy(e)) return {REGDC_WENTRY_CHANGING, 1u};
    } else {
        // Under the use-list mutex, as a listed hold takes the cell: this may be one thread of several.
        if (pinned)
            noted = regdc::notePinListed(classOf(db), e->Key, regdc::bucketIndex(db, e->HashEntry), e);
        SupPR_MutexLockFP(&e->Mutex);
    }
    std::memcpy(to, reinterpret_cast<const char *>(e) + offset, size);
    // Odd when the lock was had inside a change (its holder died in it): not kept as a whole copy then.
    const uint32_t changes = regdc::changes(db, e).load(std::memory_order_relaxed);
    SupPR_MutexUnlockFP(&e->Mutex);
    if (noted != nullptr) regdc::giveUseControl(noted); // the caller drops the pin
    return {QMV_OK, changes};
}

// The lock's own holder copies its change as it stands.
template <bool Pinned>
regdc::Copied copyRounds(const RegDC_ClassDB *db, RegDC_Private_t *e, uint32_t offset, uint32_t size,
                         void *to) {
    for (int round = 0;; ++round) {
        const uint32_t begun = regdc::readBegin(db, e);
        std::memcpy(to, reinterpret_cast<const char *>(e) + offset, size);
        if (regdc::readWhole(db, e, begun)) return {QMV_OK, begun};
        if (std::atomic_ref<drav_Thread>(e->HoldingThread).load(std::memory_order_relaxed) ==
            drav_ThreadSelf())
            return {QMV_OK, begun | 1u};
        if (round == kRounds) return copyLocked(db, e, offset, size, to, Pinned);
        if (round >= 8) drav_ThreadYield();
    }
}

} // namespace

regdc::Copied regdc::copyPart(const RegDC_ClassDB *db, RegDC_Private_t *e, uint32_t offset, uint32_t size,
                              void *to) {
    return copyRounds<true>(db, e, offset, size, to);
}

regdc::Copied regdc::copyUsedWhole(const RegDC_ClassDB *db, RegDC_Private_t *e, void *to) {
    return copyRounds<false>(db, e, 0, db->RecordLength, to);
}

KOVA_EXPORT uint32_t RegDC_GetRun(int32_t Class, const char *Key, void *IEntry) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    // Found and copied on a pin of the bucket, as a pointer look-up finds its entry: a delete waits for the
    // pin to go, and an insert publishes a filled entry. A change of the entry's fields is made under its own
    // lock, which a copy never takes: the copy is taken again while one ran beside it.
    RegDC_Private_t *e = regdc::lookUp(Class, db, Key, key, &bucket);
    if (bucket != nullptr) regdc::count(bucket, REGDC_STAT_GETRUN);
    if (e == nullptr) return REGDC_WENTRY_NOTFOUND;
    const uint32_t rc = regdc::copyWhole(db, e, IEntry).Rc;
    regdc::unpin(bucket);
    return rc;
}

KOVA_EXPORT uint32_t RegDC_ExistsRun(int32_t Class, const char *Key) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    // Walked on a pin of the bucket, as a pointer look-up walks it: a delete waits for the pin to go.
    const bool found = regdc::lookUp(Class, db, Key, key, &bucket) != nullptr;
    if (bucket != nullptr) regdc::count(bucket, REGDC_STAT_GETRUN);
    if (!found) return REGDC_WENTRY_NOTFOUND;
    regdc::unpin(bucket);
    return QMV_OK;
}

namespace {

// A delete's end of its bucket visit: open to lookups on a pin again, one waiter woken, the mutex released.
void leaveClosed(RegDC_HashEntry *bucket) {
    regdc::reopen(bucket);
    regdc::wakeOne(bucket);
    SupPR_MutexUnlockFP(&bucket->Mutex);
}

// The delete of Key; an entry in use stays, said on the console when sayInUse.
uint32_t deleteEntry(int32_t Class, const char *Key, bool sayInUse) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = regdc::bucketOf(Class, db, Key, key);
    if (bucket == nullptr) return REGDC_WENTRY_NOTFOUND;
    SupPR_MutexLockFP(&bucket->Mutex);
    regdc::count(bucket, REGDC_STAT_DELETE);
    regdc::closeUnpinned(bucket);
    RegionPtr<RegDC_Private_t> *link = nullptr;
    RegDC_Private_t *e = insertionPoint(bucket, key, &link);
    if (e == nullptr || RegDC_KeyCompare(e->Key, key) != 0) {
        leaveClosed(bucket);
        return REGDC_WENTRY_NOTFOUND;
    }
    regdc::lockEntry(db, e); // waits for a holder to end its hold
    const uint16_t uses = regdc::useCount(e).load(std::memory_order_acquire);
    regdc::unlockEntry(db, e);
    if (uses != 0) {
        leaveClosed(bucket);
        if (sayInUse) SupER_Log(SUPER_CONSOLE, kova::msg::QMV034114E, 45, Key != nullptr ? Key : "");
        return REGDC_WENTRY_IN_USE;
    }
    auto validDelete = reinterpret_cast<RegDC_ValidDeleteFn>(RegDC_Callback(Class, REGDC_CB_VALIDDELETE));
    if (validDelete != nullptr && validDelete(key, e) != 0) {
        leaveClosed(bucket);
        return REGDC_WDELETE_REJECTED;
    }
    *link = e->Next.get();
    --bucket->Stats[REGDC_STAT_ENTRIES].Value;
    leaveClosed(bucket);
    auto processDelete =
        reinterpret_cast<RegDC_ProcessDeleteFn>(RegDC_Callback(Class, REGDC_CB_PROCESSDELETE));
    if (processDelete != nullptr) processDelete(key, e);
    SupPR_MutexTerminate(&e->Mutex);
    SupPR_CondTerminate(&e->Cond);
    if (StoRE_RegionDeallocate(e, 0) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034003E, 46, regdc::fileName(Class), key);
        return REGDC_EFREE_FAILED;
    }
    RegDC_CallExit33('D', Class, key);
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_DeleteRun(int32_t Class, const char *Key) {
    return deleteEntry(Class, Key, true);
}

KOVA_EXPORT uint32_t RegDC_DeleteUnusedRun(int32_t Class, const char *Key) {
    return deleteEntry(Class, Key, false);
}

namespace {

struct ExitClass {
    int32_t HasType;
    uint16_t ResourceType;
    uint16_t KeyLength;
};
constexpr ExitClass EXIT_CLASSES[REGDC_CLASS_MAX] = {
    {1, 20, 4}, {1, 6, 8},   {1, 0, 8},  {1, 27, 0},  {1, 8, 9},   {1, 32, 4},  {1, 1, 4},
    {1, 7, 4},  {1, 33, 12}, {1, 31, 8}, {1, 26, 0},  {1, 23, 2},  {1, 24, 12}, {1, 21, 4},
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},  {1, 29, 64}, {1, 22, 64}, {1, 29, 32},
};
constexpr uint32_t EXIT33_SLOT = 4; // the fifth row of the user-exit map

} // namespace

int32_t RegDC_BuildExit33Block(char ActionCode, int32_t Class, const char *Key, uint8_t *Block) {
    std::memset(Block, 0, REGDC_EXIT33_BLOCK_SIZE);
    if (Class < 0 || Class >= REGDC_CLASS_MAX || !EXIT_CLASSES[Class].HasType) return 0;
    const uint16_t format = 2;
    std::memcpy(Block, &format, 2);
    Block[2] = uint8_t(ActionCode);
    std::memcpy(Block + 4, &EXIT_CLASSES[Class].ResourceType, 2);
    if (Key != nullptr) std::memcpy(Block + 6, Key, strnlen(Key, EXIT_CLASSES[Class].KeyLength));
    return 1;
}

KOVA_EXPORT void RegDC_CallExit33(char ActionCode, int32_t Class, const char *Key) {
    uint8_t block[REGDC_EXIT33_BLOCK_SIZE];
    if (!RegDC_BuildExit33Block(ActionCode, Class, Key, block)) return;
    if (!TasPR_GLUEExitReady(EXIT33_SLOT)) return;
    TasPR_GLUECall(EXIT33_SLOT, block); // its answer is only traced
}
