// Pointer holds and deltas. A hold owns the entry lock from its grant to its delta and pins the entry's
// bucket; a commit-mode hold also keeps a private copy to check the change against or to restore from. Each
// hold of a task is linked to the task's use list as a hold control, so that the clean-up of a task that
// ends without its delta undoes the hold (holds of class 8, and of a process without a task control area,
// are not linked, like their uses). A pinned lookup takes only the pin: the entry cannot be deleted while
// it lasts, and the caller reads it, then lets it go or turns it into a hold or a use.
#include "reg/dc/src/regdc_int.h"
#include "msg/msgids.h"

#include <climits>
#include <cstring>

namespace {

bool linksHolds(int32_t Class) {
    return Class != REGDC_CLASS_XA && regdc::taskPart() != nullptr;
}

void checkMode(int32_t Mode) {
    if (Mode != REGDC_DELTAMODE_COMMIT && Mode != REGDC_DELTAMODE_CANCEL && Mode != REGDC_DELTAMODE_QUICK)
        SUPER_ABEND_TASK("( (Mode == REGDC_DELTAMODE_COMMIT) || (Mode == REGDC_DELTAMODE_CANCEL) || (Mode == "
                         "REGDC_DELTAMODE_QUICK))",
                         KOVA_COMP_DC, 50, "Invalid delta mode");
}

// Unlinks and gives back the hold control of entry, when it has one.
void endHold(RegDC_Private_t *entry) {
    RegDC_UseControl_t *hold = regdc::unlinkHold(entry);
    if (hold != nullptr) regdc::giveUseControl(hold);
}

// The end every delta shares: holder cleared, the change ended with the entry lock released, the count item
// counted and the pin dropped, neither of the two under the bucket mutex.
void release(const RegDC_ClassDB *db, RegDC_Private_t *entry, uint32_t item) {
    entry->HoldingThread = 0;
    RegDC_HashEntry *bucket = entry->HashEntry;
    regdc::unlockEntry(db, entry);
    regdc::count(bucket, item);
    regdc::unpin(bucket);
}

// A hold that could not be had: the lock released, then the note given back before the pin goes (a death
// in between leaves a pin too many, never one less).
[[gnu::cold, gnu::noinline]] uint32_t refuseHold(const RegDC_ClassDB *db, RegDC_Private_t *entry,
                                                 RegDC_UseControl_t *noted) {
    regdc::unlockEntry(db, entry);
    if (noted != nullptr) regdc::giveUseControl(noted);
    RegDC_DecrementHashUse(entry->HashEntry);
    return REGDC_ENO_MEMORY;
}

} // namespace

namespace regdc {

uint32_t holdPinned(int32_t Class, RegDC_ClassDB *db, RegDC_Private_t *entry, int32_t Mode, bool quick) {
    RegDC_HashEntry *bucket = entry->HashEntry;
    regdc::count(bucket, REGDC_STAT_GETPTR);
    const uint32_t index = regdc::bucketIndex(db, bucket);
    const bool links = linksHolds(Class);
    // The pin shown before the wait for the lock, which may be long (a file's open holds its entry): the
    // clean-up of a task killed in the wait drops it, where a pin nobody records would keep every insert
    // and delete of the bucket waiting for good.
    RegDC_UseControl_t *noted = !links  ? nullptr
                                : quick ? regdc::notePin(Class, entry->Key, index, entry)
                                        : regdc::notePinListed(Class, entry->Key, index, entry);
    regdc::lockEntry(db, entry);
    if (Mode == REGDC_DELTAMODE_COMMIT && regdc::takeCopy(Class, db, entry) != QMV_OK)
        return refuseHold(db, entry, noted);
    entry->HoldingThread = drav_ThreadSelf();
    // Recorded once the lock is ours: a clean-up that finds the hold releases the lock.
    if (noted != nullptr) {
        if (quick)
            regdc::quickNoted(noted);
        else
            regdc::listNoted(noted);
    } else if (links && !regdc::linkHold(Class, entry->Key, index, entry)) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034057E, 51, regdc::fileName(Class), entry->Key.get());
        regdc::freeCopy(entry);
        entry->HoldingThread = 0;
        return refuseHold(db, entry, nullptr);
    }
    return QMV_OK;
}

} // namespace regdc

