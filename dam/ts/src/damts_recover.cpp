// Temporary storage at region start, in CAIN after the checkpoint restore: after a run that did not end
// with its final checkpoint the queues are rebuilt from the control and item records of the queue files
// (read backwards, so a queue's control record comes before its items); queues that did not survive go;
// REC_MAIN queues get the items the shutdown saved back in main storage; queues of interval control and of
// the terminal shell go to their owners; and CAGE is asked to run at once. After a recovery server's
// replayed units of work are resolved, the recoverable file is read again: a unit of work still in doubt at
// the start committed its queues and items to the file only after the rebuild.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "kon/co/conco_rca.h"
#include "kon/ti/conti.h"
#include "reg/re/regre.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "tas/lu/taslu.h"
#include "ter/sh/tersh.h"
#include "msg/msgids.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace damts;

// How long the start waits for the recovery servers to hold the queues of their units of work in doubt.
constexpr uint32_t kReprepareSeconds = 60;

// Offsets in a control record from the start of its key.
constexpr uint32_t CR_REMOTE_NAME = 21, CR_REMOTE_SYSID = 31, CR_RSLKEY = 36, CR_LAST_USED = 40,
                   CR_MODULE = 48, CR_STATUS = 52;

// The message of a failed positioning or read of a file in the restore.
uint32_t readFailure(uint32_t rc) {
    return rc == DAMFS_WDEADLOCK ? kova::msg::QMV023077E : kova::msg::QMV023073E;
}

bool retryable(uint32_t rc) {
    return rc == DAMFS_ENOSERVER || rc == DAMFS_EOFDINVALID;
}

const char *fileName(uint32_t recoverable) {
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    return recoverable != 0 ? def->RecTSQFile : def->NonRecTSQFile;
}

void releaseQuick(void *held, uint32_t msn, bool halt) {
    const uint32_t rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc == QMV_OK) return;
    if (halt) SUPER_HALT_REGION_U5701("!halt", COMPONENT, msn, "RegTS_DeltaIEntry failed %d", int(rc));
    SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, msn, "RegTS_DeltaIEntry failed %d", int(rc));
}

uint32_t get32(const uint8_t *at) {
    uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
}

// The fields a control record gives a private part: counts provisional until its items are counted.
void fromControlRecord(DamTS_Private *p, const uint8_t *record) {
    DamTS_RecoverableFields &f = p->RecoverableFields;
    std::memcpy(f.LastUsed, record + CR_LAST_USED, sizeof f.LastUsed);
    f.RealItemCount = DAMTS_MAX_ITEMS;
    f.ItemCount = DAMTS_MAX_ITEMS;
    f.ModuleId = get32(record + CR_MODULE);
    f.Action = DAMTS_ACTION_NONE;
}

void definitionFromControlRecord(RegTS_IEntry *e, const uint8_t *record, uint32_t recoverable) {
    std::memset(e->RemoteSysId, 0, sizeof e->RemoteSysId);
    std::memcpy(e->RemoteSysId, record + CR_REMOTE_SYSID, 4);
    std::memset(e->RemoteName, 0, sizeof e->RemoteName);
    std::memcpy(e->RemoteName, record + CR_REMOTE_NAME, 9);
    e->RSLKey = get32(record + CR_RSLKEY);
    e->DynamicEntry = get32(record + CR_STATUS);
    e->RecoverFlag = recoverable;
}

// A merge's queue starts with no items: only those read count, and none are provisional.
void fromControlRecord(DamTS_Private *p, const uint8_t *record, bool merge) {
    fromControlRecord(p, record);
    if (!merge) return;
    p->RecoverableFields.RealItemCount = 0;
    p->RecoverableFields.ItemCount = 0;
    p->ItemsCounted = 1;
}

