// The table manager's anchor in the region control area, the registration of the processes that use the
// tables, and the tables themselves: creation with their indexes, opening in a process, the explicit table
// lock and the iteration over a table's storage for dumps.
#include "com/lu/src/comlu_tmn_int.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <pthread.h>

namespace {

// The process's registration; a forked child has none of its parent's.
ComLU_Tmab *processAnchor = nullptr;
// Index of this process's entry in the anchor's Slots. 0 is a valid slot as well as the reset
// value, so only processAnchor tells whether the process is registered.
uint32_t processSlot = 0;
// Runs in the child after a fork. Without it the child would act under its parent's slot and task
// id, and ComLU_FaaTmnInitialiseTask would refuse to give it a slot of its own.
void forgetAnchor() {
    processAnchor = nullptr;
    processSlot = 0;
}
// The third argument is the child handler, so a forking parent keeps its registration.
const int forgetAnchorAtFork = pthread_atfork(nullptr, nullptr, forgetAnchor);

// The flag is set only when atexit accepts the handler, so a refused attempt is repeated at the
// next call. A forked child inherits both flag and handler and does not add a second one.
void registerExitHandler() {
    static bool registered = false;
    if (!registered && std::atexit(ComLU_FnExitList) == 0) registered = true;
}

ComLU_Tmab *regionAnchor() {
    return ConCO_RCAptr != nullptr ? &ConCO_RCAptr->TasFE_RCA.Tmab : nullptr;
}

// Takes back what CreateTable made of table after its descriptor block (anchor lock held).
void unmake(ComLU_Tmab *anchor, ComLU_TableDesc *table) {
    // Goes through all possible keys, not KeyCount, because CreateIndexes may have stopped half
    // way; the zeroed descriptor leaves Chain null for each index not reached.
    for (uint32_t k = 0; k < FAATMN_MAX_KEYS; ++k)
        if (table->Index[k].Chain) ComLU_faatm_free_segment(anchor, table->Index[k].Chain);
    for (ComLU_SegmentHeader *chain : {table->Records.get(), table->TaskData.get()})
        for (ComLU_SegmentHeader *s = chain; s != nullptr;) {
            // The link is read first, since the header is no longer the table's once the segment
            // is given back.
            ComLU_SegmentHeader *next = s->ChainNext;
            ComLU_faatm_free_segment(anchor, s);
            s = next;
        }
    // The descriptor goes last because the loops above read the chains from it.
    ComLU_faatm_free_block(anchor, anchor->TablesChain, table);
}

// Compares addresses only and never reads through segment, so a caller's outdated cursor can be
// tested.
bool inChain(const ComLU_SegmentHeader *chain, const ComLU_SegmentHeader *segment) {
    for (const ComLU_SegmentHeader *s = chain; s != nullptr; s = s->ChainNext)
        if (s == segment) return true;
    return false;
}

} // namespace

ComLU_Tmab *ComLU_ProcessAnchor(void) {
    (void)forgetAnchorAtFork;
    return processAnchor;
}

void ComLU_SetProcessAnchor(ComLU_Tmab *anchor, uint32_t slot) {
    processAnchor = anchor;
    processSlot = slot;
}

uint32_t ComLU_ProcessSlotIndex(void) {
    return processSlot;
}

// 0 means the process is not registered; a free slot also holds Pid 0.
uint32_t ComLU_ProcessTaskId(void) {
    return processAnchor != nullptr ? processAnchor->Slots[processSlot].Pid : 0;
}

