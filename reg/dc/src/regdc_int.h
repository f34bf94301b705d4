// The definition store's own helpers: the checks every operation starts with, the run control and class
// databases, bucket pins, use-control cells, the private copy and the halts with the store's messages.
#pragma once

#include "reg/dc/regdc.h"

#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace regdc {

inline RegDC_RCARunControl &runControl() {
    return ConCO_RCAptr->RegDC_RCARunControl;
}
// The class's database, or null while it has none (or before the region control area exists).
inline RegDC_ClassDB *classDB(int32_t Class) {
    return ConCO_RCAptr != nullptr ? runControl().ClassDB[Class].get() : nullptr;
}
inline const char *fileName(int32_t Class) {
    return RegDC_ClassNames[Class].FileName;
}
inline uint32_t bucketIndex(const RegDC_ClassDB *db, const RegDC_HashEntry *bucket) {
    return uint32_t(bucket - db->Buckets);
}

// A class outside 0 to 14 abends the task (A57A).
void classCheck(int32_t Class);
// A database without buckets halts the region (U5701).
void tableCheck(const RegDC_ClassDB *db);
// The calling process's task part, or null when the process has no task control area.
RegDC_TCATask *taskPart();
// The store's section of a TCA_Task.
RegDC_TCATask *taskPartOf(TCA_Task *task);
// This process's use-list mutex.
drav_Mutex *useListMutex();
// The class check, then the class's database (null while it has none) after the table check.
RegDC_ClassDB *checkedDB(int32_t Class);
// The holder check: the caller must be entry's holder (U5701 otherwise).
void holderCheck(const RegDC_Private_t *entry, bool withIds);

// Pins are counted in HashUseCount, changed only through these helpers and always by atomic steps on the
// word it shares with PinWaiters. A lookup pins without the bucket mutex and walks the chain on the pin
// alone, unless an insert or delete waits for the pins to go or a delete is changing the chain (PinWaiters
// nonzero): it then pins under the mutex, as every pin of an insert, scan or browse is taken. A waiter marks
// PinWaiters before it tests the count, and a drop to 0 sees the mark in the same step: no wake-up is missed.
// A delete closes the bucket in the step that finds no pin, so no lookup is in its chain while it unlinks.

// With the bucket mutex held: one more pin (U5701 at 65535).
void pinLocked(RegDC_HashEntry *bucket);
// Without the bucket mutex: one more pin, unless an insert or delete waits or a delete changes the chain
// (or the count is at its limit); false then, and the caller pins under the mutex.
bool pinUnlocked(RegDC_HashEntry *bucket);
// One more pin: without the mutex when pinUnlocked allows, else under it.
void pin(RegDC_HashEntry *bucket);
// With the bucket mutex held: wakes one waiter of the free condition when one is queued.
void wakeOne(RegDC_HashEntry *bucket);
// Drops one pin, never below 0: the pins left, or -1 when there was none (nothing changed).
int dropPin(RegDC_HashEntry *bucket);
// With the bucket mutex held: one pin fewer (U5701 at 0), waking one waiter when it reaches 0.
void unpinLocked(RegDC_HashEntry *bucket);
// Without the bucket mutex: one pin fewer (U5701 at 0); at 0 the mutex is taken to wake one waiter, only when
// one may be waiting.
void unpin(RegDC_HashEntry *bucket);
// A chain link as a walk on a pin reads it: an insert publishes an entry with one store after filling it,
// and a delete unlinks only while nobody pins the bucket.
inline RegDC_Private_t *linked(const RegionPtr<RegDC_Private_t> &link) {
    auto &word = const_cast<RegionPtr<RegDC_Private_t> &>(link);
    return std::atomic_ref<RegionPtr<RegDC_Private_t>>(word).load(std::memory_order_acquire);
}
// With the bucket mutex held: waits until nobody pins the bucket.
void waitUnpinned(RegDC_HashEntry *bucket);
// With the bucket mutex held: waits until nobody pins the bucket and closes it to pins taken without the
// mutex, so that the chain may lose an entry; reopen before the mutex is released.
void closeUnpinned(RegDC_HashEntry *bucket);
void reopen(RegDC_HashEntry *bucket);
// Adds one to a statistics count. One step, so a delta may count without the bucket mutex.
// An entry's use count, changed in one atomic step: a use ends without the entry lock, so the changes made
// under it are atomic too. It rises only under the lock or, for a quick use, under a pin of the entry's
// bucket: a delete reads it under the lock with the bucket closed and unpinned, so a count of 0 seen there
// stays 0 until it is let go; the end of a use touches the entry no more once its step is done.
inline std::atomic_ref<uint16_t> useCount(RegDC_Private_t *entry) {
    return std::atomic_ref<uint16_t>(entry->RecordUseCount);
}
// Drops one use; false (nothing changed) when the count is 0 already.
inline bool dropUse(RegDC_Private_t *entry) {
    std::atomic_ref<uint16_t> c = useCount(entry);
    uint16_t seen = c.load(std::memory_order_relaxed);
    do {
        if (seen == 0) return false;
    } while (!c.compare_exchange_weak(seen, uint16_t(seen - 1), std::memory_order_release,
                                      std::memory_order_relaxed));
    return true;
}

