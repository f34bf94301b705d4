// What every auxiliary operation shares: a switch result turned into a TS result (file errors reported,
// unexpected results abending the task), the private part brought up to date after a successful write or
// rewrite under an exclusive hold of the entry, the replacement of a record in place, the queue-name lock
// that serialises updates of one queue across tasks, and the update statistics.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "kon/ti/conti.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace damts;

// One row per map type: First goes with I/O and logic errors, Second and the abend code with
// results that MapFSReturn has no case for.
struct MapRow {
    uint32_t First, Second;
    const char *Abend;
};
// Indexed directly by MapType, so the order of rows must follow the MAP_ values and a type must
// lie between 0 and 4.
constexpr MapRow kMaps[5] = {
    {kova::msg::QMV023005E, kova::msg::QMV023046E, "A23F"},
    {kova::msg::QMV023005E, kova::msg::QMV023046E, "A23F"},
    {kova::msg::QMV023005E, kova::msg::QMV023046E, "A23F"},
    {kova::msg::QMV023005E, kova::msg::QMV023046E, "A23F"},
    {kova::msg::QMV023006E, kova::msg::QMV023047E, "A23G"},
};

// Trades the caller's use for an exclusive hold of the entry, changes the counts or the pending
// action under it, then trades the hold back for a use. The use control in *use may differ
// afterwards, so callers must go on with the one handed back.
void updatePrivate(uint32_t mapType, uint16_t item, RegDC_UseControl_t **use) {
    char key[REGDC_KEY_MAX + 1] = {};
    void *held = nullptr;
    if (RegTS_ExclusivePtrRun(*use, key, &held, REGDC_DELTAMODE_CANCEL) != QMV_OK)
        SUPER_ABEND_TASK("RegTS_ExclusivePtrRun(*use, key, &held, REGDC_DELTAMODE_CANCEL) == QMV_OK",
                         COMPONENT, 2530, "Failed to get exclusive access to RegTS_IEntry");
    *use = nullptr;
    DamTS_RecoverableFields &f = privateOf(static_cast<RegTS_IEntry *>(held))->RecoverableFields;
    if (mapType == MAP_WRITE) {
        f.RealItemCount = item;
    } else if (mapType == MAP_WRITE_REC) {
        // Only ItemCount moves here; RealItemCount keeps the committed figure until the unit of
        // work ends. With 3 committed items, writing item 4 gives 4 and 3: commit then copies the
        // 4 across, abort puts the 3 back.
        f.ItemCount = item;
        // A write after a delete in the same unit makes the queue anew, and a queue created in the
        // unit stays so however many writes follow. Abort removes a queue marked NCREATED, whereas
        // one marked EUPDATED only gets its count back.
        f.Action = f.Action == DAMTS_ACTION_NDELETED || f.Action == DAMTS_ACTION_NCREATED
                       ? DAMTS_ACTION_NCREATED
                       : DAMTS_ACTION_EUPDATED;
    } else if (f.Action == DAMTS_ACTION_NONE) {
        // A rewrite changes no count, and an action already pending says more than an update does,
        // so it is kept.
        f.Action = DAMTS_ACTION_EUPDATED;
    }
    if (RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, use) != QMV_OK)
        SUPER_ABEND_TASK("RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, use) == QMV_OK",
                         COMPONENT, 2531, "Failed to relinquish RegTS_IEntry");
}

} // namespace

namespace damts {

// The queue-name lock is released here only on the paths that abend the task, and only if TookLock
// says this operation took it. After every other result, file errors included, it is still held.
uint32_t MapFSReturn(uint32_t FSRet, uint32_t MapType, uint16_t Item, RegDC_UseControl_t **UseCtrl,
                     bool TookLock) {
    const MapRow &row = kMaps[MapType];
    // Points into the entry itself, so it is used only on the failure paths, where the use has not
    // been traded.
    const char *name = entryOf(*UseCtrl)->Key;
    switch (FSRet) {
    case 0:
        if (MapType != MAP_REWRITE && MapType != MAP_READ) updatePrivate(MapType, Item, UseCtrl);
        return 0;
    case DAMFS_EIOERR:
    case DAMFS_EILLOGIC:
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, row.First, 2532, COMPONENT, FSRet, 0,
                           "File System Error");
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, row.First, 2532, unsigned(Item), name);
        return DAMTS_IO_ERROR;
    // No message: running out of space is an ordinary result, which countAuxUpdate counts.
    case DAMFS_ENOSPACE:
        return DAMTS_NO_SPACE;
    case DAMFS_EOFDINVALID:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023100E, 2533);
        return DAMTS_IO_ERROR;
    case DAMFS_ENOSERVER:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023097E, 2534);
        return DAMTS_FILE_UNAVAILABLE;
    case DAMFS_WDEADLOCK:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023098E, 2535);
        if (TookLock) UnlockQueueName(name);
        SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        return QMV_ABEND;
    default:
        fileSymptom(row.Second, row.Second, 2536, FSRet, "File System Error", name);
        if (TookLock) UnlockQueueName(name);
        SupER_StoreAbend(SupER_StrToAb(row.Abend, 0));
        return QMV_ABEND;
    }
}

