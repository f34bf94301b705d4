// Temporary storage's own interfaces between its sources: the queue open, the private-data access under
// the entry lock, the storage-specific operations, the no-space wait and the shared helpers (statistics,
// task buffers, record keys).
#pragma once

#include "dam/fs/damfs.h"
#include "dam/ts/damts.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "reg/dc/regdc.h"
#include "reg/dc/regdc_hold.h"
#include "reg/dc/regdc_rca.h"
#include "reg/ts/regts.h"
#include "tas/lu/taslu_switch.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>

struct PincaOptions;
struct TasLU_Upcalls;

namespace damts {

constexpr uint16_t COMPONENT = 23;

// The item number of a queue's control record on the unit-of-work path, and the record's length.
constexpr uint16_t CONTROL_ITEM = 0x7FFF;
constexpr uint32_t CONTROL_RECORD_SIZE = 56;

// Results of the self-checks.
constexpr uint32_t CHECK_ERROR = 0x05200001u;
constexpr uint32_t CHECK_REPAIRED = 0x05400001u;

// The region area; the command handlers and internal writes abend A57A while it does not exist.
inline DamTS_RCA *area() {
    return ConCO_RCAptr != nullptr ? static_cast<DamTS_RCA *>(ConCO_RCAptr->DamTS_RCA.get()) : nullptr;
}
DamTS_RCA *areaOrAbend(uint32_t msn);
// A statistics value changes by atomic steps only, so that the item operations count without the TS mutex
// (every server's every request took that one region-wide mutex twice) and the report still misses no step.
inline void addTo(DamTS_Stat &s, uint32_t delta) {
    std::atomic_ref<uint32_t>(s.Value).fetch_add(delta, std::memory_order_relaxed);
}
// Adds delta to a statistics item.
inline void count(uint32_t item, uint32_t delta = 1) {
    if (DamTS_RCA *a = area()) addTo(a->Stats[item], delta);
}
// The peak rule of statistics items 10 and 11: one more queue in existence.
void countCreated();
// One queue less in existence.
inline void countDeleted() {
    count(DAMTS_STAT_QUEUES, uint32_t(-1));
}

// The entry behind a use control, and its private part.
RegTS_IEntry *entryOf(RegDC_UseControl_t *use);
inline DamTS_Private *privateOf(const RegTS_IEntry *e) {
    return static_cast<DamTS_Private *>(e->DamTSPrivate.get());
}
// The region definition's local system id names another system than SysId.
bool isRemote(const RegTS_IEntry *e);

// A new private part in region storage, set up for a new queue; null when the pool has no room.
DamTS_Private *newPrivate(uint32_t storageType, uint32_t moduleId, uint32_t action);
// Frees the private part of the store's entry e, and with items a main-storage queue's items first.
void freePrivate(RegTS_IEntry *e, bool items = false);

// The item lock of the queue of the store's entry e (DamTS_RCA.ItemLocks, by the entry's address): held for
// one item operation and around every change of the entry's private-part word, taken under the entry's lock
// where the caller has that and never the other way round, never with another queue's. A holder that died in
// a change of the items (Changing left set) halts the region, as a crucial holder's death does.
void lockItems(const RegTS_IEntry *e);
void unlockItems(const RegTS_IEntry *e);
// lockItems, answering the lock taken (null when there is no area) for the unlock.
SupPR_ProcMutex *lockItemsOf(const RegTS_IEntry *e);
// The item lock of the entry at e (null when there is no area), found by the address alone.
SupPR_ProcMutex *itemLockOf(const RegTS_IEntry *e);
// With e's item lock taken: halts the region when a holder that died left e's items half changed.
void checkUnchanging(const RegTS_IEntry *e);
class ItemLock {
  public:
    explicit ItemLock(const RegTS_IEntry *e) : e_(e) { lockItems(e); }
    ~ItemLock() { unlockItems(e_); }
    ItemLock(const ItemLock &) = delete;
    ItemLock &operator=(const ItemLock &) = delete;