// Sets up the whole area and takes slot 0 for the caller. It clears slots and tables without
// holding a lock, so it has to finish before other processes register. On failure it undoes its
// steps and returns null, with the process's own registration unchanged.
KOVA_EXPORT ComLU_Tmab *ComLU_FaaTmnInitialiseManager(void) {
    ComLU_Tmab *anchor = regionAnchor();
    if (anchor == nullptr) return nullptr;
    std::memset(static_cast<void *>(anchor->Slots), 0, sizeof anchor->Slots);
    for (auto &t : anchor->Tables)
        t = nullptr;
    // The segment lists must be empty before the first ComLU_faatm_alloc_segment below, which
    // works on this anchor.
    anchor->FreeList = nullptr;
    anchor->InUseList = nullptr;
    anchor->TablesChain = nullptr;
    anchor->LockWaitChain = nullptr;
    anchor->OrphanBackLink = nullptr;
    ComLU_RecursiveLockCreate(&anchor->Lock, ComLU_Tmab::LockSignature);
    ComLU_SegmentHeader *tables = ComLU_faatm_alloc_segment(anchor, sizeof(ComLU_TableDesc));
    if (tables == nullptr) {
        ComLU_RecursiveLockTerminate(&anchor->Lock);
        return nullptr;
    }
    ComLU_NameSegment(tables, "TABLES______", -1);
    anchor->TablesChain = tables;
    ComLU_SegmentHeader *waits = ComLU_faatm_alloc_segment(anchor, sizeof(ComLU_LockWait));
    if (waits == nullptr) {
        ComLU_faatm_free_segment(anchor, tables);
        anchor->TablesChain = nullptr;
        ComLU_RecursiveLockTerminate(&anchor->Lock);
        return nullptr;
    }
    ComLU_NameSegment(waits, "LOCKWAIT____", -1);
    anchor->LockWaitChain = waits;
    registerExitHandler();
    processAnchor = anchor;
    processSlot = 0;
    anchor->Slots[0].Pid = SupOS_ProcessId();
    return anchor;
}

// Registers the process in the first free slot; a null inputAnchor selects the region's own
// anchor.
KOVA_EXPORT uint32_t ComLU_FaaTmnInitialiseTask(ComLU_Tmab *inputAnchor) {
    if (processAnchor != nullptr) return FAATMN_ALREADY_INITIALISED;
    ComLU_Tmab *anchor = inputAnchor != nullptr ? inputAnchor : regionAnchor();
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    // The lock has to be set up in this process before the first acquire.
    ComLU_RecursiveLockOpen(&anchor->Lock, ComLU_Tmab::LockSignature);
    processAnchor = anchor; // the reaper works through the process's anchor
    // Reaping comes before the slot search so that slots left by ended processes can be taken
    // again.
    ComLU_ReapDeadProcesses();
    {
        ComLU_LockHold hold(&anchor->Lock);
        uint32_t slot = 0;
        // Search and claim happen under one hold of the anchor lock, otherwise two processes could
        // choose the same slot.
        while (slot < COMLU_PROCESS_SLOTS && anchor->Slots[slot].Pid != 0)
            ++slot;
        if (slot == COMLU_PROCESS_SLOTS) {
            // Undoes the early assignment, so that a later attempt is not answered with
            // FAATMN_ALREADY_INITIALISED.
            processAnchor = nullptr;
            return FAATMN_NO_FREE_SLOT;
        }
        processSlot = slot;
        anchor->Slots[slot].Pid = SupOS_ProcessId();
        // Flags of the slot's former holder must go: a leftover 1 would make OpenTableSem skip
        // setting up the table's lock in this process.
        std::memset(anchor->Slots[slot].Opened, 0, sizeof anchor->Slots[slot].Opened);
    }
    registerExitHandler();
    return FAATMN_OK;
}