// An entry's change count, in its block behind the record: odd while a change runs (the entry's lock held
// for a hold, a locked use, a clean-up, an insert's last step or a delete), raised to the next even value
// when it ends. Only the lock's holder writes it, so it needs no atomic step of its own; a reader on a pin or
// a use reads it before and after it reads the entry, and what it read is whole when both readings are the
// same even value. Parity is set, not flipped: a clean-up that takes over a lock left odd keeps it odd.
inline uint32_t changeOffset(uint32_t recordLength) {
    return (recordLength + 3u) & ~3u;
}
inline uint32_t blockSize(const RegDC_ClassDB *db) {
    return changeOffset(db->RecordLength) + 2 * uint32_t(sizeof(uint32_t));
}
inline std::atomic_ref<uint32_t> changes(const RegDC_ClassDB *db, const RegDC_Private_t *entry) {
    auto *at = reinterpret_cast<uint32_t *>(const_cast<char *>(reinterpret_cast<const char *>(entry)) +
                                            changeOffset(db->RecordLength));
    return std::atomic_ref<uint32_t>(*at);
}
// An entry's birth, in the word after its change count: the class's count of entries made when it was made,
// set before the entry is published and never changed. A delete and an insert may make a new entry at the
// same address whose change count starts anew: a copy kept by address and change count is current only
// while the birth is the same too.
inline uint32_t birthOf(const RegDC_ClassDB *db, const RegDC_Private_t *entry) {
    return *reinterpret_cast<const uint32_t *>(reinterpret_cast<const char *>(entry) +
                                               changeOffset(db->RecordLength) + sizeof(uint32_t));
}
inline void setBirth(const RegDC_ClassDB *db, RegDC_Private_t *entry, uint32_t birth) {
    *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(entry) + changeOffset(db->RecordLength) +
                                  sizeof(uint32_t)) = birth;
}
// The class's count of entries made, in the word after its buckets (the database's block holds it).
constexpr uint32_t classDBBlockSize(uint32_t buckets) {
    return REGDC_CLASSDB_SIZE(buckets) + uint32_t(sizeof(uint32_t));
}
inline std::atomic_ref<uint32_t> births(RegDC_ClassDB *db) {
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(db) + REGDC_CLASSDB_SIZE(db->TableEntries)));
}
// An entry of another class than the delta names (U5701): its change count is not where the class has it.
[[gnu::cold]] void wrongClassHalt(int32_t Class, const RegDC_Private_t *entry);
// The database of Class for the delta of entry, which the caller holds: the class checked (A57A), and the
// entry's signature against the class's.
inline RegDC_ClassDB *heldDB(int32_t Class, const RegDC_Private_t *entry) {
    if (uint32_t(Class) >= uint32_t(REGDC_CLASS_COUNT)) classCheck(Class);
    if (std::memcmp(entry->Signature, RegDC_ClassNames[Class].EntryTag, sizeof entry->Signature) != 0)
        wrongClassHalt(Class, entry);
    return classDB(Class);
}
// With entry's lock held: a change begins (before any field is written) and ends (after the last).
inline void beginChange(const RegDC_ClassDB *db, RegDC_Private_t *entry) {
    std::atomic_ref<uint32_t> c = changes(db, entry);
    c.store(c.load(std::memory_order_relaxed) | 1u, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}
inline void endChange(const RegDC_ClassDB *db, RegDC_Private_t *entry) {
    std::atomic_ref<uint32_t> c = changes(db, entry);
    c.store((c.load(std::memory_order_relaxed) | 1u) + 1u, std::memory_order_release);
}
// The entry's lock taken with a change begun, and the change ended with the lock released.
inline void lockEntry(const RegDC_ClassDB *db, RegDC_Private_t *entry) {
    SupPR_MutexLockFP(&entry->Mutex);
    beginChange(db, entry);
}
inline void unlockEntry(const RegDC_ClassDB *db, RegDC_Private_t *entry) {
    endChange(db, entry);
    SupPR_MutexUnlockFP(&entry->Mutex);
}
// A reader's two readings: the count before it reads (odd: a change runs), and whether the count is still
// begun after it read.
inline uint32_t readBegin(const RegDC_ClassDB *db, const RegDC_Private_t *entry) {
    return changes(db, entry).load(std::memory_order_acquire);
}
inline bool readWhole(const RegDC_ClassDB *db, const RegDC_Private_t *entry, uint32_t begun) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return (begun & 1u) == 0 && changes(db, entry).load(std::memory_order_relaxed) == begun;
}