  private:
    const RegTS_IEntry *e_;
};
// Marks the items of p as changing for the scope, under the item lock: nothing that can wait or end the
// thread runs inside it, so a holder found dead with the mark set died in the change.
class ItemChange {
  public:
    explicit ItemChange(DamTS_Private *p) : p_(p) {
        p_->Changing = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
    ~ItemChange() {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        p_->Changing = 0;
    }
    ItemChange(const ItemChange &) = delete;
    ItemChange &operator=(const ItemChange &) = delete;

  private:
    DamTS_Private *p_;
};
// The store's entry e gets private part p (null: none), under the item lock.
void setPrivate(RegTS_IEntry *e, DamTS_Private *p);

// A main-storage queue of its own entry taken for one item operation, its item lock held: through a hold
// of the entry (the open's look-up), or on a pin of its bucket taken again from the thread's hint, without
// the entry's lock (the definition read beside any change, the items under their lock). It ends once, as
// taken, also at the end of its scope.
class QueueClaim {
  public:
    QueueClaim() = default;
    QueueClaim(QueueClaim &&o) noexcept { take(o); }
    QueueClaim &operator=(QueueClaim &&o) noexcept {
        if (this != &o) {
            end();
            take(o);
        }
        return *this;
    }
    QueueClaim(const QueueClaim &) = delete;
    QueueClaim &operator=(const QueueClaim &) = delete;
    ~QueueClaim() { end(); }

    // The hold given, its item lock taken.
    void adoptHold(RegDC_Hold &&held);
    // The pin noted in note, its item lock taken.
    void adoptPin(RegTS_IEntry *e, RegDC_UseControl_t *note);
    // An entry kept from the thread's last request, its item lock (lock) taken: no pin and no hold, so it
    // cannot become a use (toUse answers REGDC_WENTRY_NOTFOUND); a caller that needs one opens again.
    void adoptKept(RegTS_IEntry *e, SupPR_ProcMutex *lock) {
        end();
        e_ = e;
        lock_ = lock;
    }
    RegTS_IEntry *entry() const { return e_; }
    bool pinned() const { return note_ != nullptr; }
    bool kept() const { return e_ != nullptr && note_ == nullptr && !held_; }
    explicit operator bool() const { return e_ != nullptr; }
    // The item lock let go, then the hold or the pin: QMV_OK or the hold's end's code.
    uint32_t end() { return e_ == nullptr ? QMV_OK : endTaken(); }
    // The item lock let go and the claim turned into a use of the entry in *use: QMV_OK or the store's code.
    uint32_t toUse(RegDC_UseControl_t **use);

  private:
    uint32_t endTaken();
    void take(QueueClaim &o) {
        held_ = std::move(o.held_);
        note_ = std::exchange(o.note_, nullptr);
        e_ = std::exchange(o.e_, nullptr);
        lock_ = std::exchange(o.lock_, nullptr);
    }
    RegDC_Hold held_;
    RegDC_UseControl_t *note_ = nullptr;
    RegTS_IEntry *e_ = nullptr;
    SupPR_ProcMutex *lock_ = nullptr; // the item lock held, kept for its unlock
};

// Opens the queue Name (8 positions): DAMTS_OPENED with a use in *Handle, or the failure (see the
// handlers: nothing is held then). A caller that passes Held takes a main-storage queue of its own entry,
// local and open to the task, held instead: DAMTS_OPENED with the entry's hold in *Held (its lock taken, no
// use, *Handle null) for one item operation, which ends with releaseHeld, or at the end of the claim's
// scope. A queue the thread held last is taken on a pin again, without the entry's lock, and once kept by
// its change count with its item lock alone; one the open looks up is held, one lock of the entry serving
// the whole request.
uint32_t OpenQ(const char *Name, int32_t CheckAuth, bool *Created, uint32_t CreateFlag, uint32_t StorageType,
               uint32_t ModuleId, PincaOptions *Options, RegDC_UseControl_t **Handle,
               QueueClaim *Held = nullptr);
// Lets a claimed entry go (a failure halts the region).
void releaseHeld(QueueClaim &held);
// Turns a claimed entry into a use of it in *use: QMV_OK or the store's code.
uint32_t useHeld(QueueClaim &held, RegDC_UseControl_t **use);
// The entry of the queue Name that this thread held last, held again (as OpenQ holds one) into *held with
// its key in key: QMV_OK; REGDC_WENTRY_NOTFOUND when it held another queue last or the store no longer has
// that entry; REGDC_ENO_MEMORY when the store had no cell for the hold (and logged it). Nothing is held
// unless QMV_OK.
uint32_t holdAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegDC_Hold *held);
// The same entry pinned again (RegDC_PinAgain) into *e, the pin noted in *note: QMV_OK, REGDC_ENO_MEMORY when
// the task's own cell holds another claim (holdAgain serves then), else REGDC_WENTRY_NOTFOUND.
uint32_t pinAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegTS_IEntry **e,
                  RegDC_UseControl_t **note);
