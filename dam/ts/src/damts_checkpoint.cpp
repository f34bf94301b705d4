// Temporary storage's share of the recovery log's checkpoints: one 64-byte entry per auxiliary or REC_MAIN
// queue (its key, remote names, recoverability, key and the private part's recoverable fields), gathered in
// a chain of 50-entry region buffers and copied once into one task buffer; collected at the first periodic
// checkpoint of a run (kept for the later ones) and at the final one. At a restart the entries give each
// listed queue its definition and a fresh private part back.
#include "dam/ts/src/damts_int.h"

#include "base/procwords.h"
#include "inf/tr/inftr.h"
#include "sto/re/store.h"
#include "sto/ta/stota.h"
#include "sup/er/super.h"
#include "msg/msgids.h"

#include <cstdio>
#include <cstring>

namespace {

using namespace damts;

// Names the region allocation of each gathering buffer.
constexpr const char *BUFFER_TAG = "QMV23BUF";
// Must equal sizeof(Entry): CollectInfo copies Count * ENTRY_SIZE bytes out of an Entry array, and
// the restore steps through the data by it.
constexpr uint32_t ENTRY_SIZE = 64;
constexpr uint16_t ENTRIES_PER_BUFFER = 50;

// The form of one queue in the checkpoint data, which a later run reads back, so offsets and size
// must stay fixed. The names and the filler take 10 + 5 + 10 + 3 = 28 bytes, the three words end
// at 40, and the recoverable fields fill the last 24.
struct Entry {
    char Key[10];
    char RemoteSysId[5];
    char RemoteName[10];
    char Unused[3];
    uint32_t RecoverFlag;
    uint32_t RSLKey;
    uint32_t Status;
    DamTS_RecoverableFields Fields;
};
KOVA_LAYOUT_SIZE(Entry, 64);
KOVA_LAYOUT_AT(Entry, RecoverFlag, 28);
KOVA_LAYOUT_AT(Entry, Fields, 40);

// One link of the gathering chain. Count is the number of entries filled and also the index of the
// next free one.
struct Buffer {
    char Tag[8];
    RegionAddr Next;
    uint16_t Count;
    uint16_t Reserved;
    Entry Entries[ENTRIES_PER_BUFFER];
};
KOVA_LAYOUT_AT(Buffer, Entries, 16);

// Returns null when region storage is short. The entries are not cleared here; AppendCkptInfo
// zeroes each one before filling it.
Buffer *newBuffer() {
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(Buffer), BUFFER_TAG, COMPONENT, &block) != QMV_OK) return nullptr;
    auto *b = static_cast<Buffer *>(block);
    b->Next = nullptr;
    b->Count = 0;
    return b;
}

// Gives back a hold taken by RegTS_GetPtrRun. A failure halts the region, and msn tells which
// caller it was.
void releaseQuick(void *held, uint32_t msn) {
    const uint32_t rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, msn, "RegTS_DeltaIEntry failed %d", int(rc));
}

// Copies at most size - 1 characters into a zeroed field, so the result is terminated even when
// the source is too long: a 5-byte RemoteSysId takes 4 characters.
void copyField(char *to, size_t size, const char *from) {
    std::memset(to, 0, size);
    std::memcpy(to, from, strnlen(from, size - 1));
}

void haltWith(uint32_t message, uint32_t msn, const char *code, const char *key, const char *diagnostic) {
    // The function and line reported are those of this helper, so msn is what tells the callers
    // apart.
    SupER_HaltWithMessage(__func__, __LINE__, message, msn, code, 0, diagnostic, key);
}

// The restore of a queue short of storage (check the failed condition): the task abends A23S.
void checkpointShortOfStorage(const char *check, uint32_t msn) {
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV023099E, msn);
    SUPER_FAIL(check, COMPONENT, msn, "A23S", SUPER_HALT_TASK, "Could not get memory");
}

