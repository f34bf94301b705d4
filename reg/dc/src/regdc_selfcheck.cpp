// The definition store's self-check: the run control's signature and each class's own check, which walks
// its class database (one bucket pinned and one entry locked at a time) checking every signature and letting
// the class check each entry. A wrong signature is logged and reported; the walk goes on.
#include "reg/dc/regdc.h"

#include "reg/dc/src/regdc_int.h"
#include "msg/msgids.h"

#include <cstring>

namespace {

typedef uint32_t (*IntrospectFn)(int32_t Level);
typedef uint32_t (*IEntryIntrospectFn)(const char *Key, void *IEntry, int32_t Level);

// 0, or SUPER_RC_SIGNATURE after logging what was found at block.
uint32_t checkSignature(const void *block, const char *expected) {
    if (std::memcmp(block, expected, 8) == 0) return 0;
    char found[9] = {};
    std::memcpy(found, block, 8);
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV034078E, 300, expected, found,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
    return SUPER_RC_SIGNATURE;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_DCIntrospect(int32_t Level) {
    uint32_t result = checkSignature(regdc::runControl().Signature, "QMV34RCA");
    for (int32_t Class = 0; Class < REGDC_CLASS_COUNT; ++Class) {
        auto introspect = reinterpret_cast<IntrospectFn>(RegDC_Callback(Class, REGDC_CB_INTROSPECT));
        if (introspect == nullptr) continue;
        // A class passes the walk's code on under its own component. A damaged entry or database (the
        // walk's signature failure) is what the region's self-check counts; any other failure of a class's
        // check (one not built, say) is reported as 1, which it does not count.
        const uint32_t rc = introspect(Level);
        if (rc == 0) continue;
        const bool damaged = (rc & 0x7FFFFFu) == (SUPER_RC_SIGNATURE & 0x7FFFFFu);
        if (damaged)
            result = SUPER_RC_SIGNATURE;
        else if (result == 0)
            result = 1;
    }
    return result;
}

KOVA_EXPORT uint32_t RegDC_Introspect(int32_t Class, int32_t Level) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT)
        SUPER_HALT_REGION_U5701("(Class >= 0 && Class < REGDC_CLASS_COUNT)", KOVA_COMP_DC, 301,
                                "Invalid class specified");
    RegDC_ClassDB *db = regdc::classDB(Class);
    if (db == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034069E, 302, regdc::fileName(Class));
        SUPER_FAIL_CONSOLE("(ClassDBPtr != NULL)", KOVA_COMP_DC, 302, "U3469", SUPER_HALT_REGION,
                           "No database structure");
        return SUPER_RC_SIGNATURE;
    }
    if (db->TableEntries == 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV034070E, 303,
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(db)), regdc::fileName(Class));
        SUPER_FAIL_CONSOLE("(ClassDBPtr->TableEntries > 0)", KOVA_COMP_DC, 303, "U3470", SUPER_HALT_REGION,
                           "Invalid class database table size");
        return SUPER_RC_SIGNATURE;
    }
    const RegDC_ClassName &names = RegDC_ClassNames[Class];
    uint32_t result = checkSignature(db->Signature, names.DatabaseTag);
    auto check = reinterpret_cast<IEntryIntrospectFn>(RegDC_Callback(Class, REGDC_CB_IENTRYINTROSPECT));
    for (uint32_t b = 0; b < db->TableEntries; ++b) {
        RegDC_HashEntry *bucket = &db->Buckets[b];
        SupPR_MutexLockFP(&bucket->Mutex);
        regdc::pinLocked(bucket);
        SupPR_MutexUnlockFP(&bucket->Mutex);
        // The pin keeps the chain as it is: inserts and deletes in this bucket wait for it.
        for (RegDC_Private_t *e = bucket->Chain; e != nullptr; e = e->Next) {
            regdc::lockEntry(db, e);
            if (uint32_t rc = checkSignature(e->Signature, names.EntryTag)) result = rc;
            if (check != nullptr)
                if (uint32_t rc = check(e->Key.get(), e, Level)) result = rc;
            regdc::unlockEntry(db, e);
        }
        RegDC_DecrementHashUse(bucket);
    }
    return result;
}
