// Browsing and scanning a class: buckets in index order, each bucket's chain in key order. A browse step
// holds one bucket mutex at a time and nothing between steps; the cursor's last key finds the place again.
// A scan pins one bucket at a time and runs the caller's action with each entry locked.
#include "reg/dc/src/regdc_int.h"

#include <cstring>

namespace {

RegDC_BrowseCursor_t *cursorOf(int32_t Class) {
    regdc::classCheck(Class);
    RegDC_TCATask *task = regdc::taskPart();
    if (task == nullptr) {
        SUPER_ABEND_TASK("(TCATask != NULL)", KOVA_COMP_DC, 80, "TCA is missing");
        return nullptr;
    }
    return &task->Cursors[Class];
}

void closeCursor(RegDC_BrowseCursor_t *cursor) {
    std::memset(static_cast<void *>(cursor), 0, sizeof *cursor);
}

} // namespace

KOVA_EXPORT uint32_t RegDC_StartBrowseRun(int32_t Class) {
    RegDC_BrowseCursor_t *cursor = cursorOf(Class);
    if (cursor->Active) return REGDC_WBROWSE_ACTIVE;
    closeCursor(cursor);
    cursor->Active = 1;
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) {
        SUPER_HALT_REGION_U5701("ConCO_RCAptr->RegDC_RCARunControl.ClassDB[Class] != NULL", KOVA_COMP_DC, 81,
                                "No database structure");
        return REGDC_ENO_CLASSDB;
    }
    SupPR_MutexLockFP(&db->Buckets[0].Mutex);
    regdc::count(&db->Buckets[0], REGDC_STAT_BROWSESTART);
    SupPR_MutexUnlockFP(&db->Buckets[0].Mutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_NextBrowseRun(int32_t Class, char *Key, void *IEntry) {
    RegDC_BrowseCursor_t *cursor = cursorOf(Class);
    if (!cursor->Active) return REGDC_WNO_BROWSE;
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    regdc::tableCheck(db);
    if (cursor->BucketIndex >= db->TableEntries) return REGDC_WEND_BROWSE;
    RegDC_HashEntry *bucket = &db->Buckets[cursor->BucketIndex];
    SupPR_MutexLockFP(&bucket->Mutex);
    regdc::count(bucket, REGDC_STAT_BROWSENEXT);
    RegDC_Private_t *e = bucket->Chain;
    if (!cursor->Started) {
        cursor->Started = 1;
    } else {
        while (e != nullptr && std::strncmp(e->Key, cursor->LastKey, REGDC_KEY_MAX) <= 0)
            e = e->Next;
    }
    while (e == nullptr) {
        if (++cursor->BucketIndex == db->TableEntries) break;
        SupPR_MutexUnlockFP(&bucket->Mutex);
        bucket = &db->Buckets[cursor->BucketIndex];
        SupPR_MutexLockFP(&bucket->Mutex);
        e = bucket->Chain;
    }
    if (e == nullptr) {
        SupPR_MutexUnlockFP(&bucket->Mutex);
        return REGDC_WEND_BROWSE;
    }
    std::memcpy(IEntry, e, db->RecordLength);
    std::strcpy(Key, e->Key); // run-time keys have at most 12 characters
    std::strncpy(cursor->LastKey, e->Key, REGDC_KEY_MAX);
    cursor->LastKey[REGDC_KEY_MAX] = 0;
    SupPR_MutexUnlockFP(&bucket->Mutex);
    return QMV_OK;
}

KOVA_EXPORT uint32_t RegDC_EndBrowseRun(int32_t Class) {
    RegDC_BrowseCursor_t *cursor = cursorOf(Class);
    if (!cursor->Active) return REGDC_WNO_BROWSE;
    closeCursor(cursor);
    return QMV_OK;
}

KOVA_EXPORT void RegDC_Scan(int32_t Class, void *RequestHandle, RegDC_ScanActionFn IEntryScanActionFunc) {
    regdc::classCheck(Class);
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) {
        SUPER_HALT_REGION_U5701("ClassDBPtr != NULL", KOVA_COMP_DC, 82, "No database structure");
        return;
    }
    regdc::tableCheck(db);
    int32_t go = 1;
    for (uint32_t i = 0; i < db->TableEntries && go; ++i) {
        RegDC_HashEntry *bucket = &db->Buckets[i];
        SupPR_MutexLockFP(&bucket->Mutex);
        RegDC_Private_t *e = bucket->Chain;
        regdc::pinLocked(bucket);
        SupPR_MutexUnlockFP(&bucket->Mutex);
        // The pin keeps the chain as it is: no insert or delete of this bucket runs meanwhile.
        for (; e != nullptr && go; e = e->Next) {
            regdc::lockEntry(db, e);
            IEntryScanActionFunc(e->Key, e, RequestHandle, &go);
            regdc::unlockEntry(db, e);
        }
        RegDC_DecrementHashUse(bucket);
    }
}
