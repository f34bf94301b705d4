// The queue a thread held last, remembered so that its next request holds the entry again without the
// store's lookup of the name: a write and a read of one queue by one task looked it up twice. What is
// remembered is only a hint: the store finds the entry again on a pin of its bucket, as a lookup would, or
// answers that it is gone (deleted, made anew elsewhere, the store started again), and the request then
// looks the name up. Once a pin has read the entry's definition, the entry is kept by its change count: the
// next requests take only its item lock while neither the entry nor the count of entry deletes has changed.
#include "dam/ts/src/damts_int.h"

#include "reg/dc/regdc_again.h"
#include "sup/er/super.h"

#include <atomic>
#include <cstring>

namespace {

struct Remembered {
    char Name[8];                // as the caller gave it
    char Key[REGTS_KEY_MAX + 1]; // temporary storage's key of it
    RegDC_AgainHint Hint;
    // Kept (Area not null): the area's count of entry deletes and the entry's change count when the
    // definition was read, and the definition as read.
    const DamTS_RCA *Area;
    SupPR_ProcMutex *Lock; // the entry's item lock
    uint64_t Deletes;
    uint32_t Changes;
    alignas(RegTS_IEntry) unsigned char Definition[sizeof(RegTS_IEntry)]; // a RegTS_IEntry's bytes
};
thread_local Remembered last{};

std::atomic_ref<uint64_t> entryDeletes(DamTS_RCA *a) {
    return std::atomic_ref<uint64_t>(a->EntryDeletes);
}

} // namespace

namespace damts {

uint32_t holdAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegDC_Hold *held) {
    if (last.Hint.Entry == nullptr || std::memcmp(Name, last.Name, sizeof last.Name) != 0)
        return REGDC_WENTRY_NOTFOUND;
    if (const uint32_t rc = RegDC_HoldAgain(REGDC_CLASS_TS, &last.Hint); rc != QMV_OK) return rc;
    std::memcpy(key, last.Key, sizeof key);
    *held = RegDC_Hold(RegTS_Front, const_cast<void *>(last.Hint.Entry), true);
    return QMV_OK;
}

uint32_t pinAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegTS_IEntry **e,
                  RegDC_UseControl_t **note) {
    if (last.Hint.Entry == nullptr || std::memcmp(Name, last.Name, sizeof last.Name) != 0)
        return REGDC_WENTRY_NOTFOUND;
    void *entry = nullptr;
    if (const uint32_t rc = RegDC_PinAgain(REGDC_CLASS_TS, &last.Hint, &entry, note); rc != QMV_OK) return rc;
    std::memcpy(key, last.Key, sizeof key);
    *e = static_cast<RegTS_IEntry *>(entry);
    return QMV_OK;
}

void forgetHeld() {
    last.Hint.Entry = nullptr;
    last.Area = nullptr;
}

void forgetKept() {
    last.Area = nullptr;
}

void keep(const RegTS_IEntry *e, const RegTS_IEntry &definition, uint32_t changes) {
    DamTS_RCA *a = area();
    if (a == nullptr || last.Hint.Entry != e) return;
    // Read on the pin: a delete of the entry raises the count only after the pin has gone.
    last.Deletes = entryDeletes(a).load(std::memory_order_acquire);
    last.Changes = changes;
    last.Lock = itemLockOf(e);
    std::memcpy(last.Definition, static_cast<const void *>(&definition), sizeof last.Definition);
    last.Area = a;
}

uint32_t keptAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegTS_IEntry **e,
                   const RegTS_IEntry **definition, SupPR_ProcMutex **lock) {
    DamTS_RCA *a = area();
    if (last.Area == nullptr || last.Area != a || std::memcmp(Name, last.Name, sizeof last.Name) != 0)
        return REGDC_WENTRY_NOTFOUND;
    auto *kept = static_cast<RegTS_IEntry *>(const_cast<void *>(last.Hint.Entry));
    // Nothing of the entry is read before the count says it is there.
    SupPR_ProcMutex *m = last.Lock;
    if (SupPR_ProcMutexLock(m) == SUPPR_PROCMUTEX_DEADLOCK)
        SUPER_ABEND_TASK("SupPR_ProcMutexLock(m) != SUPPR_PROCMUTEX_DEADLOCK", COMPONENT, 2351,
                         "A queue's item lock taken twice");
    if (entryDeletes(a).load(std::memory_order_acquire) != last.Deletes ||
        RegDC_Changes(REGDC_CLASS_TS, kept) != last.Changes) {
        SupPR_ProcMutexUnlock(m);
        last.Area = nullptr;
        return REGDC_WENTRY_NOTFOUND;
    }
    checkUnchanging(kept);
    std::memcpy(key, last.Key, sizeof key);
    *e = kept;
    *definition = reinterpret_cast<const RegTS_IEntry *>(last.Definition);
    *lock = m;
    return QMV_OK;
}

void entryLeaving(const RegTS_IEntry *e) {
    DamTS_RCA *a = area();
    if (a == nullptr) return;
    entryDeletes(a).fetch_add(1, std::memory_order_seq_cst);
    // A keeper that read the old count under the lock is done with the entry once the lock is free; one that
    // takes the lock after this sees the new count.
    SupPR_ProcMutex *m = itemLockOf(e);
    if (SupPR_ProcMutexLock(m) != SUPPR_PROCMUTEX_DEADLOCK) SupPR_ProcMutexUnlock(m);
}

void rememberHeld(const char *Name, const char (&key)[REGTS_KEY_MAX + 1], const RegTS_IEntry *e) {
    std::memcpy(last.Name, Name, sizeof last.Name);
    std::memcpy(last.Key, key, sizeof last.Key);
    RegDC_KeepForAgain(&last.Hint, &e->Header);
    last.Area = nullptr; // kept only once a pin has read its definition
}

} // namespace damts