KOVA_EXPORT uint32_t RegDC_GetPtrRun(int32_t Class, const char *Key, void **IEntryPtr, int32_t Mode) {
    regdc::classCheck(Class);
    checkMode(Mode);
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    regdc::tableCheck(db);
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    RegDC_Private_t *entry = regdc::lookUp(Class, db, Key, key, &bucket);
    if (entry == nullptr) {
        *IEntryPtr = nullptr;
        return REGDC_WENTRY_NOTFOUND;
    }
    const uint32_t held = regdc::holdPinned(Class, db, entry, Mode, false);
    if (held == QMV_OK) *IEntryPtr = entry;
    return held;
}

KOVA_EXPORT uint32_t RegDC_PinRun(int32_t Class, const char *Key, void **IEntryPtr) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    RegDC_Private_t *entry = regdc::lookUp(Class, db, Key, key, &bucket);
    *IEntryPtr = entry;
    return entry != nullptr ? QMV_OK : REGDC_WENTRY_NOTFOUND;
}

KOVA_EXPORT void RegDC_UnpinIEntry(void *IEntry) {
    RegDC_HashEntry *bucket = static_cast<RegDC_Private_t *>(IEntry)->HashEntry;
    regdc::count(bucket, REGDC_STAT_GETRUN);
    regdc::unpin(bucket);
}

KOVA_EXPORT uint32_t RegDC_HoldPinnedIEntry(int32_t Class, void *IEntry, int32_t Mode) {
    regdc::classCheck(Class);
    checkMode(Mode);
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    return regdc::holdPinned(Class, db, static_cast<RegDC_Private_t *>(IEntry), Mode, false);
}

KOVA_EXPORT uint32_t RegDC_DeltaModeAction(int32_t Class, void *IEntry, void *Status, int32_t Mode) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    uint32_t rc = QMV_OK;
    bool restore = false;
    switch (Mode) {
    case REGDC_DELTAMODE_COMMIT: {
        if (!entry->Copy)
            SUPER_HALT_REGION_U5701("IEntryPrivate->Copy != NULL", KOVA_COMP_DC, 52,
                                    "Commit requested and no copy present");
        RegDC_WaitControl_t wait = {&entry->Mutex, &entry->Cond, db, entry};
        if (RegDC_ProcessIEntry(Class, entry->Key, entry, entry->Copy, &wait, Status) != QMV_OK) {
            rc = REGDC_WDELTA_REJECTED;
        } else {
            auto processDelta =
                reinterpret_cast<RegDC_ProcessDeltaFn>(RegDC_Callback(Class, REGDC_CB_PROCESSDELTA));
            if (processDelta != nullptr && processDelta(entry->Key, entry, entry->Copy, &wait, Status) != 0)
                rc = REGDC_WDELTA_REJECTED;
        }
        restore = rc != QMV_OK;
        break;
    }
    case REGDC_DELTAMODE_CANCEL:
        if (!entry->Copy)
            SUPER_HALT_REGION_U5701("IEntryPrivate->Copy != NULL", KOVA_COMP_DC, 53,
                                    "Cancel requested and no copy present");
        restore = true;
        break;
    case REGDC_DELTAMODE_QUICK:
        break;
    default:
        SUPER_HALT_REGION_U5701("Mode is COMMIT, CANCEL or QUICK", KOVA_COMP_DC, 54, "Unexpected Delta Mode");
        return REGDC_WDELTA_REJECTED;
    }
    if (restore) regdc::restore(Class, entry, db->RecordLength);
    if (regdc::freeCopy(entry) != QMV_OK) rc = REGDC_EFREE_FAILED;
    return rc;
}

KOVA_EXPORT void *RegDC_DetachCopy(void *IEntry) {
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    regdc::holderCheck(entry, false);
    void *copy = entry->Copy.get();
    entry->Copy = nullptr;
    return copy;
}

KOVA_EXPORT void RegDC_AttachCopy(void *IEntry, void *Copy) {
    if (Copy == nullptr) return;
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    if (entry->HoldingThread == drav_ThreadSelf() && !entry->Copy) {
        entry->Copy = Copy;
        return;
    }
    StoRE_RegionDeallocate(Copy, 0);
}

