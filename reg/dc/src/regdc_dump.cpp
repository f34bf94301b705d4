// The definition store in dumps: the run control, the dumping task's use list and browse cursors, and class
// databases with their entries, as typed records. Nothing is locked: a pointer that leads outside the two
// shared pools ends the walk, and a fault while following one starts a second pass that finds the blocks by
// their storage tags instead. An entry whose class has secret attributes is written from a copy with their
// values masked.
#include "reg/dc/regdc.h"

#include "inf/du/infdu.h"
#include "reg/dc/regdc_conv.h"
#include "reg/dc/src/regdc_int.h"
#include "reg/te/regte.h"
#include "sto/re/store.h"

#include <cstddef>
#include <cstring>
#include <memory>

namespace {

enum : uint16_t {
    REC_RUN_CONTROL = 0xB01,
    REC_CLASS_NAME = 0xB02,
    REC_CLASS_DB = 0xB03,
    REC_USE_LIST = 0xB04,
    REC_CURSOR = 0xB05,
    REC_USE = 0xB06,
    REC_BAD_CLASS = 0xB07,
    REC_NO_TCA = 0xB08,
    REC_PART = 0xB09,
    WHOLE_STORE = 16,
};

// The record id of one entry, by class.
constexpr uint16_t ENTRY_RECORDS[REGDC_CLASS_COUNT] = {0x21, 0x1F, 0x1E, 0x18, 0x1C, 0x1B, 0x19, 0x1D,
                                                       0x23, 0x1A, 0x22, 0x20, 0x24, 0x25, 0x59};

typedef uint32_t (*DumpCallBackFn)(const char *Key, void *IEntry, void *DumpArg);

uint32_t writeWord(uint16_t id, int32_t value) {
    return InfDU_Write(id, &value, sizeof value);
}

// Secrets of run-time fields no attribute row names: a client terminal's kept password.
struct RunSecret {
    int32_t Class;
    uint32_t Offset, Size;
};
constexpr RunSecret kRunSecrets[] = {
    {REGDC_CLASS_TE, offsetof(RegTE_IEntry, ClientPassword) + offsetof(RegTE_PasswordRecord, Password),
     sizeof(RegTE_PasswordRecord::Password)},
};

void mask(char *at, uint32_t size) {
    std::memset(at, '*', size - 1u);
    at[size - 1u] = '\0';
}

// True when the class's attribute table has a row that is never shown, or the entry a secret field.
bool hasSecrets(int32_t Class) {
    for (const RunSecret &s : kRunSecrets)
        if (s.Class == Class) return true;
    const ConvTab *table = RegDC_ClassConvTab(Class);
    for (const ConvTab *row = table; row != nullptr && row->FieldOffset != 0; ++row)
        if (row->Secret) return true;
    return false;
}

// One entry record. A secret text (an XA open string, a password) is dumped as asterisks, through a scratch
// entry of this thread that outlives any fault while copying.
uint32_t writeEntry(int32_t Class, uint16_t id, const void *entry, uint32_t length) {
    if (!hasSecrets(Class)) return InfDU_Write(id, entry, length);
    static thread_local std::unique_ptr<char[]> scratch;
    const uint32_t size = RegDC_LargestEntrySize();
    if (!scratch) scratch.reset(new char[size]);
    if (length > size) length = size;
    std::memcpy(scratch.get(), entry, length);
    for (const ConvTab *row = RegDC_ClassConvTab(Class); row != nullptr && row->FieldOffset != 0; ++row) {
        if (!row->Secret || row->NumChars == 0) continue;
        for (uint32_t v = 0; v < row->Bounds; ++v) {
            const uint32_t at = row->FieldOffset + v * row->NumChars;
            if (at + row->NumChars > length) break;
            mask(scratch.get() + at, row->NumChars);
        }
    }
    for (const RunSecret &s : kRunSecrets)
        if (s.Class == Class && s.Offset + s.Size <= length) mask(scratch.get() + s.Offset, s.Size);
    return InfDU_Write(id, scratch.get(), length);
}

// What the guarded walks work on: one walk at a time per thread.
struct Walk {
    int32_t Class;
    const char *Key; // empty: every entry
    void *DumpArg;
};
thread_local Walk current;
// Set by a walk that met a pointer outside the pools: that ends the part, with no second pass.
thread_local bool badPointer = false;

uint32_t outsidePools() {
    badPointer = true;
    return INFDU_EDAMAGED;
}

uint32_t walkUseList(int32_t) {
    const RegDC_TCATask *task = regdc::taskPart();
    for (const RegDC_UseControl_t *use = task != nullptr ? task->UseList.get() : nullptr; use != nullptr;
         use = use->Next) {
        if (!StoRE_InRegionStorage(use, sizeof *use)) return outsidePools();
        if (uint32_t rc = InfDU_Write(REC_USE, use, sizeof *use)) return rc;
    }
    // A quick use or quick hold is on no list: the task's own control holds it.
    const RegDC_UseControl_t *quick = task != nullptr ? regdc::unlistedClaimOf(&TasTA_TheTCA->Task) : nullptr;
    return quick != nullptr ? InfDU_Write(REC_USE, quick, sizeof *quick) : 0;
}

uint32_t walkClass(int32_t) {
    const Walk w = current;
    const RegDC_ClassDB *db = regdc::classDB(w.Class);
    if (!StoRE_InRegionStorage(db, 16)) return outsidePools();
    if (w.Key[0] == 0)
        if (uint32_t rc = InfDU_Write(REC_CLASS_DB, db, REGDC_CLASSDB_SIZE(db->TableEntries))) return rc;
    auto callback = reinterpret_cast<DumpCallBackFn>(RegDC_Callback(w.Class, REGDC_CB_DUMPCALLBACK));
    for (uint32_t i = 0; i < db->TableEntries; ++i) {
        for (RegDC_Private_t *e = db->Buckets[i].Chain; e != nullptr; e = e->Next) {
            if (!StoRE_InRegionStorage(e, db->RecordLength)) return outsidePools();
            if (w.Key[0] != 0 && std::strcmp(e->Key.get(), w.Key) != 0) continue;
            if (uint32_t rc = writeEntry(w.Class, ENTRY_RECORDS[w.Class], e, db->RecordLength)) return rc;
            if (callback != nullptr)
                if (uint32_t rc = callback(e->Key.get(), e, w.DumpArg)) return rc;
        }
    }
    return 0;
}

// The second pass: the blocks of tag, found by the storage manager's enumeration.
uint32_t byTag(const char *tag, uint16_t id, uint32_t length, const char *key, int32_t entryClass = -1) {
    StoRE_EnumCursor cursor = {};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch(tag, &cursor)) {
        if (key != nullptr && key[0] != 0 &&
            std::strcmp(static_cast<const char *>(block) + REGDC_KEY_OFFSET, key) != 0)
            continue;
        const uint32_t rc =
            entryClass >= 0 ? writeEntry(entryClass, id, block, length) : InfDU_Write(id, block, length);
        if (rc != 0) return rc;
    }
    return 0;
}
uint32_t useListByTag(int32_t) {
    return byTag("QMV34USE", REC_USE, sizeof(RegDC_UseControl_t), nullptr);
}
uint32_t classByTag(int32_t) {
    const Walk w = current;
    const RegDC_ClassName &names = RegDC_ClassNames[w.Class];
    const RegDC_ClassDB *db = regdc::classDB(w.Class);
    if (w.Key[0] == 0)
        if (uint32_t rc =
                byTag(names.DatabaseTag, REC_CLASS_DB, REGDC_CLASSDB_SIZE(db->TableEntries), nullptr))
            return rc;
    return byTag(names.EntryTag, ENTRY_RECORDS[w.Class], db->RecordLength, w.Key, w.Class);
}