// Gives the definition of a checkpoint entry (pinned, installed or made here) a fresh private part.
void restoreEntry(const Entry &in) {
    // One byte longer than what is copied into it, so the key stays terminated.
    char key[REGTS_KEY_MAX + 1] = {};
    std::memcpy(key, in.Key, REGTS_KEY_MAX);
    void *held = nullptr;
    // Pins the definition. The paths that go on from here must give the hold back, by releaseQuick
    // or by the RegTS_DeltaIEntry at the end. A result other than success or a failed allocation
    // is taken to mean that there is no such definition, and one is inserted.
    uint32_t rc = RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL);
    // No cell for the hold of a definition that is there: an insert in its place would only find it.
    if (rc == REGTS_EALLOC_FAILED) {
        checkpointShortOfStorage("(RegTSRC != REGTS_EALLOC_FAILED)", 2708);
        return;
    }
    if (rc == QMV_OK) {
        auto *e = static_cast<RegTS_IEntry *>(held);
        if (e->DynamicEntry != REGTS_STATUS_TEMPLATE)
            SUPER_HALT_REGION_U5701("(Status == REGTS_STATUS_TEMPLATE)", COMPONENT, 2701,
                                    "Entry must be a template");
        // Where the installed definition differs from the checkpoint, the checkpoint wins: the
        // queue goes on with the recoverability, key and remote names it had when it was listed.
        // The change is logged.
        if (e->RecoverFlag != in.RecoverFlag || e->RSLKey != in.RSLKey ||
            std::strncmp(e->RemoteName, in.RemoteName, sizeof e->RemoteName) != 0 ||
            std::strncmp(e->RemoteSysId, in.RemoteSysId, sizeof e->RemoteSysId) != 0) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023038W, 2702, key);
            e->RecoverFlag = in.RecoverFlag;
            e->RSLKey = in.RSLKey;
            copyField(e->RemoteName, sizeof e->RemoteName, in.RemoteName);
            copyField(e->RemoteSysId, sizeof e->RemoteSysId, in.RemoteSysId);
        }
        // A queue the previous run already gave back (listed twice) keeps the part it has.
        if (e->DamTSPrivate) {
            releaseQuick(held, 2703);
            return;
        }
    } else {
        RegTS_IEntry fresh;
        // Zeroing the whole definition also leaves its private part null, so the new entry is
        // ready to be given one below.
        std::memset(static_cast<void *>(&fresh), 0, sizeof fresh);
        copyField(fresh.RemoteName, sizeof fresh.RemoteName, in.RemoteName);
        copyField(fresh.RemoteSysId, sizeof fresh.RemoteSysId, in.RemoteSysId);
        fresh.RecoverFlag = in.RecoverFlag;
        fresh.RSLKey = in.RSLKey;
        fresh.DynamicEntry = in.Status;
        rc = RegTS_InsertRun(key, &fresh);
        if (rc != QMV_OK) {
            char text[64];
            std::snprintf(text, sizeof text, "RegTS_InsertRun failed %d", int(rc));
            haltWith(kova::msg::QMV023029E, 2704, "U2329", key, text);
            return;
        }
        // The insert returns a result code and no hold, so the new entry is looked up again to pin
        // it.
        if (RegTS_GetPtrRun(key, &held, REGDC_DELTAMODE_CANCEL) != QMV_OK) {
            haltWith(kova::msg::QMV023029E, 2705, "U2329", key, "Unable to get new Temporary Storage IEntry");
            return;
        }
    }
    auto *e = static_cast<RegTS_IEntry *>(held);
    // The module and action given here are provisional: the copy of the recoverable fields below
    // brings in the values the queue had.
    DamTS_Private *p = newPrivate(DAMTS_STORAGE_AUX, DAMTS_MODULE_COMMAND, DAMTS_ACTION_NONE);
    if (p == nullptr) {
        releaseQuick(held, 2706);
        checkpointShortOfStorage("(Private != NULL)", 2706);
        return;
    }
    // The storage type is not among the copied fields and has to be chosen. RecMain 1 with
    // RecoverFlag 0 gives REC_MAIN; RecMain 1 with RecoverFlag 1 gives it only when no queue files
    // are named. Otherwise the queue stays auxiliary, as newPrivate made it.
    std::memcpy(&p->RecoverableFields, &in.Fields, sizeof in.Fields);
    // Without queue files a recoverable definition's queue was kept in main storage too.
    if (in.Fields.RecMain == 1 && (in.RecoverFlag == 0 || !QueueFilesNamed()))
        p->StorageType = DAMTS_STORAGE_REC_MAIN;
    // Attached after its fields and storage type are set, so whoever finds the part through the
    // entry finds it filled.
    setPrivate(e, p);
    rc = RegTS_DeltaIEntry(held, nullptr, REGDC_DELTAMODE_QUICK);
    if (rc != QMV_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "RegTS_DeltaIentry failed %d", int(rc));
        haltWith(kova::msg::QMV023019E, 2707, "U2319", key, text);
        return;
    }
    // Reached only when a private part was given here; a queue that already had one is not counted
    // again.
    countCreated();
}

} // namespace