KOVA_EXPORT uint32_t RegDC_DeltaIEntry(int32_t Class, void *IEntry, void *Status, int32_t Mode) {
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    regdc::holderCheck(entry, true);
    // A quick delta ends a commit-mode grant too: its copy is freed, not left for the next grant to drop.
    const uint32_t rc = Mode == REGDC_DELTAMODE_QUICK ? regdc::freeCopy(entry)
                                                      : RegDC_DeltaModeAction(Class, IEntry, Status, Mode);
    endHold(entry);
    release(regdc::heldDB(Class, entry), entry, REGDC_STAT_DELTA);
    return rc;
}

KOVA_EXPORT uint32_t RegDC_DeltaUseIEntry(int32_t Class, void *IEntry, void *Status, int32_t Mode,
                                          RegDC_UseControl_t **UsePtr) {
    RegDC_Private_t *entry = static_cast<RegDC_Private_t *>(IEntry);
    regdc::holderCheck(entry, false);
    uint32_t rc = Mode == REGDC_DELTAMODE_QUICK ? regdc::freeCopy(entry)
                                                : RegDC_DeltaModeAction(Class, IEntry, Status, Mode);
    RegDC_UseControl_t *own = regdc::ownHold(entry);
    RegDC_UseControl_t *hold = own != nullptr ? own : regdc::findHold(entry);
    if (rc == QMV_OK && Mode != REGDC_DELTAMODE_CANCEL) {
        // A pool cell of the hold becomes the use's, already on the task's list; the task's own cell cannot
        // (a use may outlive the task), so the use gets a pool cell.
        const bool convert = hold != nullptr && !hold->Own;
        RegDC_UseControl_t *use = convert ? hold : regdc::takeUseControl();
        if (use == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV034057E, 55, regdc::fileName(Class), entry->Key.get());
            rc = REGDC_ENO_MEMORY;
        } else {
            if (regdc::useCount(entry).load(std::memory_order_relaxed) == USHRT_MAX)
                SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount < USHRT_MAX", KOVA_COMP_DC, 56,
                                        "Invalid Record Use Count");
            regdc::useCount(entry).fetch_add(1, std::memory_order_relaxed);
            if (convert) {
                use->Type = REGDC_USETYPE_RECORD;
                use->HashIndex = 0;
                hold = nullptr;
            } else if (own != nullptr) {
                regdc::fillUseControl(use, REGDC_USETYPE_RECORD, Class, entry->Key, 0, entry);
                regdc::replaceOwnHold(own, use);
                hold = nullptr;
            } else {
                regdc::fillUseControl(use, REGDC_USETYPE_RECORD, Class, entry->Key, 0, entry);
                RegDC_LinkUseControl(use);
            }
            *UsePtr = use;
        }
    }
    if (hold != nullptr) endHold(entry);
    release(regdc::heldDB(Class, entry), entry, REGDC_STAT_DELTAUSE);
    return rc;
}

namespace {

// The entry of a held key: the pin the lookup took dropped again (the hold keeps its own).
uint32_t heldEntry(int32_t Class, const char *Key, RegDC_Private_t **entry) {
    regdc::classCheck(Class);
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    if ((*entry = regdc::lookUp(Class, db, Key, key, &bucket)) == nullptr) return REGDC_WENTRY_NOTFOUND;
    regdc::unpin(bucket);
    return QMV_OK;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_DeltaRun(int32_t Class, const char *Key, void *Status, int32_t Mode) {
    RegDC_Private_t *entry = nullptr;
    const uint32_t rc = heldEntry(Class, Key, &entry);
    return rc != QMV_OK ? rc : RegDC_DeltaIEntry(Class, entry, Status, Mode);
}

KOVA_EXPORT uint32_t RegDC_DeltaUseRun(int32_t Class, const char *Key, void *Status, int32_t Mode,
                                       RegDC_UseControl_t **UsePtr) {
    RegDC_Private_t *entry = nullptr;
    const uint32_t rc = heldEntry(Class, Key, &entry);
    return rc != QMV_OK ? rc : RegDC_DeltaUseIEntry(Class, entry, Status, Mode, UsePtr);
}

KOVA_EXPORT uint32_t RegDC_ProcessIEntry(int32_t Class, const char *Key, void *NewIEntry, void *,
                                         RegDC_WaitControl_t *, void *) {
    return RegDC_CheckEntryFields(Class, Key, NewIEntry);
}
