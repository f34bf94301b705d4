// Temporary storage: named queues of numbered items, in main storage (task-shared blocks chained from the
// queue's block) or in an auxiliary queue file. The region area, a queue's block, a main item and the task's
// part of the task control area are laid out here; the commands, the internal queue interface other
// components call, and the class callbacks the definition store runs.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"
#include "sup/pr/suppr_procmutex.h"

#include <cstdint>

// ---- return codes (component 23) ----
#define DAMTS_OPENED 0x0B800002u
#define DAMTS_QUEUE_NOT_FOUND 0x0BA00001u
#define DAMTS_NOT_AUTHORISED 0x0BA00002u
#define DAMTS_QUEUE_REMOTE 0x0BA00003u
#define DAMTS_IO_ERROR 0x0BA00004u
#define DAMTS_INVALID_ITEM 0x0BA00005u
#define DAMTS_NO_SPACE 0x0BA00006u
#define DAMTS_REFUSED 0x0BA00009u
#define DAMTS_LENGTH_ERROR 0x0BA0000Au
#define DAMTS_QUEUE_EXISTS 0x0BA0000Bu
#define DAMTS_FILE_UNAVAILABLE 0x0BA0000Du
#define DAMTS_RESTORE_FAILED 0x0BA0000Eu

enum : uint32_t { DAMTS_STORAGE_MAIN = 0, DAMTS_STORAGE_AUX = 1, DAMTS_STORAGE_REC_MAIN = 2 };
enum : uint32_t { DAMTS_CREATE_DONT = 0, DAMTS_CREATE_DONTCARE = 1, DAMTS_CREATE_DO = 2 };
// What the unit of work that holds a recoverable queue did to it.
enum : uint32_t {
    DAMTS_ACTION_EDELETED = 0, // existed, deleted
    DAMTS_ACTION_NDELETED = 1, // created, deleted again
    DAMTS_ACTION_NCREATED = 2, // created
    DAMTS_ACTION_EUPDATED = 3, // existed, written or rewritten
    DAMTS_ACTION_NONE = 4,
};
// Creators of queues (RecoverableFields.ModuleId).
enum : uint32_t { DAMTS_MODULE_COMMAND = 0, DAMTS_MODULE_INTERVAL = 7, DAMTS_MODULE_TERMINAL = 11 };

// The key of an item's record in an auxiliary queue file: the queue's key blank-padded to 9, the item
// number low byte first.
#define DAMTS_KEYSIZE 11
#define DAMTS_MAX_ITEMS 32767
// Task buffers: tag 8, room for a record key, then the data.
#define DAMTS_BUFFER_DATA 19