namespace damts {

// Adds one queue to the end of the gathering chain. The region area must exist, which
// DamTS_Checkpoint checks before it browses.
uint32_t AppendCkptInfo(const RegTS_IEntry *InfoPtr) {
    DamTS_RCA *a = area();
    auto *last = static_cast<Buffer *>(a->CkptBufLast.get());
    // A new buffer is started when there is none or the last one is full: the 51st entry goes to
    // index 0 of a second buffer. So all buffers before the last hold exactly 50, which
    // CollectInfo's size sum relies on.
    if (last == nullptr || last->Count == ENTRIES_PER_BUFFER) {
        Buffer *b = newBuffer();
        if (b == nullptr) {
            SupER_Log(SUPER_CONSOLE, kova::msg::QMV023020E, 2710);
            return DAMTS_REFUSED;
        }
        if (last == nullptr)
            a->CkptBufFirst = b;
        else
            last->Next = b;
        a->CkptBufLast = b;
        ++a->CkptBufCount;
        last = b;
    }
    void *held = nullptr;
    // The browse handed out a copy that may be out of date, so the entry is pinned and read again.
    // One that has gone meanwhile is no failure and takes no slot.
    const uint32_t rc = RegTS_GetPtrRun(InfoPtr->Key, &held, REGDC_DELTAMODE_CANCEL);
    if (rc == REGTS_WENTRY_NOTFOUND) return QMV_OK;
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2711, "RegTS_GetPtrRun failed %d", int(rc));
    const auto *e = static_cast<const RegTS_IEntry *>(held);
    Entry &out = last->Entries[last->Count];
    // Clears the filler and whatever an earlier unlisted queue left in the slot, so no stale bytes
    // reach the checkpoint.
    std::memset(static_cast<void *>(&out), 0, sizeof out);
    std::memcpy(out.Key, e->Key, strnlen(e->Key, REGTS_KEY_MAX));
    copyField(out.RemoteSysId, sizeof out.RemoteSysId, e->RemoteSysId);
    copyField(out.RemoteName, sizeof out.RemoteName, e->RemoteName);
    out.RecoverFlag = e->RecoverFlag;
    out.RSLKey = e->RSLKey;
    out.Status = e->DynamicEntry;
    const DamTS_Private *p = privateOf(e);
    // Without a private part there is no queue to restore. Count then stays as it was, and the
    // next call fills the same slot again.
    const bool listed = p != nullptr;
    if (listed) std::memcpy(&out.Fields, &p->RecoverableFields, sizeof out.Fields);
    releaseQuick(held, 2712);
    // Deleted since the browse saw it: no entry.
    if (listed) ++last->Count;
    return QMV_OK;
}

