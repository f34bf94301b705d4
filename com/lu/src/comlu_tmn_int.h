// The table engine's own records and the operations its files share: segment headers and descriptors, the
// table and index descriptors, record headers, lock-wait elements and task-data elements, all in the region
// pool and linked by 32-bit region pointers.
#pragma once

#include "com/lu/comlu_tmn.h"
#include "sup/os/supos_sysinfo.h"
#include "sup/pr/suppr_cond.h"

#include <cstdint>

struct ComLU_BlockDesc {
    RegionPtr<ComLU_BlockDesc> Next;
    RegionAddr Block;
};
KOVA_LAYOUT_SIZE(ComLU_BlockDesc, 8);

// A segment: this header, one descriptor per block, then the blocks back to back.
struct ComLU_SegmentHeader {
    char Name[12]; // not terminated
    RegionPtr<ComLU_SegmentHeader> ChainNext;
    RegionPtr<ComLU_SegmentHeader> ListNext; // on the anchor's free or in-use list
    uint32_t Size;                           // header included
    uint32_t BlockSize;                      // as asked for, before rounding
    RegionPtr<ComLU_BlockDesc> InUse;
    RegionPtr<ComLU_BlockDesc> Free;
};
KOVA_LAYOUT_SIZE(ComLU_SegmentHeader, 36);

#define COMLU_SEGMENT_SIZE 65536u
// The interface's component number (storage owner, messages, trace).
#define COMLU_COMPONENT 109u

struct ComLU_IndexDesc {
    ComLU_KeyDefn Key;
    uint32_t KeyLen;
    uint32_t Count;
    uint32_t EntrySize; // key length and a record address, rounded up to 4
    uint32_t Capacity;
    RegionPtr<ComLU_SegmentHeader> Chain; // one segment of one block
    RegionPtr<uint8_t> Work[2];           // scratch entries at the start of the block
    RegionPtr<uint8_t> Array;             // the sorted entries, after the work entries
};
KOVA_LAYOUT_SIZE(ComLU_IndexDesc, 228);

struct ComLU_TableDesc {
    uint32_t Id;
    uint32_t KeyCount;
    ComLU_IndexDesc Index[FAATMN_MAX_KEYS];
    uint32_t MinRecordLen; // the largest end position of a key field
    uint32_t RecordLen;
    uint32_t TaskDataLen; // 0: no task data
    RegionPtr<ComLU_SegmentHeader> Records;
    RegionPtr<ComLU_SegmentHeader> TaskData;
    FEPIRecursiveLock Lock;
    SUPPR_MUTEX_SIGNATURE(Lock, "QMV1092M");
};
KOVA_LAYOUT_SIZE(ComLU_TableDesc, 7456);
KOVA_LAYOUT_AT(ComLU_TableDesc, Index, 8);
KOVA_LAYOUT_AT(ComLU_TableDesc, MinRecordLen, 7304);
KOVA_LAYOUT_AT(ComLU_TableDesc, Lock, 7324);

struct ComLU_LockWait;
struct ComLU_TaskData;

// A record block: this header, then the data.
struct ComLU_RecordHeader {
    uint32_t OwnerPid; // 0: not locked
    uint32_t OwnerTid;
    RegionPtr<ComLU_TaskData> TaskData; // ascending task ids
    uint32_t DataLen;
    RegionPtr<ComLU_LockWait> Waiters;
};
KOVA_LAYOUT_SIZE(ComLU_RecordHeader, 20);

enum : uint32_t {
    COMLU_WAIT_WAITING = 0,
    COMLU_WAIT_GRANTED = 1,
    COMLU_WAIT_DELETED = 2,
};

// A task queued for a record lock; it sleeps on its own condition and mutex.
struct ComLU_LockWait {
    RegionPtr<ComLU_LockWait> Next;
    RegionPtr<RegionPtr<ComLU_LockWait>> BackLink; // the link that points here
    uint32_t TaskId;
    uint32_t ThreadId;
    SupPR_Cond Cond;
    SupPR_Mutex Mutex; // guards Posted and State
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1093M");
    uint32_t Posted;
    uint32_t State;
};
KOVA_LAYOUT_SIZE(ComLU_LockWait, 152);
KOVA_LAYOUT_AT(ComLU_LockWait, Cond, 16);
KOVA_LAYOUT_AT(ComLU_LockWait, Mutex, 84);
KOVA_LAYOUT_AT(ComLU_LockWait, Posted, 144);