// Reads the record by the key at the start of Image with a write lock, then rewrites it through
// the same handle. Retry allows one more read, and only when the server or the file's handle was
// unavailable.
uint32_t ReplaceRecord(DamFS_Handle *Handle, const uint8_t *Image, uint32_t Length, bool Retry) {
    uint8_t got[DAMTS_KEYSIZE];
    uint32_t out = 0;
    uint32_t rc = sw()->ReadByKey(Handle, DAMTS_KEYSIZE, Image, 0, DAMFS_WRITELOCK, sizeof got, got, &out);
    if (Retry && (rc == DAMFS_ENOSERVER || rc == DAMFS_EOFDINVALID))
        rc = sw()->ReadByKey(Handle, DAMTS_KEYSIZE, Image, 0, DAMFS_WRITELOCK, sizeof got, got, &out);
    // The buffer takes just the key's bytes, so a longer record reports a length warning; it was
    // found all the same and can be rewritten.
    if (rc == 0 || rc == DAMFS_WLENGERR) rc = sw()->Rewrite(Handle, Image, Length);
    return rc;
}

uint32_t LockQueueName(const char *Key, bool Always) {
    // A limit of 0, from Always or from a task without a deadlock time-out, selects the plain
    // wait.
    const int32_t limit = Always ? 0 : TasTA_MyTCA()->Task.DeadLockTimeout;
    const uint32_t rc = ConTI_LockOnce(Key, uint16_t(std::strlen(Key)),
                                       limit != 0 ? CONTI_LOCKOPT_TIMEOUT : CONTI_LOCKOPT_WAIT, limit);
    if (rc == QMV_OK) return 0;
    constexpr uint32_t LOCK_BUSY = 0x03A0000Bu; // the wait ran out
    const uint32_t message = rc == LOCK_BUSY ? kova::msg::QMV023098E : kova::msg::QMV023097E;
    SupER_Log(SUPER_CONSOLE, message, 2537);
    SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
    return QMV_ABEND;
}

void UnlockQueueName(const char *Key) {
    ConTI_Unlock(Key, uint16_t(std::strlen(Key)));
}

void fileSymptom(uint32_t symptomMessage, uint32_t consoleMessage, uint32_t msn, uint32_t rc,
                 const char *text, const char *key) {
    // Text beyond 99 characters is cut.
    char bounded[100] = {};
    std::snprintf(bounded, sizeof bounded, "%s", text);
    SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, symptomMessage, msn, COMPONENT, rc, 0,
                       bounded);
    SupER_FlushSymptom();
    if (key != nullptr)
        SupER_Log(SUPER_CONSOLE, consoleMessage, msn, key);
    else
        SupER_Log(SUPER_CONSOLE, consoleMessage, msn);
}

void countAuxDelete(uint32_t Result) {
    count(DAMTS_STAT_AUX_DELETES);
    // The number of existing queues goes down only if the delete succeeded, while the delete
    // itself is counted whatever its result.
    if (Result == 0) countDeleted();
    if (Result == DAMTS_IO_ERROR || Result == DAMTS_FILE_UNAVAILABLE) count(DAMTS_STAT_FILE_ERRORS);
}

void countAuxUpdate(uint32_t Result, uint16_t Item, bool Write) {
    count(DAMTS_STAT_AUX_WRITES);
    if (Result == DAMTS_IO_ERROR || Result == DAMTS_FILE_UNAVAILABLE) count(DAMTS_STAT_FILE_ERRORS);
    if (Result == DAMTS_NO_SPACE) count(DAMTS_STAT_NOSPACE);
    if (!Write) return;
    // The high-water mark moves by one for each write above it, as many as there are such writes.
    std::atomic_ref<uint32_t> peak(area()->Stats[DAMTS_STAT_AUX_ITEM_PEAK].Value);
    // With a peak of 5, a write of item 9 moves it to 6 and stops. A failed exchange reloads seen,
    // so the loop ends once another task has raised the peak to Item.
    uint32_t seen = peak.load(std::memory_order_relaxed);
    while (seen < Item && !peak.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed))
        ;
}

} // namespace damts