// Checks the key definitions and puts the largest field end into *mrl. Offsets count from 1:
// offset 5 with length 4 ends at 8. Checking goes on after a bad key or field, so the last error
// found is the one returned. The task data length is not looked at.
uint32_t ValidateTable(uint32_t recordLen, uint32_t, const ComLU_KeyDefns *keys, uint32_t *mrl) {
    if (recordLen == 0) return FAATMN_BAD_RECORD_LEN;
    if (keys == nullptr || keys->KeyCount == 0 || keys->KeyCount > FAATMN_MAX_KEYS)
        return FAATMN_BAD_KEY_NUMBER;
    uint32_t rc = FAATMN_OK;
    *mrl = 0;
    for (uint32_t k = 0; k < keys->KeyCount; ++k) {
        const ComLU_KeyDefn &key = keys->Keys[k];
        if (key.FieldCount == 0 || key.FieldCount > FAATMN_MAX_FIELDS) {
            rc = FAATMN_BAD_FIELD_COUNT;
            continue;
        }
        for (uint32_t f = 0; f < key.FieldCount; ++f) {
            // 64-bit arithmetic keeps a large sum from wrapping: offset 4,294,967,295 with length
            // 2 ends at 4,294,967,296 and is refused, where 32 bits would give 0.
            const uint64_t offset = key.Offset[f], length = key.Length[f], end = offset + length - 1;
            if (offset == 0 || offset > recordLen || length == 0 || end > recordLen) {
                rc = FAATMN_BAD_KEY_FIELD;
                continue;
            }
            if (end > *mrl) *mrl = uint32_t(end);
        }
    }
    return rc;
}

// Builds one empty index per key. On failure the indexes made so far stay in the descriptor, and
// the caller takes them back with unmake.
uint32_t CreateIndexes(ComLU_Tmab *anchor, ComLU_TableDesc *table, const ComLU_KeyDefns *keys) {
    table->KeyCount = keys->KeyCount;
    for (uint32_t k = 0; k < keys->KeyCount; ++k) {
        ComLU_IndexDesc &index = table->Index[k];
        index.Key = keys->Keys[k];
        index.KeyLen = 0;
        for (uint32_t f = 0; f < index.Key.FieldCount; ++f)
            index.KeyLen += index.Key.Length[f];
        index.Count = 0;
        // For a 10-byte key, 10 + 4 bytes of record address make 14, rounded up to 16.
        index.EntrySize = ComLU_RoundBlockSize(index.KeyLen + uint32_t(sizeof(RegionAddr)));
        // One block filling a 65,536-byte segment; a key too long for three entries there gets a block of
        // three, so that the array always holds one entry beside the two work entries.
        uint32_t blockSize = COMLU_SEGMENT_SIZE - sizeof(ComLU_SegmentHeader) - sizeof(ComLU_BlockDesc);
        if (blockSize / index.EntrySize < 3) blockSize = 3 * index.EntrySize;
        ComLU_SegmentHeader *chain = ComLU_faatm_alloc_segment(anchor, blockSize);
        if (chain == nullptr) return FAATMN_NO_INDEX_SEGMENT;
        ComLU_NameSegment(chain, "INDEX___", int32_t(table->Id));
        // Stored before the block is requested, so that unmake finds the segment if that request
        // fails.
        index.Chain = chain;
        auto *block = static_cast<uint8_t *>(ComLU_faatm_alloc_block(anchor, chain));
        if (block == nullptr) return FAATMN_NO_INDEX_BLOCK;
        index.Work[0] = block;
        index.Work[1] = block + index.EntrySize;
        index.Array = block + 2 * index.EntrySize;
        // The two work entries are not counted. With 16-byte entries, 65,492 / 16 gives 4,093 and
        // a capacity of 4,091; a block of three entries gives 1.
        index.Capacity = blockSize / index.EntrySize - 2;
    }
    return FAATMN_OK;
}