// A whole copy's outcome: Rc QMV_OK with Changes the change count the copy is whole at (odd: the caller
// holds the lock and copied its own change), or REGDC_WENTRY_CHANGING when no whole copy could be had (the
// copy made is not one). Eight bytes, returned in a register.
struct Copied {
    uint32_t Rc;
    uint32_t Changes;
};
// Copies the size bytes at offset of entry, pinned (copyPart; copyWhole: db->RecordLength bytes from its
// start) or used (copyUsedWhole), whole: taken again without the lock while a change ran beside it, a bounded
// number of rounds, then under the entry's lock when waiting for it forms no lock order (the calling thread
// holds no region mutex), else only when the lock is free.
Copied copyPart(const RegDC_ClassDB *db, RegDC_Private_t *entry, uint32_t offset, uint32_t size, void *to);
// The entry's lock tried a bounded number of times, with yields and then short pauses (about 0.2 s in all),
// by a copy whose caller holds a region mutex and so may not wait for it: false when it stayed taken.
bool tryLockForCopy(RegDC_Private_t *entry);
Copied copyUsedWhole(const RegDC_ClassDB *db, RegDC_Private_t *entry, void *to);
inline Copied copyWhole(const RegDC_ClassDB *db, RegDC_Private_t *entry, void *to) {
    return copyPart(db, entry, 0, db->RecordLength, to);
}

inline void count(RegDC_HashEntry *bucket, uint32_t item) {
    std::atomic_ref<uint32_t>(bucket->Stats[item].Value).fetch_add(1, std::memory_order_relaxed);
}

// The bucket of Key, normalised into key (REGDC_KEY_MAX + 1 bytes), in db; null for a key longer than
// Class allows, which finds no entry.
RegDC_HashEntry *bucketOf(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key);
// Looks Key up: its entry with one pin of its bucket taken (the caller drops it), or null with nothing
// held. *bucket is the key's bucket either way, null for a key longer than Class allows. The chain is walked
// without the bucket mutex: the pin keeps every delete out of it.
RegDC_Private_t *lookUp(int32_t Class, RegDC_ClassDB *db, const char *Key, char *key,
                        RegDC_HashEntry **bucket);
// The same for a normalised key with at least REGDC_KEY_COMPARE readable bytes (those after its terminator
// are not part of it).
RegDC_Private_t *findPinned(RegDC_ClassDB *db, const char *key, RegDC_HashEntry **bucket);

// A use-control cell from the pool, or null when none can be had.
RegDC_UseControl_t *takeUseControl();
// Gives a cell back: a pool cell to the pool; the task's own cell (Own) only loses its signature (only the
// task, or the clean-up of a task that has ended, fills and empties it).
void giveUseControl(RegDC_UseControl_t *use);
// Fills a cell as a claim of type on entry (or on bucket hashIndex) of Class with key.
void fillUseControl(RegDC_UseControl_t *use, int32_t type, int32_t Class, const char *key, uint32_t hashIndex,
                    RegDC_Private_t *entry);