// The queue of a control record: its definition found or made, with a private part of provisional counts.
// A merge makes only a queue the index lacks and leaves a known one as it is. QMV_OK or
// DAMTS_RESTORE_FAILED (no storage).
uint32_t restoreControlRecord(const char *name, const uint8_t *record, uint32_t recoverable, bool merge) {
    void *held = nullptr;
    const uint32_t rc = RegTS_GetPtrRun(name, &held, REGDC_DELTAMODE_CANCEL);
    if (rc == REGTS_WENTRY_NOTFOUND) {
        RegTS_IEntry fresh;
        std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
        definitionFromControlRecord(&fresh, record, recoverable);
        DamTS_Private *p = newPrivate(DAMTS_STORAGE_AUX, 0, DAMTS_ACTION_NONE);
        if (p == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023031E, 2801);
            return DAMTS_RESTORE_FAILED;
        }
        fromControlRecord(p, record, merge);
        fresh.DamTSPrivate = p;
        const uint32_t inserted = RegTS_InsertRun(name, &fresh);
        // The region runs: a task that made the queue since the look-up owns it.
        if (merge && inserted != QMV_OK) {
            StoRE_RegionDeallocate(p, 0);
            return inserted == REGTS_ENO_STORAGE ? DAMTS_RESTORE_FAILED : QMV_OK;
        }
        if (inserted == REGTS_ENO_STORAGE) {
            StoRE_RegionDeallocate(p, 0);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023031E, 2802);
            return DAMTS_RESTORE_FAILED;
        }
        if (inserted != QMV_OK)
            SUPER_ABEND_TASK("inserted == QMV_OK", COMPONENT, 2803, "RegTS_InsertRun failed %d",
                             int(inserted));
        countCreated();
        return QMV_OK;
    }
    if (rc != QMV_OK) SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2804, "RegTS_GetPtrRun failed %d", int(rc));
    auto *e = static_cast<RegTS_IEntry *>(held);
    DamTS_Private *known = privateOf(e);
    if (merge && known != nullptr) {
        releaseQuick(held, 2806, false);
        return QMV_OK;
    }
    definitionFromControlRecord(e, record, recoverable);
    uint32_t result = QMV_OK;
    if (DamTS_Private *p = known) {
        fromControlRecord(p, record);
    } else if ((p = newPrivate(DAMTS_STORAGE_AUX, 0, DAMTS_ACTION_NONE)) != nullptr) {
        fromControlRecord(p, record, merge);
        setPrivate(e, p);
        countCreated();
    } else {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023031E, 2805);
        result = DAMTS_RESTORE_FAILED;
    }
    releaseQuick(held, 2806, false);
    return result;
}

// The task's handle on the file (the handle rule): QMV_OK or DAMTS_RESTORE_FAILED.
uint32_t fileHandle(uint32_t recoverable, DamFS_Handle **h) {
    return TaskHandle(recoverable, h) == 0 ? QMV_OK : DAMTS_RESTORE_FAILED;
}

// The key's name as a string: the 9 name bytes, a trailing blank dropped.
std::string nameOf(const uint8_t *key) {
    char name[REGTS_KEY_MAX + 1] = {};
    std::memcpy(name, key, REGTS_KEY_MAX);
    if (name[8] == ' ') name[8] = '\0';
    return name;
}

uint16_t itemOf(const uint8_t *key) {
    return uint16_t(key[9] | key[10] << 8);
}

// Deletes every record of the queue name (a generic delete of its 9-byte name, once more after a lost
// connection or a reopened file): its result.
uint32_t deleteRecords(DamFS_Handle *h, const char *name) {
    uint8_t key[DAMTS_KEYSIZE];
    CreateKey(key, sizeof key, name, 1);
    uint16_t gone = 0;
    uint32_t rc = sw()->DeleteGeneric(h, 9, key, &gone);
    if (retryable(rc)) rc = sw()->DeleteGeneric(h, 9, key, &gone);
    return rc;
}

} // namespace

namespace damts {

uint32_t CorrectItemCount(const char *QueueName, uint16_t Count, bool Merge) {
    void *held = nullptr;
    const uint32_t rc = RegTS_GetPtrRun(QueueName, &held, REGDC_DELTAMODE_CANCEL);
    // A merge passes over a queue a task deleted since the read.
    if (rc != QMV_OK) return Merge && rc == REGTS_WENTRY_NOTFOUND ? QMV_OK : rc;
    auto *e = static_cast<RegTS_IEntry *>(held);
    DamTS_Private *p = privateOf(e);
    // A merge only adds committed items, to an auxiliary queue no unit of work is changing: a count it read
    // before a task's commit must not take that commit's items back.
    if (Merge && p != nullptr &&
        (p->StorageType != DAMTS_STORAGE_AUX || p->RecoverableFields.Action != DAMTS_ACTION_NONE ||
         Count <= p->RecoverableFields.RealItemCount))
        p = nullptr;
    if (p != nullptr) {
        p->RecoverableFields.RealItemCount = Count;
        p->RecoverableFields.ItemCount = Count;
        p->ItemsCounted = 1;
    }
    releaseQuick(held, 2810, false);
    return rc;
}

void RemoveIEntry(const char *Key, bool RemoveIfTemplate) {
    void *held = nullptr;
    uint32_t rc = RegTS_GetPtrRun(Key, &held, REGDC_DELTAMODE_CANCEL);
    if (rc != QMV_OK) SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2811, "RegTS_GetPtrRun failed %d", int(rc));
    auto *e = static_cast<RegTS_IEntry *>(held);
    const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
    auto *p = privateOf(e);
    setPrivate(e, nullptr);
    releaseQuick(held, 2812, true);
    if (p != nullptr) {
        // Items a reload appended before it failed go with the queue.
        if (!freeItems(p))
            SUPER_HALT_REGION_U5701("freeItems(p)", COMPONENT, 2813, "Could not free task shared storage");
        rc = StoRE_RegionDeallocate(p, 0);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2814, "StoRE_Deallocate failed %d", int(rc));
        countDeleted();
    }
    if (!dynamic && !RemoveIfTemplate) return;
    rc = RegTS_DeleteRun(Key);
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2815, "Unable to delete IEntry - Code[%d]", int(rc));
}