// ---- region memory ----
struct DamTS_Stat {
    uint32_t Id;
    uint32_t Title; // message id of the item's title
    uint32_t Kind;  // 1: an interval report keeps the value
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(DamTS_Stat, 16);
#define DAMTS_STAT_COUNT 18
enum : uint32_t {
    DAMTS_STAT_SHIPPED = 0,
    DAMTS_STAT_MAIN_READS = 1,
    DAMTS_STAT_MAIN_WRITES = 2,
    DAMTS_STAT_MAIN_DELETES = 3,
    DAMTS_STAT_AUX_READS = 4,
    DAMTS_STAT_AUX_WRITES = 5,
    DAMTS_STAT_AUX_DELETES = 6,
    DAMTS_STAT_ABORTS = 7,
    DAMTS_STAT_COMMITS = 8,
    DAMTS_STAT_NOSPACE = 9,
    DAMTS_STAT_QUEUES = 10,
    DAMTS_STAT_QUEUES_PEAK = 11,
    DAMTS_STAT_AUX_ITEM_PEAK = 12,
    DAMTS_STAT_FILE_ERRORS = 13,
    DAMTS_STAT_NOTAUTH = 14,
    DAMTS_STAT_CAGE_PURGED = 15,
    DAMTS_STAT_CAGE_RUNS = 16,
    DAMTS_STAT_DELETE_WAITS = 17,
};

// One auxiliary queue file: tasks wait on Cond while OpeningTask (a TCA's region address) opens it.
struct DamTS_FileBlock {
    SupPR_Cond Cond;
    uint32_t OpeningTask;
    uint32_t OpenError;
    RegionAddr MasterHandle; // null while the file is not open
};
KOVA_LAYOUT_SIZE(DamTS_FileBlock, 80);

// DamTS_RCA.Rebuilt once the start rebuilt the queues (a replayed unit of work's chain goes on top), and
// once every unit of work of the last run was taken on again before new work began (a later replay is of a
// server lost in this run: its chain goes only on the queues it has not settled).
enum : uint16_t { DAMTS_REBUILT = 1, DAMTS_REBUILT_RAN_ON = 2 };

// The region area ("QMV23RCA"), anchored in RCA.DamTS_RCA. The mutex guards the statistics and the file
// blocks; the checkpoint fields are the checkpoint's and the restart's alone.
enum : uint32_t { DAMTS_ITEM_LOCKS = 16 };
struct DamTS_RCA {
    char Tag[8];
    SupPR_Mutex Mutex; // crucial
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV2301M");
    DamTS_Stat Stats[DAMTS_STAT_COUNT];
    uint32_t NoFinalCheckpoint;
    uint32_t CageActive;
    DamTS_FileBlock RecFile;
    DamTS_FileBlock NonRecFile;
    RegionAddr CkptBufFirst;
    RegionAddr CkptBufLast;
    uint16_t CkptBufCount;
    uint16_t Rebuilt; // DAMTS_REBUILT_*: 0 until the start rebuilt the queues
    RegionAddr CkptCopy;
    uint32_t CkptCopySize;
    uint32_t CkptCollected;
    uint32_t RelationalFS; // the file server writes the non-recoverable file only inside the unit of work
    RegionAddr UnitMarks;  // the tids (two words each) of the unit marks the start's rebuild found
    uint32_t UnitMarkCount;
    // The locks of main-storage queues' items, a queue's by its entry's address: its private part's word in
    // the entry, its chain, count, read cursor and index. Process-shared mutexes, not region mutexes, so
    // that a request on a queue taken again needs no entry lock; a holder that died in a change of the items
    // is told by the private part's Changing.
    SupPR_ProcMutex ItemLocks[DAMTS_ITEM_LOCKS];
    // Raised by every delete of a queue's entry once the entry has left the store and before it is freed,
    // then the entry's item lock taken and let go: a thread that keeps an entry across requests without a
    // pin finds it there while the count is as it was, read under the entry's item lock. It starts at the
    // area's making time (nanoseconds), so an entry kept from an earlier region never matches.
    uint64_t EntryDeletes;
};
KOVA_LAYOUT_SIZE(DamTS_RCA, 568 + DAMTS_ITEM_LOCKS * 20);
KOVA_LAYOUT_AT(DamTS_RCA, EntryDeletes, 560 + DAMTS_ITEM_LOCKS * 20);
KOVA_LAYOUT_AT(DamTS_RCA, Stats, 68);
KOVA_LAYOUT_AT(DamTS_RCA, NoFinalCheckpoint, 356);
KOVA_LAYOUT_AT(DamTS_RCA, RecFile, 364);
KOVA_LAYOUT_AT(DamTS_RCA, NonRecFile, 444);
KOVA_LAYOUT_AT(DamTS_RCA, CkptBufFirst, 524);
KOVA_LAYOUT_AT(DamTS_RCA, RelationalFS, 548);

// One item of a main-storage queue ("QMV23MIS", task-shared pool): 22 bytes, the data and a spare byte.
// The queue's anchor has the same fields and one data byte.
struct DamTS_MainItem {
    char Tag[8];
    RegionPtr<DamTS_MainItem> Next;
    RegionPtr<DamTS_MainItem> Prev;
    uint32_t Length;
    uint16_t ItemNumber;
    uint8_t Data[2]; // the first of Length bytes and a spare one; the anchor's data byte and a pad
};
KOVA_LAYOUT_SIZE(DamTS_MainItem, 24);
KOVA_LAYOUT_AT(DamTS_MainItem, Length, 16);
KOVA_LAYOUT_AT(DamTS_MainItem, Data, 22);
#define DAMTS_MAIN_ITEM_HEADER 22u
// The tag of an item laid in a chunk of its queue's small items rather than in a block of its own.
#define DAMTS_CHUNK_ITEM_TAG "QMV23MII"

// A chunk of a main-storage queue's small items ("QMV23MIC", task-shared pool): one block holds many, each
// a DamTS_MainItem (tag "QMV23MII"), its data and a spare byte, laid one after another at 4-byte steps from
// the header's end. The queue's chunks chain from its private part, newest first, and go with its items.
struct DamTS_ItemChunk {
    char Tag[8];
    RegionPtr<DamTS_ItemChunk> Next; // the chunk made before this one
    uint32_t Size;                   // bytes of the chunk, header included
    uint32_t Used;                   // bytes laid out from the header's start
    uint32_t Pad;
};
KOVA_LAYOUT_SIZE(DamTS_ItemChunk, 24);

// The fields a checkpoint copies as one block: packed at 4-byte alignment.
struct DamTS_RecoverableFields {
    uint32_t RecMain;
    int32_t LastUsed[2]; // toolkit time: seconds, microseconds
    uint16_t RealItemCount;
    uint16_t ItemCount; // as the unit of work changing the queue sees it
    uint32_t ModuleId;
    uint32_t Action; // DAMTS_ACTION_*
};
KOVA_LAYOUT_SIZE(DamTS_RecoverableFields, 24);

// Temporary storage's block of a created queue ("QMV23PRV", region pool), named by its TSD entry.
struct DamTS_Private {
    char Tag[8];
    uint32_t StorageType; // DAMTS_STORAGE_*
    uint16_t NextAuxItem;
    uint16_t DeletedInUnit; // 1 once the unit of work holding the queue deleted it (its control record went)
    uint32_t LUWTid[2];
    uint32_t ItemsCounted;
    RegionAddr LUWNext; // the next use control of the unit of work's chain
    DamTS_MainItem MainItems;
    RegionPtr<DamTS_MainItem> ReadCursor; // one per queue: every reader moves it
    DamTS_RecoverableFields RecoverableFields;
    // The item of each number ("QMV23MIX", task-shared pool: the tag, then item n's address in word n - 1),
    // so that an item by number costs what the next one does; IndexSlots the numbers it has room for.
    RegionAddr ItemIndex;
    uint16_t IndexSlots;
    uint16_t Changing; // 1 while an item lock's holder changes the items: a holder died in a change when set
    RegionPtr<DamTS_ItemChunk> Chunks; // the newest chunk of small items, null when none
};
KOVA_LAYOUT_SIZE(DamTS_Private, 96);
KOVA_LAYOUT_AT(DamTS_Private, StorageType, 8);
KOVA_LAYOUT_AT(DamTS_Private, MainItems, 32);
KOVA_LAYOUT_AT(DamTS_Private, ReadCursor, 56);
KOVA_LAYOUT_AT(DamTS_Private, RecoverableFields, 60);

// The task's part of the task control area (TCA_Task.TSQMgtData). Both buffers are task-private blocks
// whose data starts DAMTS_BUFFER_DATA bytes in; they grow and live until the task ends.
struct DamTS_TSQMgtData {
    RegionAddr LUWChain;
    uint16_t LUWQCount;
    uint16_t ExitRegistered;
    RegionAddr RecordBuffer; // "QMV23SET"
    uint32_t RecordBufferSize;
    RegionAddr RecFileHandle;
    RegionAddr NonRecFileHandle;
    uint32_t NoSpaceCount; // waits of the current update for space
    RegionAddr SetBuffer;  // "QMV23RST"
    uint32_t SetBufferSize;
};
KOVA_LAYOUT_SIZE(DamTS_TSQMgtData, 36);
// The current task's part.
KOVA_EXPORT DamTS_TSQMgtData *DamTS_TaskData(void);
// The region area, or null before DamTS_Initialise.
KOVA_EXPORT DamTS_RCA *DamTS_Area(void);

// ---- commands: QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND ----
struct PincaOptions;
KOVA_EXPORT uint32_t DamTS_ECRead(PincaOptions *Options);
KOVA_EXPORT uint32_t DamTS_ECWrite(PincaOptions *Options);
KOVA_EXPORT uint32_t DamTS_ECDelete(PincaOptions *Options);

// ---- the internal queue interface: 0, a code above or QMV_ABEND ----
// Reads item Item (0: the next) of the queue Queue (8 positions, NULs count as fill) into Buffer (at most
// Length bytes): *ItemLength the item's whole length, *ItemCount the queue's items.
KOVA_EXPORT uint32_t DamTS_LocalRead(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                     void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount);
// Appends an item; *ItemPtr receives its number.
KOVA_EXPORT uint32_t DamTS_LocalWrite(const char *Queue, const void *From, uint16_t Length,
                                      uint32_t StorageType, uint32_t CreateFlag, int32_t CheckAuth,
                                      uint32_t ModuleId, uint16_t *ItemPtr);
// Replaces item ItemNo of an existing queue.
KOVA_EXPORT uint32_t DamTS_LocalRewrite(const char *Queue, const void *From, uint16_t Length,
                                        uint32_t StorageType, int32_t CheckAuth, uint16_t ItemNo);
// Deletes a whole queue.
KOVA_EXPORT uint32_t DamTS_LocalDelete(const char *Queue, int32_t CheckAuth);
// Deletes a main-storage queue at the end of an asynchronous start; *StorageTypeOut receives the queue's
// storage type (an auxiliary queue is left alone). Failures go to the service log.
KOVA_EXPORT void DamTS_AMDelete(const char *Queue, int32_t CheckAuth, uint32_t *StorageTypeOut);
// Copies a shipped reply into the task's SET buffer; *SetBufferP receives the data's address there.
KOVA_EXPORT uint32_t DamTS_SetSave(const void *Data, uint32_t Length, void **SetBufferP);

// Until a test's own queues stand in (null restores temporary storage's own).
typedef uint32_t (*DamTS_LocalReadFn)(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                      void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount);
KOVA_EXPORT void DamTS_SetLocalReadStandIn(DamTS_LocalReadFn Read);

// ---- class TSD callbacks ----
// ProcessInsert: 0 or DAMTS_REFUSED.
KOVA_EXPORT uint32_t DamTS_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0, or DAMTS_REFUSED while a queue exists for the entry (bucket mutex held).
KOVA_EXPORT uint32_t DamTS_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t DamTS_ProcessDelete(const char *Key, void *IEntry);
// Key validator of class TSD: every queue name is a valid key (0).
KOVA_EXPORT int32_t DamTS_ValidateKey(int32_t DBType, char *Key);

// ---- dump, statistics, checks ----
// Scope 0 the region's data, 1 the task's: the last dump writer's result, or 0x1A200008.
KOVA_EXPORT uint32_t DamTS_Dump(int32_t scope);
KOVA_EXPORT uint32_t DamTS_DumpRegData(const char *Key, void *IEntry);
#define DAMTS_STATS_CATEGORY 0x2CC1B000u
KOVA_EXPORT uint32_t DamTS_ProduceStats(uint32_t Category, uint32_t Format, const char *Key,
                                        uint32_t OutputType);
// Self-checks: 0, 0x5400001 (repaired) or 0x5200001 (an error found). Only level 0 checks.
KOVA_EXPORT uint32_t DamTS_Introspect(uint32_t level);
KOVA_EXPORT uint32_t DamTS_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);

