// Holds taken again on an entry found before: the bucket checked against the class's table, the entry looked
// for by its address in the bucket's chain under a pin, then the hold RegDC_GetPtrRun takes, recorded as a
// quick hold in the task's own cell when it is free (a caller that holds the same entry over and over would
// otherwise take the use-list mutex twice a hold).
#include "reg/dc/regdc_again.h"

#include "reg/dc/src/regdc_int.h"

#include <cstring>

namespace {

// Entry, still in Bucket's chain under Key, with the bucket pinned; null (nothing pinned) when it is not.
RegDC_Private_t *pinnedAgain(RegDC_ClassDB *db, const char *Key, const void *Bucket, const void *Entry) {
    // Only an address of this table's buckets is ever read: the one given may be of a store that has gone.
    const auto at = reinterpret_cast<uintptr_t>(Bucket), first = reinterpret_cast<uintptr_t>(&db->Buckets[0]);
    if (at < first || (at - first) % sizeof(RegDC_HashEntry) != 0 ||
        (at - first) / sizeof(RegDC_HashEntry) >= db->TableEntries)
        return nullptr;
    auto *bucket = reinterpret_cast<RegDC_HashEntry *>(at);
    regdc::pin(bucket);
    RegDC_Private_t *entry = regdc::linked(bucket->Chain);
    while (entry != nullptr && entry != Entry)
        entry = regdc::linked(entry->Next);
    if (entry == nullptr || RegDC_KeyCompare(entry->Key.get(), Key) != 0) {
        regdc::unpin(bucket);
        return nullptr;
    }
    return entry;
}

// The entry hint keeps, pinned again in its bucket of Class's table (*db); null with nothing pinned and the
// hint forgotten when it keeps nothing or the entry is no longer there.
RegDC_Private_t *pinnedFromHint(int32_t Class, RegDC_AgainHint *hint, RegDC_ClassDB **db) {
    *db = hint->Entry != nullptr ? regdc::checkedDB(Class) : nullptr;
    RegDC_Private_t *entry =
        *db != nullptr ? pinnedAgain(*db, hint->Stored, hint->Bucket, hint->Entry) : nullptr;
    if (entry == nullptr) hint->Entry = nullptr;
    return entry;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_GetPtrRunAgain(int32_t Class, const char *Key, const void *Bucket,
                                          const void *Entry) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    RegDC_Private_t *entry = pinnedAgain(db, Key, Bucket, Entry);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    return regdc::holdPinned(Class, db, entry, REGDC_DELTAMODE_QUICK, true);
}

namespace {

// The entry of Key for a copy that kept describes, pinned in its bucket of Class's table (*db): found again
// from the hint while Key is the one asked last, else looked up, the hint made anew and the copy marked as
// not known whole. Null with nothing pinned when there is none; *missed is then the bucket a look-up found
// empty of Key (null when there was no look-up or no bucket), and *db null without the class's table.
RegDC_Private_t *keptEntry(int32_t Class, const char *Key, RegDC_KeptCopy *kept, RegDC_ClassDB **db,
                           RegDC_HashEntry **missed) {
    *missed = nullptr;
    RegDC_Private_t *entry = nullptr;
    if (kept->Hint.Entry != nullptr && std::strncmp(kept->Asked, Key, sizeof kept->Asked) == 0)
        entry = pinnedFromHint(Class, &kept->Hint, db);
    if (entry != nullptr) return entry;
    *db = regdc::checkedDB(Class);
    if (*db == nullptr) return nullptr;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    entry = regdc::lookUp(Class, *db, Key, key, &bucket);
    if (entry == nullptr) {
        *missed = bucket;
        kept->Hint.Entry = nullptr;
        return nullptr;
    }
    // A key the field cannot hold whole is found again by its look-up each time.
    const size_t asked = strnlen(Key, sizeof kept->Asked);
    RegDC_KeepForAgain(&kept->Hint, entry);
    if (asked == sizeof kept->Asked) kept->Hint.Entry = nullptr;
    std::memset(kept->Asked, 0, sizeof kept->Asked);
    std::memcpy(kept->Asked, Key, asked < sizeof kept->Asked ? asked : 0);
    kept->Changes = 1;
    return entry;
}

// The copy of Size bytes at Offset of the pinned entry that kept describes, in To: taken again only when the
// entry is another one or has changed since. QMV_OK, or REGDC_WENTRY_CHANGING with no copy to use.
uint32_t refreshKept(const RegDC_ClassDB *db, RegDC_Private_t *entry, RegDC_KeptCopy *kept, uint32_t Offset,
                     uint32_t Size, void *To) {
    const uint32_t birth = regdc::birthOf(db, entry);
    const uint32_t changes = regdc::readBegin(db, entry);
    uint32_t rc = QMV_OK;
    if ((changes & 1u) != 0 || changes != kept->Changes || birth != kept->Birth) {
        const regdc::Copied copied = regdc::copyPart(db, entry, Offset, Size, To);
        rc = copied.Rc;
        kept->Changes = copied.Changes; // odd when the copy is not one: taken anew next time
        kept->Birth = birth;
    }
    return rc;
}

uint32_t getKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, uint32_t Offset, uint32_t Size,
                 void *To) {
    RegDC_ClassDB *db = nullptr;
    RegDC_HashEntry *missed = nullptr;
    RegDC_Private_t *entry = keptEntry(Class, Key, kept, &db, &missed);
    if (entry == nullptr) {
        if (missed != nullptr) regdc::count(missed, REGDC_STAT_GETRUN);
        return db == nullptr ? REGDC_ENO_CLASSDB : REGDC_WENTRY_NOTFOUND;
    }
    RegDC_HashEntry *bucket = entry->HashEntry;
    if (Size == 0) Size = db->RecordLength;
    if (Offset > db->RecordLength || Size > db->RecordLength - Offset) {
        regdc::unpin(bucket);
        return REGDC_EINVALID_VALUE;
    }
    regdc::count(bucket, REGDC_STAT_GETRUN);
    const uint32_t rc = refreshKept(db, entry, kept, Offset, Size, To);
    regdc::unpin(bucket);
    return rc;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_GetRunKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, void *IEntry) {
    return getKept(Class, Key, kept, 0, 0, IEntry);
}

KOVA_EXPORT uint32_t RegDC_GetPartKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, uint32_t Offset,
                                       uint32_t Size, void *To) {
    if (Size == 0) return REGDC_EINVALID_VALUE;
    return getKept(Class, Key, kept, Offset, Size, To);
}