uint32_t RestoreQueueInfo(uint32_t Recoverable, bool Merge) {
    INFTR_ENTRY(COMPONENT, "(Recoverable %c, Merge %c)", Recoverable ? 'Y' : 'N', Merge ? 'Y' : 'N');
    const char *file = fileName(Recoverable);
    if (CheckFileOpen(Recoverable) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023070E, 2820, file);
        INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
    }
    DamFS_Handle *h = nullptr;
    if (fileHandle(Recoverable, &h) != QMV_OK) INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
    DamTS_TSQMgtData *t = DamTS_TaskData();
    uint32_t room = 0;
    if (GrowSetBuffer(&t->RecordBuffer, 256, 0, &t->RecordBufferSize, &room) != 0) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023071E, 2821);
        INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
    }
    // A merge reads what is committed and holds no lock a running task could wait on.
    const uint32_t lock = Merge ? DAMFS_NOLOCK : DAMFS_BRACKETREADLOCK;
    uint32_t rc = sw()->SetBrowseLast(h, lock);
    if (rc == DAMFS_WENDFILE || rc == DAMFS_ENOTFND) INFTR_RETURN_RC(QMV_OK);
    if (rc != 0) {
        SupER_Log(SUPER_CONSOLE, readFailure(rc), 2822, file);
        INFTR_RETURN_RC(DAMTS_RESTORE_FAILED);
    }
    uint32_t result = QMV_OK;
    std::string previous;
    uint16_t pending = 0;
    bool counting = false;
    std::vector<std::string> orphans; // most recent last
    // The count of the queue whose items were read: a queue it cannot be set for fails the restore, as one
    // whose control record could not be restored does.
    auto correctCount = [&] {
        if (counting && CorrectItemCount(previous.c_str(), pending, Merge) != QMV_OK)
            result = DAMTS_RESTORE_FAILED;
    };
    for (;;) {
        auto *record = static_cast<uint8_t *>(t->RecordBuffer.get()) + 8;
        uint32_t length = 0;
        // The relational backend copies each record's key out: it needs a place for it.
        uint8_t key[DAMTS_KEYSIZE];
        rc = sw()->ReadPrevious(h, room, lock, record, &length, key);
        if (rc == DAMFS_WENDFILE) break;
        if (rc != 0 && rc != DAMFS_WLENGERR) {
            SupER_Log(SUPER_CONSOLE, readFailure(rc), 2823, file);
            result = DAMTS_RESTORE_FAILED;
            break;
        }
        if (IsUnitMark(record, length)) {
            if (Recoverable != 0 && !Merge) NoteUnitMark(record);
            continue;
        }
        const std::string name = nameOf(record);
        const uint16_t item = itemOf(record);
        if (item == CONTROL_ITEM) {
            correctCount();
            counting = false;
            pending = 0;
            previous = name;
            if (restoreControlRecord(name.c_str(), record, Recoverable, Merge) != QMV_OK)
                result = DAMTS_RESTORE_FAILED;
            continue;
        }
        if (name == previous) {
            if (!counting || item > pending) pending = item;
            counting = true;
        } else if (Recoverable == 0 && (orphans.empty() || orphans.back() != name)) {
            orphans.push_back(name);
        }
    }
    correctCount();
    sw()->EndBrowse(h);
    uint32_t deleted = QMV_OK;
    for (auto o = orphans.rbegin(); o != orphans.rend(); ++o)
        deleted = deleteRecords(h, o->c_str());
    INFTR_RETURN_RC(result != QMV_OK ? result : deleted);
}