// With the use-list mutex held: use at the head of task's list, or off it (a use on no list stays as it is).
void linkLocked(RegDC_TCATask *task, RegDC_UseControl_t *use);
void unlinkLocked(RegDC_TCATask *task, RegDC_UseControl_t *use);
// Links a hold control of entry to the calling process's task list: the task's own cell in TCA_Task when it
// is free (a task rarely holds two entries at once), else a pool cell. False when no cell can be had.
bool linkHold(int32_t Class, const char *key, uint32_t hashIndex, RegDC_Private_t *entry);
// Shows the task's own cell, when the calling process has a task control area and the cell is free, as the
// pin of entry's bucket that a hold waiting for the entry's lock has taken: a bucket claim on no list, whose
// clean-up drops the pin, so that a task killed in the wait leaves no pin behind. The cell, or null when it
// cannot serve (nothing changed). Without the use-list mutex, as a quick hold is taken; notePinListed under
// it, as a listed hold is.
RegDC_UseControl_t *notePin(int32_t Class, const char *key, uint32_t hashIndex, RegDC_Private_t *entry);
RegDC_UseControl_t *notePinListed(int32_t Class, const char *key, uint32_t hashIndex, RegDC_Private_t *entry);
// The task's own cell, when the process has a task control area and the cell is free, shown as a kept hold
// of entry (in bucket hashIndex) on no list, before the caller waits for the entry's lock: the clean-up
// releases the lock when the entry is still in its bucket's chain. The cell, or null when it cannot serve.
RegDC_UseControl_t *noteKept(int32_t Class, uint32_t hashIndex, RegDC_Private_t *entry);
// The noted pin own turned into a quick hold (a hold control on no list, taken and ended without the
// use-list mutex), once the caller holds the entry's lock. The type is the one store that turns the claim:
// a clean-up before it drops the pin, after it undoes the hold (which drops the pin too).
inline void quickNoted(RegDC_UseControl_t *own) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    own->Type = REGDC_USETYPE_HOLD;
}
// The noted pin own turned into a hold linked to the task's list.
void listNoted(RegDC_UseControl_t *own);
// The hold control of entry on the calling process's task list, or null (holds of class 8, or of a process
// without a task control area, have none).
RegDC_UseControl_t *findHold(RegDC_Private_t *entry);
// Unlinks the hold control of entry from the calling process's task list. Returns a pool cell, the caller's
// to convert or give back; null when the hold had the task's own cell (free again on return) or none
// (holds of class 8, or of a process without a task control area).
RegDC_UseControl_t *unlinkHold(RegDC_Private_t *entry);
// The task's own cell when it holds entry, else null. Only the task fills and empties its own cell, so the
// look needs no lock.
RegDC_UseControl_t *ownHold(const RegDC_Private_t *entry);
// The task's own cell when it shows a kept hold of entry, else null.
RegDC_UseControl_t *ownKept(const RegDC_Private_t *entry);
// The task's own cell when the calling process has a task control area and the cell is free, else null.
RegDC_UseControl_t *freeOwnCell();
// The own control of task when it holds a claim on no list (a quick use or a quick hold), else null.
RegDC_UseControl_t *unlistedClaimOf(TCA_Task *task);
// Makes own a quick use of entry: a use in the task's own cell, on no list, which the clean-up finds there.
void showQuickUse(RegDC_UseControl_t *own, int32_t Class, RegDC_Private_t *entry);
// The pinned entry's use counted and shown in cell as a quick use (on no list), the pin dropped.
void quickUse(RegDC_UseControl_t *cell, int32_t Class, RegDC_Private_t *entry);
// Whether cell holds a claim (its signature is set).
bool cellInUse(const RegDC_UseControl_t *cell);
// Puts use in the own cell's place on the task's list and frees the own cell, in one hold of the use-list
// mutex: a hold becomes a use without being looked for, unlinked and linked again. A quick hold's use is
// linked at the head.
void replaceOwnHold(RegDC_UseControl_t *own, RegDC_UseControl_t *use);

// The pinned entry held as Mode asks; the pin stays with the hold. quick: recorded as a quick hold when the
// task's own cell is free. QMV_OK, or REGDC_ENO_MEMORY with the pin dropped.
uint32_t holdPinned(int32_t Class, RegDC_ClassDB *db, RegDC_Private_t *entry, int32_t Mode, bool quick);
// A use of the pinned entry in a pool cell on the task's list (RegDC_UseRun's); the pin is dropped either
// way. QMV_OK with the use in *UsePtr, or REGDC_ENO_MEMORY (logged).
uint32_t listedUse(int32_t Class, RegDC_Private_t *entry, RegDC_UseControl_t **UsePtr);

// Takes a private copy of entry (holder owns its lock): QMV_OK, or REGDC_ENO_MEMORY after logging.
uint32_t takeCopy(int32_t Class, RegDC_ClassDB *db, RegDC_Private_t *entry);
// Copies the copy back over entry by the class's rule.
void restore(int32_t Class, RegDC_Private_t *entry, uint32_t recordLength);
// Frees entry's copy, if any, and clears Copy: QMV_OK or REGDC_EFREE_FAILED.
uint32_t freeCopy(RegDC_Private_t *entry);

// The store's region halt with its own message (insert null: the abend code).
#define REGDC_HALT(messageId, msn, abend, diagnosis, insert)                                                 \
    SupER_HaltWithMessage(__func__, __LINE__, (messageId), (msn), (abend), 0, (diagnosis), (insert))

} // namespace regdc