// One task's data on a record: this header, then the data.
struct ComLU_TaskData {
    uint32_t TaskId;
    RegionPtr<ComLU_TaskData> Next;
    uint32_t DataLen;
    uint32_t Flag;
};
KOVA_LAYOUT_SIZE(ComLU_TaskData, 16);

// ---- the recursive lock (comlu_lock.cpp) ----

// Clears lock and sets up both its mutexes under signature (terminating them first when set up before).
void ComLU_RecursiveLockCreate(FEPIRecursiveLock *lock, const char *signature);
// Sets up both mutexes in this process unless they are (a record another process created).
void ComLU_RecursiveLockOpen(FEPIRecursiveLock *lock, const char *signature);
void ComLU_RecursiveLockTerminate(FEPIRecursiveLock *lock);
void ComLU_RecursiveLockAcquire(FEPIRecursiveLock *lock);
void ComLU_RecursiveLockRelease(FEPIRecursiveLock *lock);
// Whether the calling thread of this process holds lock.
bool ComLU_RecursiveLockHeldByMe(const FEPIRecursiveLock *lock);
// How deep the calling thread holds lock (0: not at all).
uint32_t ComLU_RecursiveLockDepth(const FEPIRecursiveLock *lock);

// One level of a recursive lock held by a scope.
class ComLU_LockHold {
  public:
    explicit ComLU_LockHold(FEPIRecursiveLock *lock) : lock_(lock) { ComLU_RecursiveLockAcquire(lock_); }
    ~ComLU_LockHold() {
        if (held_) ComLU_RecursiveLockRelease(lock_);
    }
    ComLU_LockHold(const ComLU_LockHold &) = delete;
    ComLU_LockHold &operator=(const ComLU_LockHold &) = delete;
    void unlock() {
        held_ = false;
        ComLU_RecursiveLockRelease(lock_);
    }
    void lock() {
        ComLU_RecursiveLockAcquire(lock_);
        held_ = true;
    }

  private:
    FEPIRecursiveLock *lock_;
    bool held_ = true;
};

// ---- the process's anchor (comlu_table.cpp) ----

ComLU_Tmab *ComLU_ProcessAnchor(void);
// Ends the process's registration (its slot is given back by the caller) or, with anchor, makes one.
void ComLU_SetProcessAnchor(ComLU_Tmab *anchor, uint32_t slot);
uint32_t ComLU_ProcessSlotIndex(void);
// The task id of the calling process: the process id in its slot.
uint32_t ComLU_ProcessTaskId(void);
// The calling process's and thread's system ids.
uint32_t ComLU_ThreadId(void);

// ---- segments and blocks (comlu_segment.cpp); the caller holds the lock that guards the chain ----

uint32_t ComLU_RoundBlockSize(uint32_t blockSize);
ComLU_SegmentHeader *ComLU_faatm_alloc_segment(ComLU_Tmab *anchor, uint32_t blockSize);
uint32_t ComLU_faatm_free_segment(ComLU_Tmab *anchor, ComLU_SegmentHeader *segment);
void *ComLU_faatm_alloc_block(ComLU_Tmab *anchor, ComLU_SegmentHeader *chain);
uint32_t ComLU_faatm_free_block(ComLU_Tmab *anchor, ComLU_SegmentHeader *chain, void *block);
int32_t InSegment(const ComLU_SegmentHeader *segment, const void *block);
void RegisterSegment(ComLU_Tmab *anchor, ComLU_SegmentHeader *segment);
ComLU_SegmentHeader *FindFreeSegment(ComLU_Tmab *anchor, uint32_t *segmentSize);
// Names a chain's first segment: prefix (8 characters) and the table id in four digits, or a 12-character
// name when tableId is negative.
void ComLU_NameSegment(ComLU_SegmentHeader *segment, const char *prefix, int32_t tableId);
// Calls visit(block) for every block in use in the chain.
template <class Visit> void ComLU_ForEachBlockInUse(ComLU_SegmentHeader *chain, Visit &&visit) {
    for (ComLU_SegmentHeader *s = chain; s != nullptr; s = s->ChainNext) {
        for (ComLU_BlockDesc *d = s->InUse; d != nullptr;) {
            ComLU_BlockDesc *next = d->Next; // visit may free the block
            visit(static_cast<void *>(d->Block));
            d = next;
        }
    }
}