uint32_t RestoreRecMainQueue(const RegTS_IEntry *IEntryPtr) {
    if (const uint32_t open = CheckFileOpen(0); open != QMV_OK) return open;
    DamFS_Handle *h = nullptr;
    if (const uint32_t dup = TaskHandle(0, &h); dup != 0) return dup;
    DamTS_TSQMgtData *t = DamTS_TaskData();
    uint32_t room = 0;
    if (const uint32_t grown = GrowSetBuffer(&t->RecordBuffer, 256, 0, &t->RecordBufferSize, &room);
        grown != 0)
        return grown;
    char key[REGTS_KEY_MAX + 1] = {};
    std::memcpy(key, IEntryPtr->Key, REGTS_KEY_MAX);
    auto *p = privateOf(IEntryPtr);
    const uint16_t n = p->RecoverableFields.RealItemCount;
    p->RecoverableFields.RealItemCount = 0;
    uint32_t result = QMV_OK;
    for (uint16_t item = 1; item <= n && result == QMV_OK; ++item) {
        uint32_t length = 0, rc = 0;
        for (;;) {
            auto *image = static_cast<uint8_t *>(t->RecordBuffer.get()) + 8;
            CreateKey(image, room, key, item);
            rc = sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_NOLOCK, room, image, &length);
            if (retryable(rc))
                rc = sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_NOLOCK, room, image, &length);
            if (rc != DAMFS_WLENGERR) break;
            if (GrowSetBuffer(&t->RecordBuffer, length, 0, &t->RecordBufferSize, &room) != 0) {
                rc = DAMTS_NO_SPACE;
                break;
            }
        }
        if (rc != 0) {
            result = rc;
            break;
        }
        ++p->RecoverableFields.RealItemCount;
        const auto *data = static_cast<uint8_t *>(t->RecordBuffer.get()) + DAMTS_BUFFER_DATA;
        uint16_t appended = 0;
        // The entry is this task's alone while the region starts.
        const uint32_t added = MainAppend(const_cast<RegTS_IEntry *>(IEntryPtr), data,
                                          uint16_t(length - DAMTS_KEYSIZE), &appended);
        if (added != QMV_OK || appended != item) result = DAMTS_RESTORE_FAILED;
    }
    p->RecoverableFields.ItemCount = p->RecoverableFields.RealItemCount;
    deleteRecords(h, key);
    return result;
}

} // namespace damts