// Remembers the held entry e of the queue Name (key its key) for the thread's next request.
void rememberHeld(const char *Name, const char (&key)[REGTS_KEY_MAX + 1], const RegTS_IEntry *e);
// Forgets it: a queue whose entry can no longer serve without a use (gone, or refused to the task) is not
// held again for each request, which the store's statistics would count twice.
void forgetHeld();
// Keeps the entry e remembered for the thread, pinned now, by its change count (changes, at which its
// definition read whole as definition) and the area's count of entry deletes, so that the next request
// needs no pin while neither changes.
void keep(const RegTS_IEntry *e, const RegTS_IEntry &definition, uint32_t changes);
// The kept entry of the queue Name, its item lock taken, while neither count has changed: QMV_OK with the
// entry in *e, its definition as kept in *definition, its key in key and the lock in *lock (the caller's to
// let go); else REGDC_WENTRY_NOTFOUND with nothing locked and the entry no longer kept (the hint stays).
uint32_t keptAgain(const char *Name, char (&key)[REGTS_KEY_MAX + 1], RegTS_IEntry **e,
                   const RegTS_IEntry **definition, SupPR_ProcMutex **lock);
// The entry is no longer kept, its hint stays.
void forgetKept();
// The store's delete of the entry e, which has left the store and is not freed yet: raises the area's count
// of entry deletes, then waits for a keeper that holds e's item lock.
void entryLeaving(const RegTS_IEntry *e);
// Ends a use; a failure abends the task (A57A) or halts the region (halt).
void endUse(RegDC_UseControl_t *use, uint32_t msn, bool halt = false);

// Stamps the queue's last use (the private part's, under its entry or item lock) when it moves into another
// second.
void stampUsed(DamTS_Private *p);
// The private part under the entry lock and the item lock: QMV_OK with both locked (unlock with
// UnlockPrivate); DAMTS_QUEUE_NOT_FOUND without a private part and ReEstablish 0 (a new main one is made with
// 1).
uint32_t GetPrivateData(RegDC_UseControl_t **UseCtl, int32_t ReEstablish, const char *Key,
                        RegTS_IEntry **IEntry);
// Lets go the entry and its items that GetPrivateData locked.
void UnlockPrivate(RegDC_UseControl_t *Use);
// A copy of the private part; the entry is unlocked again.
uint32_t GetPrivateSnapshot(RegDC_UseControl_t **Use, int32_t ReCreate, DamTS_Private *Copy);
// Whether the queue of p shows a change of another unit of work that is not settled: one whose locks a lost
// server let go until its recovery server takes them again, whose queue stays its own until its end.
bool UnsettledElsewhere(const DamTS_Private *p);
// One step of the wait for such a unit of work's end: the queue-name lock of Key given back, 100 ms, and
// taken again; 0, or QMV_ABEND (AKCS stored after its message) once *Waited steps pass the task's
// DeadLockTimeout.
uint32_t AwaitSettled(const char *Key, int32_t *Waited);
// The queue's key into Key (REGTS_KEY_MAX + 1 bytes), its name locked for the task, then the snapshot once no
// other unit of work's change is unsettled: 0, or the failing step's code (DAMTS_QUEUE_NOT_FOUND with the
// name unlocked again).
uint32_t LockedSnapshot(RegDC_UseControl_t **Use, int32_t ReCreate, char *Key, DamTS_Private *Copy);
// Waits until no other task uses the entry; QMV_OK with it held exclusively, DAMTS_QUEUE_NOT_FOUND, or
// QMV_ABEND (AKCS). The use has ended in every case.
uint32_t GetDeleteAccess(RegDC_UseControl_t **Use, char *Key, RegTS_IEntry **IEntry);