// ---- tables and indexes (comlu_table.cpp, comlu_index.cpp) ----

// The common checks of a table operation: an anchor and a table id below 10 (ComLU_CheckTableId), then the
// table's slot, the table opened in this process (ComLU_OpenTable); ComLU_FindTable makes both. 0 with
// *table, or the code.
uint32_t ComLU_CheckTableId(uint32_t tableId);
uint32_t ComLU_OpenTable(uint32_t tableId, ComLU_TableDesc **table);
uint32_t ComLU_FindTable(uint32_t tableId, ComLU_TableDesc **table);
// The checks of a keyed operation: those above with a key number below 32 before the table is looked up
// and below the table's key count after.
uint32_t ComLU_KeyedTable(uint32_t tableId, uint32_t keyNumber, ComLU_TableDesc **table);
uint32_t ValidateTable(uint32_t recordLen, uint32_t taskDataLen, const ComLU_KeyDefns *keys, uint32_t *mrl);
uint32_t CreateIndexes(ComLU_Tmab *anchor, ComLU_TableDesc *table, const ComLU_KeyDefns *keys);
void OpenTableSem(ComLU_TableDesc *table);
void CreateSearchKey(const ComLU_IndexDesc *index, uint8_t *key, const uint8_t *record);
uint32_t BinIndexSearch(const uint8_t *key, uint32_t keyLen, uint8_t *array, uint32_t count,
                        uint32_t entrySize, uint32_t getType, uint8_t **entry);
uint32_t SearchIndex(ComLU_TableDesc *table, uint32_t keyNumber, const uint8_t *key, uint32_t getType,
                     uint8_t **entry);
// Makes room for one more entry in every index that is full; the table is unchanged when one cannot grow.
uint32_t ComLU_GrowFullIndexes(ComLU_TableDesc *table);
uint32_t AddToIndex(uint32_t tableId, ComLU_IndexDesc *index, uint8_t *at, const uint8_t *key,
                    ComLU_RecordHeader *record);
uint32_t DeleteFromIndex(ComLU_IndexDesc *index, uint8_t *entry);
// The record block an entry points at.
ComLU_RecordHeader *ComLU_EntryRecord(const ComLU_IndexDesc *index, const uint8_t *entry);
inline uint8_t *ComLU_RecordData(ComLU_RecordHeader *record) {
    return reinterpret_cast<uint8_t *>(record + 1);
}

// ---- records (comlu_record.cpp, comlu_procend.cpp, comlu_taskdata.cpp) ----

// Takes lock-wait element w off its list, ends its condition and mutex and gives it back (table lock held; no
// live thread sleeps on it any more).
void ComLU_FreeWaiter(ComLU_Tmab *anchor, ComLU_LockWait *w);
// Ends waiter w's wait with state (granted or deleted), waking it when it sleeps.
void ComLU_PostWaiter(ComLU_LockWait *w, uint32_t state);
// Hands the record's lock to its first waiter, or frees it; table lock held.
void ComLU_HandOver(ComLU_RecordHeader *record);
// Frees the record, its task data and its entries; its waiters end with the record deleted. Table lock held.
uint32_t DeleteRecord(ComLU_TableDesc *table, ComLU_RecordHeader *record);
// Gives back the record's task-data elements of task taskId (every task's when taskId is 0); table lock held.
void ComLU_FreeTaskData(ComLU_TableDesc *table, ComLU_RecordHeader *record, uint32_t taskId);
// Gives back what process pid holds in every table it opened (the opened flags of its slot tell which).
void ReleaseResources(uint32_t pid, uint32_t slot);
// Gives back the slots and all that is held by registered processes that no longer run.
void ComLU_ReapDeadProcesses(void);
// The exit program for table changes: actions 'I', 'M', 'D'.
void ComLU_CallExit33(char action, uint32_t tableId, const void *record);
