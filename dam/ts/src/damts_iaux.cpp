// Auxiliary queues that are not recoverable: their items are records of the non-recoverable TS file and
// change at once, outside the unit of work; writes and deletes of one queue are serialised by the
// queue-name lock for the one operation. The read serves every auxiliary queue. On a file server that
// cannot write outside the unit of work (RelationalFS) every update takes the unit-of-work path instead
// (damts_irec.cpp); the relational backend writes such a file apart from it, as the structured one does.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "pin/ca/pinca.h"
#include "sto/re/store.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace damts;

bool relational() {
    return area()->RelationalFS != 0;
}

bool retryable(uint32_t rc) {
    return rc == DAMFS_ENOSERVER || rc == DAMFS_EOFDINVALID;
}

void suppressed(uint32_t message, uint32_t rc, const char *what, const char *queue) {
    const std::string text = std::string("Suppressing ") + what + " for temporary storage queue " + queue;
    fileSymptom(message, message, 2541, rc, text.c_str(), nullptr);
}

// Removes an entry that temporary storage made for a deleted queue once no task uses it, unless another
// task has made the queue again meanwhile.
void removeDynamicEntry(const char *key) {
    for (;;) {
        void *held = nullptr;
        uint32_t rc = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
        if (rc == REGTS_WENTRY_NOTFOUND) return;
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2542,
                                    "RegTS_GetPtrRun failed '%x' for queue '%s'", unsigned(rc), key);
        auto *e = static_cast<RegTS_IEntry *>(held);
        const bool again = bool(e->DamTSPrivate);
        const uint32_t users = e->Header.RecordUseCount;
        rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2543,
                                    "RegTS_DeltaIEntry failed '%x' for queue '%s'", unsigned(rc), key);
        if (again) return;
        if (users == 0) {
            if (RegTS_DeleteRun(key) == QMV_OK) return;
            continue;
        }
        const drav_Time second = {1, 0};
        drav_ThreadSleep(&second);
    }
}

} // namespace