// Arguments are checked before the anchor lock is taken; everything after that happens under it,
// until the finished table is entered in the anchor.
KOVA_EXPORT uint32_t ComLU_FaaTmnCreateTable(uint32_t tableId, uint32_t recordLen, uint32_t taskDataLen,
                                             const ComLU_KeyDefns *keys) {
    ComLU_Tmab *anchor = processAnchor;
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    if (tableId >= COMLU_TABLES) return FAATMN_BAD_TABLE_ID;
    uint32_t mrl = 0;
    if (const uint32_t rc = ValidateTable(recordLen, taskDataLen, keys, &mrl); rc != FAATMN_OK) return rc;
    ComLU_LockHold hold(&anchor->Lock);
    // Tested under the lock, so two processes creating the same id cannot both go on.
    if (anchor->Tables[tableId]) return FAATMN_TABLE_EXISTS;
    auto *table = static_cast<ComLU_TableDesc *>(ComLU_faatm_alloc_block(anchor, anchor->TablesChain));
    if (table == nullptr) return FAATMN_NO_TABLE_BLOCK;
    // unmake depends on this zeroing: it takes every non-null chain in the descriptor for one to
    // free.
    std::memset(static_cast<void *>(table), 0, sizeof *table);
    table->Id = tableId;
    table->MinRecordLen = mrl;
    table->RecordLen = recordLen;
    table->TaskDataLen = taskDataLen;
    uint32_t rc = FAATMN_OK;
    // The length is compared before the 20-byte header is added, since the 32-bit sum could wrap:
    // 4,294,967,290 + 20 gives 14.
    ComLU_SegmentHeader *records =
        recordLen > FAATMN_MAX_BLOCK_SIZE
            ? nullptr
            : ComLU_faatm_alloc_segment(anchor, uint32_t(sizeof(ComLU_RecordHeader)) + recordLen);
    if (records == nullptr) {
        rc = FAATMN_NO_RECORD_SEGMENT;
    } else {
        ComLU_NameSegment(records, "RECORDS_", int32_t(tableId));
        table->Records = records;
        // With length 0 the TaskData chain stays null, and ComLU_FaaTmnPutRecordTaskData refuses
        // every length for the table.
        if (taskDataLen > 0) {
            ComLU_SegmentHeader *taskData =
                taskDataLen > FAATMN_MAX_BLOCK_SIZE
                    ? nullptr
                    : ComLU_faatm_alloc_segment(anchor, uint32_t(sizeof(ComLU_TaskData)) + taskDataLen);
            if (taskData == nullptr)
                rc = FAATMN_NO_TASKDATA_SEGMENT;
            else {
                ComLU_NameSegment(taskData, "TASKDATA", int32_t(tableId));
                table->TaskData = taskData;
            }
        }
    }
    if (rc == FAATMN_OK) rc = CreateIndexes(anchor, table, keys);
    if (rc != FAATMN_OK) {
        // Nothing has been published yet, so the table id remains free for another attempt.
        unmake(anchor, table);
        return rc;
    }
    // Created after the last step that can fail, so unmake has no lock to end.
    ComLU_RecursiveLockCreate(&table->Lock, ComLU_TableDesc::LockSignature);
    // The creation above already set up the lock in this process, so OpenTableSem has nothing left
    // to do here.
    anchor->Slots[processSlot].Opened[tableId] = 1;
    // Published only once whole: operations read the slot without the anchor lock.
    __atomic_store_n(reinterpret_cast<uint32_t *>(&anchor->Tables[tableId]), RegionWordChecked(table),
                     __ATOMIC_RELEASE);
    return FAATMN_OK;
}

void OpenTableSem(ComLU_TableDesc *table) {
    ComLU_Tmab *anchor = processAnchor;
    // Read without the lock as a fast path. Two threads may both get past it; the second then
    // finds the mutexes already set up.
    if (anchor->Slots[processSlot].Opened[table->Id] != 0) return;
    ComLU_LockHold hold(&anchor->Lock);
    ComLU_RecursiveLockOpen(&table->Lock, ComLU_TableDesc::LockSignature);
    anchor->Slots[processSlot].Opened[table->Id] = 1;
}

// Has to succeed before ComLU_OpenTable, which uses processAnchor and indexes Tables without
// checking either.
uint32_t ComLU_CheckTableId(uint32_t tableId) {
    if (processAnchor == nullptr) return FAATMN_NOT_INITIALISED;
    return tableId < COMLU_TABLES ? FAATMN_OK : FAATMN_BAD_TABLE_ID;
}