// The walk, and after a fault in it the pass by tags.
uint32_t guarded(uint32_t (*walk)(int32_t), uint32_t (*second)(int32_t)) {
    badPointer = false;
    const uint32_t rc = SupER_GuardedDump(walk, 0);
    return rc == SUPER_DUMP_EXCEPTION && !badPointer ? SupER_GuardedDump(second, 0) : rc;
}

} // namespace

KOVA_EXPORT uint32_t RegDC_TCADump(int32_t Class, TCA *Tca) {
    if (Tca == nullptr) return writeWord(REC_NO_TCA, Class);
    if (Class == WHOLE_STORE) {
        const RegDC_TCATask *task = regdc::taskPart();
        const uint32_t head = task != nullptr ? task->UseList.word() : 0;
        if (uint32_t rc = InfDU_Write(REC_USE_LIST, &head, sizeof head)) return rc;
        return guarded(walkUseList, useListByTag);
    }
    const RegDC_TCATask *task = regdc::taskPart();
    if (task == nullptr || Class < 0 || Class >= REGDC_CLASS_COUNT) return writeWord(REC_NO_TCA, Class);
    return InfDU_Write(REC_CURSOR, &task->Cursors[Class], sizeof task->Cursors[Class]);
}

KOVA_EXPORT uint32_t RegDC_RCADump(int32_t Class, void *DumpArg, const char *Key) {
    if (Class < 0 || Class >= REGDC_CLASS_COUNT || regdc::classDB(Class) == nullptr) return 0;
    const char *name = RegDC_ClassNames[Class].ShortName;
    if (uint32_t rc = InfDU_Write(REC_CLASS_NAME, name, uint32_t(std::strlen(name)))) return rc;
    current = {Class, Key != nullptr ? Key : "", DumpArg};
    return guarded(walkClass, classByTag);
}

KOVA_EXPORT uint32_t RegDC_Dump(int32_t Class, int32_t Mode, const char *Key) {
    if (uint32_t rc = writeWord(REC_PART, Class)) return rc;
    if (Class < 0 || Class >= REGDC_CLASS_COUNT) return writeWord(REC_BAD_CLASS, Class);
    if (Mode != 1) return RegDC_RCADump(Class, reinterpret_cast<void *>(intptr_t(0)), "");
    uint32_t rc = RegDC_TCADump(Class, TasTA_TheTCA);
    if (rc != 0 || Key == nullptr || Key[0] == 0) return rc;
    char key[REGDC_KEY_MAX + 1] = {};
    uint16_t length = 0;
    RegDC_NormaliseKey(Class, Key, key, &length);
    return key[0] != 0 ? RegDC_RCADump(Class, reinterpret_cast<void *>(intptr_t(1)), key) : 0;
}

KOVA_EXPORT uint32_t RegDC_DCDump(int32_t Mode) {
    if (uint32_t rc = writeWord(REC_PART, WHOLE_STORE)) return rc;
    if (Mode == 1) return RegDC_TCADump(WHOLE_STORE, TasTA_TheTCA);
    if (ConCO_RCAptr == nullptr) return 0;
    return InfDU_Write(REC_RUN_CONTROL, &regdc::runControl(), sizeof(RegDC_RCARunControl));
}