// Storage-specific operations: the use control by reference, 0, a TS code or QMV_ABEND.
typedef uint32_t (*UpdateHandler)(RegDC_UseControl_t **Use, const void *From, uint16_t Length,
                                  uint16_t *ItemPtr);
uint32_t WriteMain(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t RewriteMain(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t ReadMain(RegDC_UseControl_t **Use, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                  uint16_t *ReadLength);
uint32_t DeleteMain(RegDC_UseControl_t **Use);
// The main-storage steps of a write, a rewrite and a read on an entry whose lock the caller has (locked
// for a use, or held since the open), the private part there: the result, nothing let go or counted yet.
typedef uint32_t (*LockedUpdate)(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t AppendLocked(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t RewriteLocked(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t ReadLocked(RegTS_IEntry *e, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                    uint16_t *ReadLength);
// What each counts once the lock is let go; the result back.
typedef uint32_t (*UpdateCount)(uint32_t rc);
uint32_t CountedWrite(uint32_t rc);
uint32_t CountedRewrite(uint32_t rc);
uint32_t CountedRead(uint32_t rc);
uint32_t WriteAux(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t WriteAuxRec(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t RewriteAux(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t RewriteAuxRec(RegDC_UseControl_t **Use, const void *From, uint16_t Length, uint16_t *ItemPtr);
uint32_t ReadAux(RegDC_UseControl_t **Use, uint16_t ItemNo, void **BufferP, uint16_t BufferSize,
                 uint16_t *ReadLength, PincaOptions *Options);
uint32_t DeleteAux(RegDC_UseControl_t **Use);
uint32_t DeleteAuxRec(RegDC_UseControl_t **Use);
// Makes sure the auxiliary file (recoverable or not) is open for the region: QMV_OK once its master handle
// exists, DAMTS_FILE_UNAVAILABLE, or QMV_ABEND (AKCS, A23S or A23E stored; a waiter on an open that timed out
// stores none of its own). The TS mutex is never held across the open.
uint32_t CheckFileOpen(uint32_t Recoverable);
// The task's own handle on a file CheckFileOpen found open (the rest of the handle rule): 0 with *Handle
// set, or DupHandle's result (message 0x05C08029; *Handle null then), which the caller takes as the file
// operation's result.
uint32_t TaskHandle(uint32_t Recoverable, DamFS_Handle **Handle);
// Whether the region names its two queue files (on a file server, or tables of the relational backend):
// without them the region start opens (and empties) no file and the shutdown saves no REC_MAIN items, which
// then go as main-storage items do.
bool QueueFilesNamed();
// Frees the task's handles and closes both files' master handles at shutdown.
void CloseFiles();
// The switch table, loaded on first use.
const TasLU_SwitchTable *sw();
// Turns a switch result into a TS result (map type 0-4 of the auxiliary operations) and, after a
// successful write or rewrite, brings the private part up to date under an exclusive hold; the caller
// still holds a use of the queue on return, perhaps through a new use control at *UseCtrl. An abend gives
// the queue-name lock back only when TookLock says this request took it: a lock the unit of work holds for
// an earlier update stays held until its back-out, or another task could change the queue before that.
enum : uint32_t { MAP_WRITE = 0, MAP_WRITE_REC = 1, MAP_REWRITE = 2, MAP_REWRITE_REC = 3, MAP_READ = 4 };
uint32_t MapFSReturn(uint32_t FSRet, uint32_t MapType, uint16_t Item, RegDC_UseControl_t **UseCtrl,
                     bool TookLock);
// The queue-name lock of the task (named lock of kind LOCK on the key string), waited for up to the task's
// DeadLockTimeout, or as long as it takes with Always (a replay, which nothing may refuse): 0, or QMV_ABEND
// with AKCS stored after its message.
uint32_t LockQueueName(const char *Key, bool Always = false);
// Whether the task's current unit of work has the queue of p in its chain.
bool ChainedHere(const DamTS_Private *p);
void UnlockQueueName(const char *Key);
// The upcalls the unit of work's queues register: prepare, commit and abort; and those of a replayed
// branch's chain: commit, abort and finished.
extern const TasLU_Upcalls LUWUpcalls;
extern const TasLU_Upcalls ReplayedUpcalls;
// ExitRegistered of a chain a recovery server rebuilt for a replayed unit of work (the Data of a
// ReplayedChain in region storage, not a task's part): freed once its finish settled it.
constexpr uint16_t REPLAYED_CHAIN = 2;
struct ReplayedChain {
    DamTS_TSQMgtData Data;
    uint32_t
        Outcome; // DAMTS_REPLAY_IN_DOUBT (none heard yet), DAMTS_REPLAY_COMMITTED or DAMTS_REPLAY_BACKED_OUT
};
// Chains the queue of a successful recoverable change into the task's unit of work: QMV_OK or QMV_ABEND.
uint32_t LUWUpdate(RegDC_UseControl_t *QueueEntry);
// Takes the queue of key, which LUWUpdate has just put at the head of the task's chain, out again.
void LUWUnchainHead(const char *key);
// Frees the task's handle on the recoverable file, if it has one.
void FreeRecHandle(DamTS_TSQMgtData *t);
// A symptom record of symptomMessage with the switch result rc and text (its first 99 bytes), then
// consoleMessage to the console, with key as its insert when one is given.
void fileSymptom(uint32_t symptomMessage, uint32_t consoleMessage, uint32_t msn, uint32_t rc,
                 const char *text, const char *key);
// The statistics an auxiliary delete counts (items 6, 10 and 13).
void countAuxDelete(uint32_t Result);
// The statistics an auxiliary update counts (items 5, 13, 9 and, for a write, the highest item number).
void countAuxUpdate(uint32_t Result, uint16_t Item, bool Write);
// Ships a command to system Sysid (the entry's own remote name when Entry is given).
uint32_t Ship(PincaOptions *Options, const char *Sysid, const RegTS_IEntry *Entry);

// Checkpoint and restart (a checkpoint's buffer chain, a restart's queue entries): QMV_OK or a TS code.
uint32_t AppendCkptInfo(const RegTS_IEntry *InfoPtr);
uint32_t CollectInfo(void **BufferP, uint32_t *SizeP);
// The queues of a file into the index at start; Merge, later, adds only the queues and committed items it
// lacks, to queues no unit of work is changing.
uint32_t RestoreQueueInfo(uint32_t Recoverable, bool Merge = false);
uint32_t CorrectItemCount(const char *QueueName, uint16_t Count, bool Merge = false);
// Frees the queue's private part and items; the entry goes too when made at run time or RemoveIfTemplate.
void RemoveIEntry(const char *Key, bool RemoveIfTemplate);
uint32_t RestoreRecMainQueue(const RegTS_IEntry *IEntryPtr);
// The start kind of the internal starts temporary storage asks interval control for (CAGE).
constexpr uint32_t INTERNAL_START = 2;

// The chain operations (entry held).
uint32_t MainAppend(RegTS_IEntry *e, const void *From, uint16_t Length, uint16_t *ItemNo);
uint32_t MainUpdate(RegTS_IEntry *e, uint16_t ItemNo, const void *From, uint16_t Length);
uint32_t MainReadItem(RegTS_IEntry *e, uint16_t ItemNo, void **BufferP, uint16_t BufferLength,
                      uint32_t *RecordLength);
uint32_t MainReadNext(RegTS_IEntry *e, void **BufferP, uint16_t BufferLength, uint32_t *RecordLength);
uint32_t MainDelete(RegTS_IEntry *e);
// Frees every item of the chain, last to first, and its index, and empties it: false when a free failed.
bool freeItems(DamTS_Private *p);
// Points the index at the chain's items again (after the self-check mended the chain).
void reindex(DamTS_Private *p);
// Whether the item lies in a chunk of its queue's small items, not in a block of its own.
inline bool inChunk(const DamTS_MainItem *item) {
    return std::memcmp(item->Tag, DAMTS_CHUNK_ITEM_TAG, 8) == 0;
}
// The data of an item block.
inline uint8_t *itemData(DamTS_MainItem *item) {
    return reinterpret_cast<uint8_t *>(item) + DAMTS_MAIN_ITEM_HEADER;
}

// Decides after an update whether the task waits for space and tries again (DAMTS_NO_SPACE), gives up with
// AKCS (QMV_ABEND) or ends the loop (QMV_OK).
uint32_t HandleNoSpace(const RegTS_IEntry *e, uint32_t Status, const PincaOptions *Options, uint32_t *Count);

// The handlers of a write or a rewrite: by storage type, and a held main-storage queue's step with its count.
struct UpdateHandlers {
    UpdateHandler Main, Aux, AuxRec;
    LockedUpdate Held;
    UpdateCount Count;
};
// The common body of WRITEQ TS and the internal writes and rewrites.
uint32_t LocalQueueUpdate(const UpdateHandlers &Handlers, PincaOptions *Options, const char *Queue,
                          const void *From, uint16_t Length, uint32_t StorageType, uint32_t CreateFlag,
                          int32_t CheckAuth, uint32_t ModuleId, uint16_t *ItemPtr);
extern const UpdateHandlers WriteHandlers;
extern const UpdateHandlers RewriteHandlers;
// The items of a created queue as its readers see them: the unit of work's count on the unit-of-work path,
// the committed one otherwise.
uint16_t itemCountOf(const RegTS_IEntry *e);
// Deletes the opened queue by its storage type (the use is consumed).
uint32_t deleteByType(RegDC_UseControl_t **Use);

// Grows the task buffer at *Buffer (Kind 0 record buffer, 1 SET buffer) to hold Size data bytes after its
// tag and key: 0 or QMV_ABEND (A23S).
uint32_t GrowSetBuffer(RegionAddr *Buffer, uint32_t Size, int32_t Kind, uint32_t *BufferSize,
                       uint32_t *MaxRecord);
// The rounded size of a task buffer for Need bytes.
uint32_t bufferSizeFor(uint32_t Need);
// The record image of (QueueName, Item) with Length data bytes from From, in the task's record buffer:
// 0 with *Image at its key (8 bytes into the buffer), or the buffer growth's failure.
uint32_t RecordImage(const char *QueueName, uint16_t Item, const void *From, uint16_t Length,
                     uint8_t **Image);
// Replaces the record of Image's key through the handle: a read with the write lock, then Rewrite; with
// Retry the read is made once more after the backend lost or reopened the file. The last call's result.
uint32_t ReplaceRecord(DamFS_Handle *Handle, const uint8_t *Image, uint32_t Length, bool Retry);
// The 11-byte record key of item Item of the queue of key QueueName.
void CreateKey(uint8_t *Buffer, uint32_t BufferLength, const char *QueueName, uint16_t Item);
// The mark of the task's unit of work in the recoverable file, written inside it, for one that spans
// systems with recoverable auxiliary queues (QMV_OK, or QMV_ABEND when the file refused it), and whether
// the file holds the mark of tid.
// The rebuild notes each mark it reads (IsUnitMark) and keeps them for the replays in the region area.
uint32_t WriteUnitMark(DamTS_TSQMgtData *t);
bool IsUnitMark(const uint8_t *record, uint32_t length);
void NoteUnitMark(const uint8_t *record);
void KeepUnitMarks();
bool UnitMarkFound(const Tid &tid);
// Deletes, in the task's unit of work, every mark the rebuild kept that no replay found: QMV_OK, or
// QMV_ABEND when the file refused a deletion.
uint32_t DropUnusedUnitMarks();

} // namespace damts