// Turns the chain into one block in task storage and frees the chain. The block belongs to the
// caller, who frees it with StoTA_Deallocate. With nothing gathered it succeeds with a null
// pointer and size 0.
uint32_t CollectInfo(void **BufferP, uint32_t *SizeP) {
    DamTS_RCA *a = area();
    *BufferP = nullptr;
    *SizeP = 0;
    if (a->CkptBufCount == 0) return QMV_OK;
    const auto *last = static_cast<const Buffer *>(a->CkptBufLast.get());
    // Full buffers count 50 each and the last one its own Count: three buffers with 20 in the last
    // give (2 * 50 + 20) * 64 = 7680 bytes. A last buffer that was started but stayed empty adds
    // nothing.
    const uint32_t size = ((uint32_t(a->CkptBufCount) - 1) * ENTRIES_PER_BUFFER + last->Count) * ENTRY_SIZE;
    void *to = nullptr;
    // Allocated before the chain is touched, so a refusal leaves the chain as it was.
    if (size != 0 && StoTA_TaskPrivateAllocate(nullptr, size, 0, 0, &to, 0, COMPONENT) != QMV_OK) {
        SupER_Log(SUPER_CONSOLE, kova::msg::QMV023020E, 2715);
        return DAMTS_REFUSED;
    }
    uint32_t at = 0;
    for (auto *b = static_cast<Buffer *>(a->CkptBufFirst.get()); b != nullptr;) {
        // Read before the buffer is freed, since the link goes with it.
        auto *next = static_cast<Buffer *>(b->Next.get());
        std::memcpy(static_cast<uint8_t *>(to) + at, b->Entries, b->Count * ENTRY_SIZE);
        at += b->Count * ENTRY_SIZE;
        const uint32_t rc = StoRE_RegionDeallocate(b, 0);
        if (rc != QMV_OK)
            SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2716, "StoRE_Deallocate failed %d", int(rc));
        b = next;
    }
    // The area must forget the freed buffers, or the next AppendCkptInfo would write into one of
    // them.
    a->CkptBufFirst = nullptr;
    a->CkptBufLast = nullptr;
    a->CkptBufCount = 0;
    *BufferP = to;
    *SizeP = size;
    return QMV_OK;
}

} // namespace damts