namespace damts {

uint32_t WriteAux(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    if (relational()) return WriteAuxRec(Use, From, Length, ItemPtr);
    char key[REGTS_KEY_MAX + 1];
    DamTS_Private snapshot;
    uint32_t rc = LockedSnapshot(Use, 1, key, &snapshot);
    if (rc != 0) return rc;
    const uint32_t next = uint32_t(snapshot.RecoverableFields.RealItemCount) + 1;
    if (next > DAMTS_MAX_ITEMS) {
        UnlockQueueName(key);
        return DAMTS_INVALID_ITEM;
    }
    const uint16_t item = uint16_t(next);
    uint8_t *image = nullptr;
    rc = RecordImage(key, item, From, Length, &image);
    if (rc != 0) {
        UnlockQueueName(key);
        return rc;
    }
    const uint32_t length = uint32_t(Length) + DAMTS_KEYSIZE;
    if (const uint32_t open = CheckFileOpen(0); open != 0) {
        UnlockQueueName(key);
        return open;
    }
    DamFS_Handle *h = nullptr;
    uint32_t file = TaskHandle(0, &h);
    if (h != nullptr) {
        const uint32_t quiet = DamTS_TaskData()->NoSpaceCount > 0 ? 1 : 0;
        file = sw()->WriteByKey(h, length, image, 0, quiet);
        if (retryable(file)) file = sw()->WriteByKey(h, length, image, 0, quiet);
        // A record a passed-over delete left behind is replaced.
        if (file == DAMFS_EDUPREC) file = ReplaceRecord(h, image, length, false);
    }
    rc = MapFSReturn(file, MAP_WRITE, item, Use, true);
    UnlockQueueName(key);
    countAuxUpdate(rc, item, true);
    *ItemPtr = item;
    return rc;
}

uint32_t RewriteAux(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr) {
    if (relational()) return RewriteAuxRec(Use, From, Length, ItemPtr);
    DamTS_Private snapshot;
    uint32_t rc = GetPrivateSnapshot(Use, 0, &snapshot);
    if (rc != 0) return rc;
    const uint16_t item = *ItemPtr;
    if (item == 0 || item > snapshot.RecoverableFields.RealItemCount) return DAMTS_INVALID_ITEM;
    char key[REGTS_KEY_MAX + 1];
    std::memcpy(key, entryOf(*Use)->Key, sizeof key);
    uint8_t *image = nullptr;
    rc = RecordImage(key, item, From, Length, &image);
    if (rc != 0) return rc;
    if (const uint32_t open = CheckFileOpen(0); open != 0) return open;
    DamFS_Handle *h = nullptr;
    uint32_t file = TaskHandle(0, &h);
    if (h != nullptr) file = ReplaceRecord(h, image, uint32_t(Length) + DAMTS_KEYSIZE, true);
    rc = MapFSReturn(file, MAP_REWRITE, item, Use, false);
    countAuxUpdate(rc, item, false);
    return rc;
}

namespace {

// The queue-name lock a read took after waiting for another task's unit of work, given back when the read
// ends.
struct NameHold {
    const char *Key;
    bool Held = false;
    ~NameHold() {
        if (Held) UnlockQueueName(Key);
    }
};

} // namespace

uint32_t ReadAux(RegDC_UseControl_t **Use, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                 uint16_t *ReadLength, PincaOptions *Options) {
    char key[REGTS_KEY_MAX + 1];
    std::memcpy(key, entryOf(*Use)->Key, sizeof key);
    NameHold hold{key};
    int32_t waited = 0;
again:
    RegTS_IEntry *e = nullptr;
    uint32_t rc = GetPrivateData(Use, 0, key, &e);
    if (rc != 0) return rc;
    DamTS_Private *p = privateOf(e);
    const bool recoverable = e->RecoverFlag != 0;
    const bool unitOfWorkPath = recoverable || relational();
    // The lock is free, yet a change is still marked: a lost server's, until its recovery server holds the
    // queue again; the read waits for that unit of work's end as it would have waited for its lock.
    if (hold.Held && unitOfWorkPath && UnsettledElsewhere(p)) {
        UnlockPrivate(*Use);
        if (const uint32_t locked = AwaitSettled(key, &waited); locked != 0) {
            hold.Held = false;
            return locked;
        }
        goto again;
    }
    // Another task's unit of work has changed the queue and not ended: its count may promise an item that
    // this task's handle cannot see yet (the relational backend does not wait for an uncommitted record).
    const bool otherUnit =
        unitOfWorkPath && p->RecoverableFields.Action != DAMTS_ACTION_NONE && !ChainedHere(p);
    uint16_t count = unitOfWorkPath ? p->RecoverableFields.ItemCount : p->RecoverableFields.RealItemCount;
    // With the queue-name lock held no other unit of work can be changing the queue; one whose change is
    // still marked (its unit of work no longer holds the lock) promises no more than is committed.
    if (hold.Held && otherUnit && p->RecoverableFields.RealItemCount < count)
        count = p->RecoverableFields.RealItemCount;
    const uint16_t item = ItemNo != 0 ? ItemNo : p->NextAuxItem, nextBefore = p->NextAuxItem;
    uint32_t result = 0;
    if (unitOfWorkPath && count == 0) result = DAMTS_QUEUE_NOT_FOUND;
    if (result == 0 && (item == 0 || item > count)) result = DAMTS_INVALID_ITEM;
    if (result == 0 &&
        (ItemNo == 0 || (Options != nullptr && ((Options->OpMask >> KOVA_BIT_READQ_TS_ITEM) & 1))))
        p->NextAuxItem = uint16_t(item + 1);
    UnlockPrivate(*Use);
    if (result != 0) return result;

    DamTS_TSQMgtData *t = DamTS_TaskData();
    uint32_t room = 0;
    rc = GrowSetBuffer(&t->RecordBuffer, 0, 0, &t->RecordBufferSize, &room);
    if (rc != 0) return rc;
    CreateKey(static_cast<uint8_t *>(t->RecordBuffer.get()) + 8, room, key, item);
    uint32_t out = 0, file = 0;
    for (;;) {
        uint8_t *image = static_cast<uint8_t *>(t->RecordBuffer.get()) + 8;
        if (const uint32_t open = CheckFileOpen(recoverable ? 1 : 0); open != 0) return open;
        DamFS_Handle *h = nullptr;
        file = TaskHandle(recoverable ? 1 : 0, &h);
        if (h != nullptr) {
            if (recoverable) {
                file = sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_NOLOCK, room, image, &out);
                if (file == DAMFS_WENDFILE)
                    file =
                        sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_BRACKETREADLOCK, room, image, &out);
            } else {
                file = sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_BRACKETREADLOCK, room, image, &out);
                if (retryable(file))
                    file =
                        sw()->ReadByKey(h, DAMTS_KEYSIZE, image, 0, DAMFS_BRACKETREADLOCK, room, image, &out);
            }
        }
        if (file != DAMFS_WLENGERR) break;
        rc = GrowSetBuffer(&t->RecordBuffer, out + 8, 0, &t->RecordBufferSize, &room);
        if (rc != 0) return rc;
    }
    if (file == DAMFS_WENDFILE && otherUnit && !hold.Held) {
        // Wait for that unit of work to end (it holds the queue-name lock until it has settled the queue's
        // count), then read again by the count it left; the read's move of the next item is taken back. The
        // lock is kept for the second read: given back at once, a unit of work of the writer could change
        // the queue again before it and leave it the same unseen item.
        if (GetPrivateData(Use, 0, key, &e) == 0) {
            p = privateOf(e);
            if (p->NextAuxItem == uint16_t(item + 1)) p->NextAuxItem = nextBefore;
            UnlockPrivate(*Use);
        }
        if (const uint32_t locked = LockQueueName(key); locked != 0) return locked;
        hold.Held = true;
        goto again;
    }
    const uint32_t dataLength = out >= DAMTS_KEYSIZE ? out - DAMTS_KEYSIZE : 0;
    if (file == 0 && dataLength > 32767)
        SUPER_HALT_REGION_U5701("!(file == 0 && dataLength > 32767)", COMPONENT, 2545,
                                "Length read must fit in short, %d", int(dataLength));
    rc = MapFSReturn(file, MAP_READ, ItemNo, Use, false); // a read takes no lock
    if (rc == 0) {
        const uint8_t *data = static_cast<uint8_t *>(t->RecordBuffer.get()) + DAMTS_BUFFER_DATA;
        if (*BufferP != nullptr) {
            std::memcpy(*BufferP, data, BufferSize < dataLength ? BufferSize : dataLength);
            if (BufferSize < dataLength) rc = DAMTS_LENGTH_ERROR;
        } else {
            if (GrowSetBuffer(&t->SetBuffer, dataLength + DAMTS_KEYSIZE, 1, &t->SetBufferSize, nullptr) != 0)
                return QMV_ABEND;
            uint8_t *to = static_cast<uint8_t *>(t->SetBuffer.get()) + DAMTS_BUFFER_DATA;
            std::memcpy(to, data, dataLength);
            *BufferP = to;
        }
        *ReadLength = uint16_t(dataLength);
    }
    damts::count(DAMTS_STAT_AUX_READS);
    if (rc == DAMTS_IO_ERROR || rc == DAMTS_FILE_UNAVAILABLE) damts::count(DAMTS_STAT_FILE_ERRORS);
    return rc;
}