KOVA_EXPORT void DamTS_Recover(void) {
    INFTR_ENTRY(COMPONENT, "()");
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023017I, 2830);
    DamTS_RCA *a = area();
    // A process that runs CAIN without temporary storage (a test host of scheduling) has nothing to recover.
    if (a == nullptr) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023028I, 2831);
        INFTR_RETURN_VOID();
    }
    const RegRE_IEntry *def = ConCO_RCAptr->Perm.RegionRecord.get();
    if (def->StartType == REGRE_START_COLD) {
        if (QueueFilesNamed() && (CheckFileOpen(1) != QMV_OK || CheckFileOpen(0) != QMV_OK))
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023105W, 2832);
    } else if (a->NoFinalCheckpoint != 0 && QueueFilesNamed()) {
        uint32_t rc = RestoreQueueInfo(1);
        if (rc == QMV_OK && a->RelationalFS != 0) rc = RestoreQueueInfo(0);
        if (rc != QMV_OK) {
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023072E, 2833, "U2372", rc,
                                  "Restore of a temporary storage file failed", nullptr);
            INFTR_RETURN_VOID();
        }
    }
    uint32_t rc = RegTS_StartBrowseRun();
    if (rc != QMV_OK) SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2834, "Could not start browse %d", int(rc));
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry copy;
    uint32_t browsed = 0;
    const bool crashed = a->NoFinalCheckpoint != 0;
    while (RegTS_NextBrowseRun(key, &copy) == QMV_OK) {
        ++browsed;
        DamTS_Private *p = privateOf(&copy);
        const size_t keyLength = strnlen(key, REGTS_KEY_MAX);
        if (p == nullptr && keyLength > 8) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023003E, 2835, key);
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023025W, 2836, key);
            RemoveIEntry(key, true);
            continue;
        }
        if (copy.RemoteSysId[0] != '\0' && std::strncmp(copy.RemoteSysId, def->LocalSysId, 4) != 0) {
            if (copy.RemoteName[0] == '\0') {
                void *held = nullptr;
                rc = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
                if (rc != QMV_OK)
                    SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2837, "RegTS_GetPtrRun failed %d", int(rc));
                auto *e = static_cast<RegTS_IEntry *>(held);
                std::memset(e->RemoteName, 0, sizeof e->RemoteName);
                std::memcpy(e->RemoteName, key, keyLength);
                std::memcpy(copy.RemoteName, e->RemoteName, sizeof copy.RemoteName);
                releaseQuick(held, 2838, true);
            }
            if (strnlen(copy.RemoteName, sizeof copy.RemoteName) != keyLength) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023014E, 2839, key, copy.RemoteName);
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023025W, 2840, key);
                RemoveIEntry(key, true);
                continue;
            }
        }
        if (p == nullptr) continue;
        if (copy.RecoverFlag != 1 && crashed &&
            (a->RelationalFS == 0 || p->StorageType == DAMTS_STORAGE_REC_MAIN)) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023027W, 2841, key);
            RemoveIEntry(key, false);
            continue;
        }
        if (crashed && p->ItemsCounted == 0) {
            if (copy.DynamicEntry != REGTS_STATUS_TEMPLATE) {
                RemoveIEntry(key, false);
                continue;
            }
            p->RecoverableFields.RealItemCount = 0;
            p->RecoverableFields.ItemCount = 0;
        }
        // Without queue files the shutdown saved no REC_MAIN items: the queue went with them.
        if (p->StorageType == DAMTS_STORAGE_REC_MAIN && !QueueFilesNamed()) {
            RemoveIEntry(key, false);
            continue;
        }
        if (p->StorageType == DAMTS_STORAGE_REC_MAIN && p->RecoverableFields.RealItemCount > 0 &&
            RestoreRecMainQueue(&copy) != QMV_OK) {
            if (DamTS_TaskData()->NonRecFileHandle) {
                SupER_Log(SUPER_CONSOLE, kova::msg::QMV023104E, 2842, key);
                RemoveIEntry(key, false);
                continue;
            }
            SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023103E, 2843, "U2314", 0,
                                  "File unavailable for TS queue restore", key);
            INFTR_RETURN_VOID();
        }
        const DamTS_RecoverableFields &f = p->RecoverableFields;
        if (f.ModuleId != DAMTS_MODULE_COMMAND && (f.RealItemCount != 0 || f.ItemCount != 0)) {
            char name[REGTS_KEY_MAX + 1];
            std::memcpy(name, key, sizeof name);
            RegTS_DenormaliseKey(name);
            if (f.ModuleId == DAMTS_MODULE_INTERVAL)
                ConTI_RestoreICE(name);
            else if (f.ModuleId == DAMTS_MODULE_TERMINAL)
                TerSH_Recover(name);
        }
    }
    rc = RegTS_EndBrowseRun();
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2844, "RegTS_EndBrowseRun failed %d", int(rc));
    TerSH_FinishRecovery();
    if (browsed == 0) SupER_Log(SUPER_CONSOLE, kova::msg::QMV023040I, 2845);
    // The queues of a unit of work in doubt since the last run go on top of the rebuild, by its recovery
    // server, before new work can change them.
    KeepUnitMarks();
    __atomic_store_n(&a->Rebuilt, uint16_t(DAMTS_REBUILT), __ATOMIC_RELEASE);
    // One not taken on in time may still come: the queues stay open to its whole chain.
    if (TasLU_AwaitReprepared(kReprepareSeconds) == 0) {
        __atomic_store_n(&a->Rebuilt, uint16_t(DAMTS_REBUILT_RAN_ON), __ATOMIC_RELEASE);
        // Left, a mark would only take room: a later start reads it again and drops it then.
        DropUnusedUnitMarks();
    }
    rc = ConTI_RequestRun("CAGE", nullptr, nullptr, 0, 0, 0, INTERNAL_START, nullptr);
    if (rc != QMV_OK) {
        SupER_StoreSymptom(__func__, KOVA_SERVICE_LEVEL, __LINE__, kova::msg::QMV023011W, 2846, COMPONENT, rc,
                           0, "Unable to arrange for CAGE to be run after startup");
        SupER_FlushSymptom();
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023011W, 2846);
    }
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023028I, 2847);
    INFTR_RETURN_VOID();
}

KOVA_EXPORT void DamTS_MergeCommittedQueues(void) {
    DamTS_RCA *a = area();
    if (a == nullptr || !QueueFilesNamed()) return;
    INFTR_ENTRY(COMPONENT, "()");
    // A failed read said why on the console; the queues the file holds stay as they were.
    RestoreQueueInfo(1, true);
    FreeRecHandle(DamTS_TaskData());
    INFTR_RETURN_VOID();
}
