// Listed uses taken on a look-up's pin: the count rises while the pin keeps every delete out of the bucket,
// as a quick use's does, so the entry lock is not needed for it.
#include "reg/dc/regdc_listeduse.h"

#include "reg/dc/src/regdc_int.h"

#include <climits>

KOVA_EXPORT uint32_t RegDC_ListedUseRun(int32_t Class, const char *Key, RegDC_UseControl_t **UsePtr) {
    RegDC_ClassDB *db = regdc::checkedDB(Class);
    if (db == nullptr) return REGDC_ENO_CLASSDB;
    char key[REGDC_KEY_MAX + 1];
    RegDC_HashEntry *bucket = nullptr;
    RegDC_Private_t *entry = regdc::lookUp(Class, db, Key, key, &bucket);
    if (entry == nullptr) return REGDC_WENTRY_NOTFOUND;
    regdc::count(bucket, REGDC_STAT_USE);
    RegDC_UseControl_t *use = regdc::takeUseControl();
    if (use == nullptr) {
        SupER_Log(SUPER_CONSOLE, REGDC_MSG_USE_NO_CELL, 62, regdc::fileName(Class), entry->Key.get());
        regdc::unpin(bucket);
        return REGDC_ENO_MEMORY;
    }
    if (regdc::useCount(entry).load(std::memory_order_relaxed) == USHRT_MAX)
        SUPER_HALT_REGION_U5701("IEntryPrivate->RecordUseCount < USHRT_MAX", KOVA_COMP_DC, 68,
                                "Invalid HashUseCount");
    // Counted before it is linked: a clean-up after a death in between leaves one use too many, never drops
    // one that another task holds.
    regdc::useCount(entry).fetch_add(1, std::memory_order_seq_cst);
    regdc::fillUseControl(use, REGDC_USETYPE_RECORD, Class, entry->Key, 0, entry);
    RegDC_LinkUseControl(use);
    regdc::unpin(bucket);
    *UsePtr = use;
    return QMV_OK;
}