// ---- region start, shutdown, units of work (called by region control and the unit-of-work manager) ----
KOVA_EXPORT void DamTS_Initialise(void);
KOVA_EXPORT void DamTS_Recover(void);
KOVA_EXPORT void DamTS_Shutdown(void);
// Temporary storage's part of a commit, before the unit of work commits: the control records of the queues
// the unit of work made go to the file server in the task's switch batch. QMV_OK, or QMV_ABEND (the
// syncpoint then backs out).
KOVA_EXPORT uint32_t DamTS_QueueSyncpoint(void);
// Moves the ended server's chain of queues with uncommitted work (tca's task) into the recovery-server
// block's TSWork and empties the task's chain.
struct TCA;
struct TasLU_RSInfo;
KOVA_EXPORT void DamTS_TransferTSQs(TCA *tca, TasLU_RSInfo *block);
// Restart: takes back the block's queue work for the recovering server's unit of work tid, and backs out the
// queue work of tid in a chain of queues (a unit of work that never reached the toolkit's log).
struct Tid;
KOVA_EXPORT void DamTS_RestoreTSQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid);
// The prepare function of the unit of work's queues: a unit of work that spans systems (a branch another
// system coordinates, or one this region coordinates with a remote participant) votes YES with its chain
// (each queue's name, definition, counts and action) as the entry of the prepared record, so that a restart
// that finds it in doubt, or decided and not finished, holds its queues again; any other abstains.
KOVA_EXPORT uint32_t DamTS_Prepare(Tid *tid, uint32_t Data, uint32_t *length, void **data);
// A recovery server's replay of such an entry (length bytes after its reprepare number), once the start
// rebuilt the queues: each queue's counts and action as the unit of work left them, its queue-name lock
// held, and the chain registered for the late commit or backout. QMV_OK, or DAMTS_RESTORE_FAILED for an
// entry that is damaged or a queue that cannot be held (said on the console).
// A unit of work decided but not finished (outcome DAMTS_REPLAY_COMMITTED or DAMTS_REPLAY_BACKED_OUT) is held
// the same way until its finish settles it for that outcome.
enum : uint32_t { DAMTS_REPLAY_IN_DOUBT = 0, DAMTS_REPLAY_COMMITTED = 1, DAMTS_REPLAY_BACKED_OUT = 2 };
KOVA_EXPORT uint32_t DamTS_Reprepare(const Tid *tid, const void *data, uint32_t length, uint32_t outcome);
// A recovery server's units of work all resolved: the queues and items that those in doubt since the
// region's start committed join the index (the rebuild at the start could not see them).
KOVA_EXPORT void DamTS_MergeCommittedQueues(void);
// The recovery log's checkpoint of temporary storage: 0 with the data (*length bytes; *freeIt 1 when the
// checkpoint frees it with StoTA_Deallocate), and its restore at restart (no data: no checkpoint was found).
KOVA_EXPORT uint32_t DamTS_Checkpoint(void **data, uint32_t *length, uint32_t type, int32_t *freeIt);
KOVA_EXPORT void DamTS_RestoreCheckpoint(const void *data, uint32_t length, uint32_t type);
// The commit and abort functions registered with the unit of work (Data: the registering task's
// DamTS_TSQMgtData as a region word); the abort also backs out a chain restored for a recovery.
KOVA_EXPORT void DamTS_Commit(Tid *tid, uint32_t Data);
KOVA_EXPORT void DamTS_Abort(Tid *tid, uint32_t Data);
// A replayed branch's chain settles at its unit of work's finish, once the backend has its records' outcome
// too: its commit and abort only note the outcome.
KOVA_EXPORT void DamTS_Finished(Tid *tid, uint32_t Data);
// The application manager's clean-up of a dead server's task: its chain of queues is backed out when its
// unit of work never reached its prepare (the backend rolled its records back with its connection);
// prepared work stays chained for the recovery server.
KOVA_EXPORT void DamTS_CleanUpDeadTask(TCA *tca);
// The task-end function the handle rule registers: frees the task's file handles, releases a file open it
// claimed, and on a normal end drops its buffers (its chain must be empty then).
KOVA_EXPORT void DamTS_TaskExit(uint32_t NormalExit);