// Type 0 is a periodic checkpoint. freeIt tells the caller who owns the data: 1 means a task
// buffer the caller must free, 0 means no data or the area's own copy, which the caller must not
// free.
KOVA_EXPORT uint32_t DamTS_Checkpoint(void **data, uint32_t *length, uint32_t type, int32_t *freeIt) {
    INFTR_ENTRY(COMPONENT, "(Type %u)", type);
    *data = nullptr;
    *length = 0;
    *freeIt = 0;
    DamTS_RCA *a = area();
    if (a == nullptr) INFTR_RETURN_RC(QMV_OK);
    if (type == 0 && a->CkptCollected != 0) {
        // A later periodic checkpoint hands on the first one's data, which it keeps.
        if (a->CkptCopySize != 0) {
            *data = a->CkptCopy.get();
            *length = a->CkptCopySize;
        }
        INFTR_RETURN_RC(QMV_OK);
    }
    // Looked at for type 0 alone: a final checkpoint collects anew even when a periodic one has
    // run.
    a->CkptCollected = 1;
    uint32_t rc = RegTS_StartBrowseRun();
    if (rc != QMV_OK)
        SUPER_ABEND_TASK("rc == QMV_OK", COMPONENT, 2720, "Could not start browse (%d)", int(rc));
    char key[REGDC_KEY_MAX + 1] = {};
    RegTS_IEntry copy;
    uint16_t counted = 0;
    uint32_t result = QMV_OK;
    while (RegTS_NextBrowseRun(key, &copy) == QMV_OK) {
        const DamTS_Private *p = privateOf(&copy);
        // Plain main-storage queues do not outlive the run, and a definition without a private
        // part has no queue, so neither is listed.
        if (p == nullptr || p->StorageType == DAMTS_STORAGE_MAIN) continue;
        result = AppendCkptInfo(&copy);
        if (result != QMV_OK) break;
        ++counted;
    }
    // The browse is ended before the result is looked at, so a failed collection does not leave it
    // open.
    rc = RegTS_EndBrowseRun();
    if (result != QMV_OK) {
        // Whatever was gathered goes: the next collection starts afresh.
        void *partial = nullptr;
        uint32_t size = 0;
        if (CollectInfo(&partial, &size) == QMV_OK && partial != nullptr) StoTA_Deallocate(partial);
        INFTR_RETURN_RC(result);
    }
    if (rc != QMV_OK)
        SUPER_HALT_REGION_U5701("rc == QMV_OK", COMPONENT, 2721, "RegTS_EndBrowseRun failed %d", int(rc));
    // The old copy goes before the new data is gathered. A pointer an earlier periodic checkpoint
    // handed out with freeIt 0 points into it and is no longer valid after this.
    void *old = a->CkptCopy.get();
    a->CkptCopy = nullptr;
    a->CkptCopySize = 0;
    if (old != nullptr) StoRE_RegionDeallocate(old, 0);
    if (counted == 0) INFTR_RETURN_RC(QMV_OK);
    if (CollectInfo(data, length) != QMV_OK) INFTR_RETURN_RC(DAMTS_REFUSED);
    // Queues were seen by the browse, but all had gone by the time they were read again: there is
    // no data and nothing to free.
    if (*length == 0) INFTR_RETURN_RC(QMV_OK);
    if (type == 0) {
        void *keep = nullptr;
        // The caller gets the task buffer, while the area needs a copy in region storage for later
        // periodic checkpoints. If that fails, the task buffer is freed here, because freeIt is
        // still 0 and the caller would not do it.
        if (StoRE_RegionAllocate(*length, nullptr, COMPONENT, &keep) != QMV_OK) {
            StoTA_Deallocate(*data);
            *data = nullptr;
            *length = 0;
            INFTR_RETURN_RC(DAMTS_REFUSED);
        }
        std::memcpy(keep, *data, *length);
        a->CkptCopy = keep;
        a->CkptCopySize = *length;
    }
    *freeIt = 1;
    INFTR_RETURN_RC(QMV_OK);
}

KOVA_EXPORT void DamTS_RestoreCheckpoint(const void *data, uint32_t length, uint32_t type) {
    INFTR_ENTRY(COMPONENT, "(Size %u, Type %u)", length, type);
    DamTS_RCA *a = area();
    if (a == nullptr) INFTR_RETURN_VOID(); // a process without temporary storage keeps no queues
    // No checkpoint at all (no data, type 0) is a run that did not end with its final checkpoint.
    a->NoFinalCheckpoint = type == 0 ? 1 : 0;
    // The data must be whole entries: 130 bytes would be two entries and 2 left over, which halts
    // before any queue is restored. A length of 0 passes, and the loop below then never reads
    // data.
    if (length % ENTRY_SIZE != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "Checkpoint buffer size %u Detail size  %uremainder %u", length,
                      ENTRY_SIZE, length % ENTRY_SIZE);
        SupER_HaltWithMessage(__func__, __LINE__, kova::msg::QMV023034E, 2731, "U2334", 0, text, nullptr);
        INFTR_RETURN_VOID();
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    for (uint32_t at = 0; at + ENTRY_SIZE <= length; at += ENTRY_SIZE) {
        Entry in;
        // Copied out because the data is const and need not be aligned for an Entry; the
        // terminators below are set in the copy.
        std::memcpy(static_cast<void *>(&in), bytes + at, sizeof in);
        // The last byte of each name is set to zero, so the names are terminated whatever the data
        // holds there.
        in.Key[sizeof in.Key - 1] = '\0';
        in.RemoteSysId[sizeof in.RemoteSysId - 1] = '\0';
        in.RemoteName[sizeof in.RemoteName - 1] = '\0';
        restoreEntry(in);
    }
    INFTR_RETURN_VOID();
}