KOVA_EXPORT uint32_t RegDC_UseRunKept(int32_t Class, const char *Key, RegDC_KeptCopy *kept, void *IEntry,
                                      RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = nullptr;
    RegDC_HashEntry *missed = nullptr;
    RegDC_Private_t *entry = keptEntry(Class, Key, kept, &db, &missed);
    if (entry == nullptr) return db == nullptr ? REGDC_ENO_CLASSDB : REGDC_WENTRY_NOTFOUND;
    // Copied on the lookup's pin, as RegDC_GetRun copies, before the use: the pin keeps the entry until then.
    regdc::count(entry->HashEntry, REGDC_STAT_USE);
    const uint32_t rc = refreshKept(db, entry, kept, 0, db->RecordLength, IEntry);
    if (rc != QMV_OK) {
        regdc::unpin(entry->HashEntry); // no use of an entry with no whole copy
        return rc;
    }
    return regdc::listedUse(Class, entry, UsePtr);
}

KOVA_EXPORT uint32_t RegDC_UseAgain(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = nullptr;
    RegDC_Private_t *entry = pinnedFromHint(Class, hint, &db);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    RegDC_HashEntry *bucket = entry->HashEntry;
    regdc::count(bucket, REGDC_STAT_USE);
    return regdc::listedUse(Class, entry, UsePtr);
}

KOVA_EXPORT uint32_t RegDC_UseAgainIn(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t *Cell,
                                      RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = nullptr;
    RegDC_Private_t *entry = pinnedFromHint(Class, hint, &db);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    regdc::count(entry->HashEntry, REGDC_STAT_USE);
    if (Class == REGDC_CLASS_XA || regdc::cellInUse(Cell)) return regdc::listedUse(Class, entry, UsePtr);
    regdc::quickUse(Cell, Class, entry);
    *UsePtr = Cell;
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_UseAgainOwn(int32_t Class, RegDC_AgainHint *hint, RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = nullptr;
    RegDC_Private_t *entry = pinnedFromHint(Class, hint, &db);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    return RegDC_UsePinnedIEntry(Class, entry, UsePtr);
}

KOVA_EXPORT void RegDC_KeepForAgain(RegDC_AgainHint *hint, const RegDC_Private_t *entry) {
    std::strncpy(hint->Stored, entry->Key.get(), REGDC_KEY_MAX);
    hint->Stored[REGDC_KEY_MAX] = '\0';
    hint->Bucket = entry->HashEntry.get();
    hint->Entry = entry;
}

KOVA_EXPORT uint32_t RegDC_HoldAgain(int32_t Class, RegDC_AgainHint *hint) {
    if (hint->Entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    const uint32_t rc = RegDC_GetPtrRunAgain(Class, hint->Stored, hint->Bucket, hint->Entry);
    if (rc == QMV_OK || rc == REGDC_ENO_MEMORY) return rc;
    hint->Entry = nullptr;
    return REGDC_WENTRY_NOTFOUND;
}

KOVA_EXPORT uint32_t RegDC_PinAgain(int32_t Class, RegDC_AgainHint *hint, void **IEntryPtr,
                                    RegDC_UseControl_t **Note) {
    *IEntryPtr = nullptr;
    *Note = nullptr;
    RegDC_ClassDB *db = nullptr;
    RegDC_Private_t *entry = pinnedFromHint(Class, hint, &db);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    // The pin counted first: a death before the cell shows it leaves a pin too many, never one dropped twice.
    RegDC_UseControl_t *own =
        regdc::notePin(Class, entry->Key, regdc::bucketIndex(db, entry->HashEntry), entry);
    if (own == nullptr) {
        regdc::unpin(entry->HashEntry);
        return REGDC_ENO_MEMORY;
    }
    *IEntryPtr = entry;
    *Note = own;
    return QMV_OK;
}

KOVA_EXPORT void RegDC_UnpinNoted(RegDC_UseControl_t *Note) {
    RegDC_Private_t *entry = Note->IEntry;
    regdc::giveUseControl(Note);
    RegDC_UnpinIEntry(entry);
}

KOVA_EXPORT uint32_t RegDC_UseNoted(RegDC_UseControl_t *Note, RegDC_UseControl_t **UsePtr) {
    RegDC_Private_t *entry = Note->IEntry;
    const int32_t cls = Note->Class;
    // The cell freed for the use, which takes it again: a death in between leaves a pin too many.
    regdc::giveUseControl(Note);
    return RegDC_UsePinnedIEntry(cls, entry, UsePtr);
}
