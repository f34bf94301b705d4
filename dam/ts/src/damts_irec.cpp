// Recoverable auxiliary queues (and every auxiliary queue while RelationalFS is set): each update takes
// the queue-name lock, which the task keeps until its unit of work ends, changes the records through the
// task's handle at once (the backend commits or rolls them back with the unit of work), records in the
// private part what the unit of work did and its item count, and chains the queue into the unit of work.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "sup/er/super.h"
#include "tas/ta/tasta_tca.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace damts;

// The task's handle on the file the queue's records lie in; a nonzero *open is the open's own failure.
DamFS_Handle *handleOf(const RegTS_IEntry *e, uint32_t *open, uint32_t *file) {
    const uint32_t rec = e->RecoverFlag != 0 ? 1 : 0;
    DamFS_Handle *h = nullptr;
    *open = CheckFileOpen(rec);
    if (*open == 0) *file = TaskHandle(rec, &h);
    return h;
}

void restoreAfterFailedDelete(RegDC_UseControl_t **use, uint32_t action, uint16_t count, uint16_t next,
                              uint16_t deleted) {
    char key[REGDC_KEY_MAX + 1] = {};
    void *held = nullptr;
    uint32_t rc = RegTS_ExclusivePtrRun(*use, key, &held, REGDC_DELTAMODE_CANCEL);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2581, "RegTS_ExclusivePtrRun failed %d", int(rc));
    *use = nullptr;
    DamTS_Private *p = privateOf(static_cast<RegTS_IEntry *>(held));
    p->RecoverableFields.Action = action;
    p->RecoverableFields.ItemCount = count;
    p->NextAuxItem = next;
    p->DeletedInUnit = deleted;
    const bool mine = ChainedHere(p);
    rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2582, "RegTS_DeltaIEntry failed %d", int(rc));
    // A queue this unit of work has chained keeps its lock until commit or abort: released now, another task
    // could chain it too.
    if (!mine) UnlockQueueName(key);
}

// An update refused before it changed anything gives the queue-name lock back, unless this unit of work
// already holds it for an earlier update of the queue.
uint32_t refused(const char *key, const DamTS_Private &snapshot, uint32_t rc) {
    if (!ChainedHere(&snapshot)) UnlockQueueName(key);
    return rc;
}

// The end of an update after its file call and the mapping of the file's result: a condition gives the
// queue-name lock back as a refusal does (an abend's mapping did so already, on the same terms); an update
// its unit of work could not take puts the queue's counts back as they were and abends, the record it wrote
// going with the unit of work's back-out.
uint32_t settled(RegDC_UseControl_t **use, const char *key, const DamTS_Private &snapshot, uint32_t rc) {
    if (rc == QMV_ABEND) return rc;
    if (rc != QMV_OK) return refused(key, snapshot, rc);
    if (LUWUpdate(*use) == QMV_OK) return QMV_OK;
    char k[REGDC_KEY_MAX + 1] = {};
    void *held = nullptr;
    uint32_t entry = RegTS_ExclusivePtrRun(*use, k, &held, REGDC_DELTAMODE_CANCEL);
    if (entry != QMV_OK)
        SUPER_HALT_REGION_U5701("entry == QMV_OK", COMPONENT, 2594, "RegTS_ExclusivePtrRun failed %d",
                                int(entry));
    *use = nullptr;
    privateOf(static_cast<RegTS_IEntry *>(held))->RecoverableFields = snapshot.RecoverableFields;
    entry = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, use);
    if (entry != QMV_OK)
        SUPER_HALT_REGION_U5701("entry == QMV_OK", COMPONENT, 2595, "RegTS_DeltaUseIEntry failed %d",
                                int(entry));
    return refused(key, snapshot, QMV_ABEND);
}

} // namespace