uint32_t DeleteAux(RegDC_UseControl_t **Use) {
    if (relational()) return DeleteAuxRec(Use);
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry *e = nullptr;
    uint32_t rc = GetDeleteAccess(Use, key, &e);
    if (rc != 0) return rc;
    DamTS_Private *p = privateOf(e);
    setPrivate(e, nullptr);
    const bool dynamic = e->DynamicEntry != REGTS_STATUS_TEMPLATE;
    rc = LockQueueName(key);
    if (rc != 0) {
        setPrivate(e, p);
        RegTS_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
        return rc;
    }
    uint32_t d = RegTS_DeltaIEntry(e, nullptr, REGDC_DELTAMODE_QUICK);
    if (d != QMV_OK)
        SUPER_HALT_REGION_U5701("d == QMV_OK", COMPONENT, 2546, "RegTS_DeltaIEntry failed %d", int(d));
    DamFS_Handle *h = nullptr;
    uint32_t file = CheckFileOpen(0);
    if (file == 0) file = TaskHandle(0, &h);
    if (h != nullptr) {
        uint8_t k[DAMTS_KEYSIZE];
        CreateKey(k, sizeof k, key, 1);
        uint16_t gone = 0;
        file = sw()->DeleteGeneric(h, 9, k, &gone);
        if (retryable(file)) file = sw()->DeleteGeneric(h, 9, k, &gone);
    }
    uint32_t result = 0;
    switch (file) {
    case 0:
    case DAMFS_ENOTFND:
        break;
    case DAMFS_ENOSERVER:
        suppressed(kova::msg::QMV023065I, file, "communications error", key);
        break;
    case DAMFS_WDEADLOCK:
        suppressed(kova::msg::QMV023063I, file, "time out", key);
        break;
    case DAMFS_EIOERR:
    case DAMFS_EILLOGIC:
        fileSymptom(kova::msg::QMV023007E, kova::msg::QMV023007E, 2547, file,
                    (std::string("Unable to access temporary storage queue ") + key).c_str(), key);
        result = DAMTS_IO_ERROR;
        break;
    default:
        fileSymptom(kova::msg::QMV023007E, kova::msg::QMV023051E, 2548, file,
                    (std::string("Unable to delete all items in the queue ") + key).c_str(), key);
        UnlockQueueName(key);
        SUPER_ABEND_TASK("file is a code the delete maps", COMPONENT, 2548, "File System failure [%d]",
                         int(file));
    }
    if (result == DAMTS_IO_ERROR) {
        void *held = nullptr;
        d = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
        if (d != QMV_OK)
            SUPER_HALT_REGION_U5701("d == QMV_OK", COMPONENT, 2549, "RegTS_GetPtrRun failed %d", int(d));
        setPrivate(static_cast<RegTS_IEntry *>(held), p);
        d = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
        if (d != QMV_OK)
            SUPER_HALT_REGION_U5701("d == QMV_OK", COMPONENT, 2550, "RegTS_DeltaIEntry failed %d", int(d));
    } else {
        d = StoRE_RegionDeallocate(p, 0);
        if (d != QMV_OK)
            SUPER_HALT_REGION_U5701("d == QMV_OK", COMPONENT, 2551, "StoRE_Deallocate failed %d", int(d));
    }
    UnlockQueueName(key);
    countAuxDelete(result);
    if (result == 0 && dynamic) removeDynamicEntry(key);
    return result;
}

} // namespace damts