uint32_t ComLU_OpenTable(uint32_t tableId, ComLU_TableDesc **table) {
    // The acquire load pairs with the release store in ComLU_FaaTmnCreateTable: whoever sees the
    // address also sees the completed descriptor.
    const uint32_t word = __atomic_load_n(reinterpret_cast<const uint32_t *>(&processAnchor->Tables[tableId]),
                                          __ATOMIC_ACQUIRE);
    *table = reinterpret_cast<ComLU_TableDesc *>(uintptr_t(word));
    // An id in range without a table gets the same code as an id out of range.
    if (*table == nullptr) return FAATMN_BAD_TABLE_ID;
    OpenTableSem(*table);
    return FAATMN_OK;
}

uint32_t ComLU_FindTable(uint32_t tableId, ComLU_TableDesc **table) {
    if (const uint32_t rc = ComLU_CheckTableId(tableId); rc != FAATMN_OK) return rc;
    return ComLU_OpenTable(tableId, table);
}

uint32_t ComLU_KeyedTable(uint32_t tableId, uint32_t keyNumber, ComLU_TableDesc **table) {
    if (const uint32_t rc = ComLU_CheckTableId(tableId); rc != FAATMN_OK) return rc;
    // Decides which code wins when both arguments are wrong: for a missing table, key number 40
    // gives FAATMN_BAD_KEY_NUMBER but key number 5 gives FAATMN_BAD_TABLE_ID.
    if (keyNumber >= FAATMN_MAX_KEYS) return FAATMN_BAD_KEY_NUMBER;
    if (const uint32_t rc = ComLU_OpenTable(tableId, table); rc != FAATMN_OK) return rc;
    return keyNumber < (*table)->KeyCount ? FAATMN_OK : FAATMN_BAD_KEY_NUMBER;
}

// The lock stays held after the return. It is recursive, so the same thread can go on calling
// table operations, which nest inside it.
KOVA_EXPORT uint32_t ComLU_FaaTmnRequestTable(uint32_t tableId) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_FindTable(tableId, &table); rc != FAATMN_OK) return rc;
    ComLU_RecursiveLockAcquire(&table->Lock);
    return FAATMN_OK;
}

// Gives up one level only, so each successful request needs its own release.
KOVA_EXPORT uint32_t ComLU_FaaTmnReleaseTable(uint32_t tableId) {
    ComLU_TableDesc *table = nullptr;
    if (const uint32_t rc = ComLU_FindTable(tableId, &table); rc != FAATMN_OK) return rc;
    ComLU_RecursiveLockRelease(&table->Lock);
    return FAATMN_OK;
}

// *segment is the cursor: null starts, and each call replaces it with the next segment, records
// before task data. Records R1, R2 and task data T1 come out in that order, then
// FAATMN_END_OF_TABLE with a null cursor. The lock is held per call only; a caller wanting an
// unchanging table requests it around the whole loop.
KOVA_EXPORT uint32_t ComLU_FaaTmnDumpTable(uint32_t tableId, ComLU_SegmentHeader **segment,
                                           uint32_t *segmentLen) {
    // This return leaves *segment and *segmentLen as they were; later failures set them to null
    // and 0.
    if (const uint32_t rc = ComLU_CheckTableId(tableId); rc != FAATMN_OK) return rc;
    ComLU_TableDesc *table = nullptr;
    uint32_t rc = ComLU_OpenTable(tableId, &table);
    ComLU_SegmentHeader *next = nullptr;
    if (rc == FAATMN_OK) {
        ComLU_LockHold hold(&table->Lock);
        ComLU_SegmentHeader *at = *segment;
        if (at == nullptr)
            next = table->Records;
        else if (inChain(table->Records, at))
            next = at->ChainNext ? at->ChainNext.get() : table->TaskData.get();
        else if (inChain(table->TaskData, at))
            next = at->ChainNext;
        else
            rc = FAATMN_SEGMENT_NOT_FOUND;
        if (rc == FAATMN_OK && next == nullptr) rc = FAATMN_END_OF_TABLE;
    }
    *segment = rc == FAATMN_OK ? next : nullptr;
    *segmentLen = rc == FAATMN_OK ? next->Size : 0;
    return rc;
}