namespace damts {

bool ChainedHere(const DamTS_Private *p) {
    const Tid &now = TasTA_MyTCA()->Task.TCA_TasLU.CurrentTid;
    return p != nullptr && (p->LUWTid[0] != 0 || p->LUWTid[1] != 0) && p->LUWTid[0] == now.ProcessId &&
           p->LUWTid[1] == now.TranTid;
}

uint32_t WriteAuxRec(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    char key[REGTS_KEY_MAX + 1];
    DamTS_Private snapshot;
    uint32_t rc = LockedSnapshot(Use, 1, key, &snapshot);
    if (rc != 0) return rc;
    const uint32_t next = uint32_t(snapshot.RecoverableFields.ItemCount) + 1;
    if (next >= CONTROL_ITEM) return refused(key, snapshot, DAMTS_INVALID_ITEM);
    const uint16_t item = uint16_t(next);
    uint8_t *image = nullptr;
    rc = RecordImage(key, item, From, Length, &image);
    if (rc != 0) return refused(key, snapshot, rc);
    const uint32_t length = uint32_t(Length) + DAMTS_KEYSIZE;
    uint32_t open = 0, file = 0;
    if (DamFS_Handle *h = handleOf(entryOf(*Use), &open, &file)) {
        const uint32_t quiet = DamTS_TaskData()->NoSpaceCount != 0 ? 1 : 0;
        file = sw()->WriteByKey(h, length, image, 0, quiet);
        if (file == DAMFS_EDUPREC) file = ReplaceRecord(h, image, length, false);
    }
    if (open != 0) return refused(key, snapshot, open);
    rc = settled(Use, key, snapshot, MapFSReturn(file, MAP_WRITE_REC, item, Use, !ChainedHere(&snapshot)));
    if (rc != QMV_ABEND) countAuxUpdate(rc, item, true);
    *ItemPtr = item;
    return rc;
}

uint32_t RewriteAuxRec(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    char key[REGTS_KEY_MAX + 1];
    DamTS_Private snapshot;
    uint32_t rc = LockedSnapshot(Use, 0, key, &snapshot);
    if (rc != 0) return rc;
    const uint16_t item = *ItemPtr;
    if (item == 0 || item > snapshot.RecoverableFields.ItemCount)
        return refused(key, snapshot, DAMTS_INVALID_ITEM);
    const uint32_t action = snapshot.RecoverableFields.Action;
    if (action == DAMTS_ACTION_NDELETED || action == DAMTS_ACTION_EDELETED)
        SUPER_ABEND_TASK("!(action == DAMTS_ACTION_NDELETED || action == DAMTS_ACTION_EDELETED)", COMPONENT,
                         2583, "Rewriting a recoverable TSQ that is new deleted or existing deleted");
    uint8_t *image = nullptr;
    rc = RecordImage(key, item, From, Length, &image);
    if (rc != 0) return refused(key, snapshot, rc);
    uint32_t open = 0, file = 0;
    if (DamFS_Handle *h = handleOf(entryOf(*Use), &open, &file))
        file = ReplaceRecord(h, image, uint32_t(Length) + DAMTS_KEYSIZE, false);
    if (open != 0) return refused(key, snapshot, open);
    rc = settled(Use, key, snapshot, MapFSReturn(file, MAP_REWRITE_REC, item, Use, !ChainedHere(&snapshot)));
    countAuxUpdate(rc, item, false);
    return rc;
}

uint32_t DeleteAuxRec(RegDC_UseControl_t **Use) {
    char key[REGDC_KEY_MAX + 1] = {};
    std::memcpy(key, entryOf(*Use)->Key, REGTS_KEY_MAX + 1);
    uint32_t rc = LockQueueName(key);
    if (rc != 0) return rc;
    void *held = nullptr;
    // Held as it is, without a stamp of use: an ended delete (CAGE's of an aged queue) leaves it as old.
    for (int32_t waited = 0;;) {
        rc = RegTS_ExclusivePtrRun(*Use, key, &held, REGDC_DELTAMODE_CANCEL);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2584, "RegTS_ExclusivePtrRun failed %d",
                                    int(rc));
        *Use = nullptr;
        if (!UnsettledElsewhere(privateOf(static_cast<RegTS_IEntry *>(held)))) break;
        rc = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, Use);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2596, "RegTS_DeltaUseIEntry failed %d",
                                    int(rc));
        if (const uint32_t locked = AwaitSettled(key, &waited); locked != 0) return locked;
    }
    auto *e = static_cast<RegTS_IEntry *>(held);
    DamTS_Private *p = privateOf(e);
    if (p == nullptr || p->RecoverableFields.ItemCount == 0) {
        rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2585, "RegTS_DeltaIEntry failed %d", int(rc));
        if (!ChainedHere(p)) UnlockQueueName(key);
        return DAMTS_QUEUE_NOT_FOUND;
    }
    const uint32_t action = p->RecoverableFields.Action;
    // A queue that still has items was not deleted in this unit of work since its last write, which made it
    // NCREATED or EUPDATED again.
    if (action != DAMTS_ACTION_NCREATED && action != DAMTS_ACTION_EUPDATED && action != DAMTS_ACTION_NONE)
        SUPER_HALT_REGION_U5701(
            "action is NCREATED, EUPDATED or NONE", COMPONENT, 2586,
            "Deleting recoverable TSQ [%s] that is in an incorrect state [%d] to be deleted", key,
            int(action));
    const uint16_t count = p->RecoverableFields.ItemCount;
    const uint16_t nextItem = p->NextAuxItem;
    const uint16_t deletedBefore = p->DeletedInUnit;
    const bool chainedBefore = ChainedHere(p);
    p->RecoverableFields.ItemCount = 0;
    p->NextAuxItem = 1;
    if (action == DAMTS_ACTION_NCREATED) {
        // Made in this unit of work: gone at its end whichever way it ends.
        p->RecoverableFields.Action = DAMTS_ACTION_NDELETED;
    } else {
        p->RecoverableFields.Action = DAMTS_ACTION_EDELETED;
        p->DeletedInUnit = 1;
    }
    rc = RegTS_DeltaUseIEntry(held, nullptr, REGDC_DELTAMODE_QUICK, Use);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2587, "RegTS_DeltaUseIEntry returned %d", int(rc));
    // Chained before the file call: a server that dies inside it leaves a delete its reaper backs out.
    if (LUWUpdate(*Use) != QMV_OK) {
        restoreAfterFailedDelete(Use, action, count, nextItem, deletedBefore);
        return QMV_ABEND;
    }
    uint32_t open = 0, file = 0;
    if (DamFS_Handle *h = handleOf(entryOf(*Use), &open, &file)) {
        uint8_t k[DAMTS_KEYSIZE];
        CreateKey(k, sizeof k, key, 1);
        uint16_t gone = 0;
        file = sw()->DeleteGeneric(h, 9, k, &gone);
    }
    if (open != 0) file = open;
    if (file != 0 && file != DAMFS_ENOTFND) {
        if (!chainedBefore) LUWUnchainHead(key);
        restoreAfterFailedDelete(Use, action, count, nextItem, deletedBefore);
    }
    uint32_t result = QMV_OK;
    switch (file) {
    case 0:
    case DAMFS_ENOTFND:
        rc = RegTS_EndUseRun(*Use);
        *Use = nullptr;
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2588, "RegTS_EndUseRun failed %d", int(rc));
        break;
    case DAMFS_EOFDINVALID:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023100E, 2589);
        result = DAMTS_IO_ERROR;
        break;
    case DAMFS_EIOERR:
    case DAMFS_EILLOGIC:
        fileSymptom(kova::msg::QMV023007E, kova::msg::QMV023007E, 2590, file,
                    (std::string("Unable to access recoverable temporary storage queue ") + key).c_str(),
                    key);
        result = DAMTS_IO_ERROR;
        break;
    case DAMFS_ENOSERVER:
    case DAMTS_FILE_UNAVAILABLE:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023097E, 2591);
        result = DAMTS_FILE_UNAVAILABLE;
        break;
    case DAMFS_WDEADLOCK:
    case QMV_ABEND:
        if (file == DAMFS_WDEADLOCK) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023098E, 2592);
            SupER_StoreAbend(SupER_StrToAb("AKCS", 0));
        }
        return QMV_ABEND;
    default:
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023051E, 2593, key);
        SUPER_ABEND_TASK("file is a code the delete maps", COMPONENT, 2593, "File System failure [%d]",
                         int(file));
    }
    countAuxDelete(result);
    return result;
}

} // namespace damts
