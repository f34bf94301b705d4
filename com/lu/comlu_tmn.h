// The front-end programming interface's table engine: segments of fixed-size blocks in the region pool, up to
// ten tables of fixed-length records with unique sorted indexes, record locks that queue the tasks of every
// region process, and per-task data on records. A task is known by its process id; a record lock belongs to
// a process id and a thread id together. Every process that uses the tables registers once
// (ComLU_FaaTmnInitialiseManager in the listener process, ComLU_FaaTmnInitialiseTask elsewhere); its locks,
// waits and task data are given back when it exits, and those of a process that died without its exit
// handler are given back by the next process that registers or waits on one of its records.
#pragma once

#include "base/kovabase.h"
#include "com/lu/comlu_rca.h"

#include <cstdint>

struct ComLU_SegmentHeader;

// Return codes of the table engine.
enum : uint32_t {
    FAATMN_OK = 0,
    FAATMN_NO_INDEX_SEGMENT = 0xFF01,
    FAATMN_NO_INDEX_BLOCK = 0xFF02,
    FAATMN_NO_WAIT_ELEMENT = 0xFF03,
    FAATMN_NO_RECORD_BLOCK = 0xFF04,
    FAATMN_NO_RECORD_SEGMENT = 0xFF05,
    FAATMN_NO_TABLE_BLOCK = 0xFF06,
    FAATMN_NO_TASKDATA_BLOCK = 0xFF07,
    FAATMN_NO_TASKDATA_SEGMENT = 0xFF08,
    FAATMN_ALREADY_INITIALISED = 0xFF09,
    FAATMN_BLOCK_NOT_FOUND = 0xFF0C,
    FAATMN_BAD_MODE = 0xFF0D,
    FAATMN_BAD_GET_TYPE = 0xFF0E,
    FAATMN_BAD_KEY_NUMBER = 0xFF0F,
    FAATMN_BAD_RECORD_LEN = 0xFF10,
    FAATMN_RECORD_LEN_RANGE = 0xFF11,
    FAATMN_SEGMENT_NOT_FOUND = 0xFF12,
    FAATMN_BAD_KEY_FIELD = 0xFF13,
    FAATMN_BAD_FIELD_COUNT = 0xFF14,
    FAATMN_BAD_TABLE_ID = 0xFF15,
    FAATMN_BAD_TASKDATA_LEN = 0xFF16,
    FAATMN_DUPLICATE_KEY = 0xFF17,
    FAATMN_LOCK_LOST = 0xFF18,
    FAATMN_NO_FREE_SLOT = 0xFF19,
    FAATMN_NOT_FOUND = 0xFF1A,
    FAATMN_NOT_INITIALISED = 0xFF1B,
    FAATMN_END_OF_TABLE = 0xFF1C,
    FAATMN_NOT_LOCKED = 0xFF1D,
    FAATMN_ALREADY_LOCKED = 0xFF1E,
    FAATMN_RECORD_TRUNCATED = 0xFF20,
    FAATMN_TABLE_EXISTS = 0xFF21,
    FAATMN_TASKDATA_TRUNCATED = 0xFF22,
    FAATMN_RECORD_LOCKED = 0xFF23,
};

// Get modes and search types.
enum : uint32_t {
    FAATMN_MODE_COPY = 1,
    FAATMN_MODE_UPDATE = 2,
    FAATMN_GT_EQUAL = 1,
    FAATMN_GT_GREATER_EQUAL = 2,
    FAATMN_GT_GREATER = 3,
    FAATMN_GT_GENERIC = 11,
};

#define FAATMN_MAX_KEYS 32
#define FAATMN_MAX_FIELDS 24
// The largest block the allocator carves: far above any index array the region pool can hold, far below the
// sizes whose rounding and segment arithmetic would wrap in 32 bits.
#define FAATMN_MAX_BLOCK_SIZE (1u << 28)

// One key: its fields in order, each by its 1-based offset in the record and its length.
struct ComLU_KeyDefn {
    uint32_t FieldCount;
    uint32_t Offset[FAATMN_MAX_FIELDS];
    uint32_t Length[FAATMN_MAX_FIELDS];
};
KOVA_LAYOUT_SIZE(ComLU_KeyDefn, 196);

struct ComLU_KeyDefns {
    uint32_t KeyCount;
    ComLU_KeyDefn Keys[FAATMN_MAX_KEYS];
};
KOVA_LAYOUT_SIZE(ComLU_KeyDefns, 6276);

// ---- segments and blocks (the calling process's anchor) ----

// The first segment of a new chain of blocks of blockSize bytes; null when no segment can be had, the size is
// above FAATMN_MAX_BLOCK_SIZE, or the process has no anchor.
KOVA_EXPORT ComLU_SegmentHeader *ComLU_FaaTmnAllocSegment(uint32_t blockSize);
// Moves every segment of the chain to the free list: 0, FAATMN_SEGMENT_NOT_FOUND, FAATMN_NOT_INITIALISED.
KOVA_EXPORT uint32_t ComLU_FaaTmnFreeSegment(ComLU_SegmentHeader *chain);
// A block of the chain (uninitialised), the chain growing by a segment when full; null when none can be had.
KOVA_EXPORT void *ComLU_FaaTmnAllocBlock(ComLU_SegmentHeader *chain);
// Gives a block back: 0, FAATMN_BLOCK_NOT_FOUND, FAATMN_NOT_INITIALISED.
KOVA_EXPORT uint32_t ComLU_FaaTmnFreeBlock(ComLU_SegmentHeader *chain, void *block);
// The bytes of the segments in use and the blocks taken in them.
KOVA_EXPORT uint32_t ComLU_FaaTmnStorageInUse(uint32_t *bytes, uint32_t *blocks);

// ---- the anchor and tables ----

// Builds the anchor afresh in the region control area and registers the calling process in slot 0; the
// anchor, or null when no segment can be had.
KOVA_EXPORT ComLU_Tmab *ComLU_FaaTmnInitialiseManager(void);
// Registers the calling process in the first free slot of anchor (null: the region control area's); slots of
// processes that died without giving theirs up are given back first. 0, FAATMN_ALREADY_INITIALISED,
// FAATMN_NO_FREE_SLOT.
KOVA_EXPORT uint32_t ComLU_FaaTmnInitialiseTask(ComLU_Tmab *anchor);
// Creates table tableId (below 10) of records of at most recordLen bytes, task data of at most taskDataLen
// bytes per task (0: none) and the keys of keys.
KOVA_EXPORT uint32_t ComLU_FaaTmnCreateTable(uint32_t tableId, uint32_t recordLen, uint32_t taskDataLen,
                                             const ComLU_KeyDefns *keys);
// Takes the table lock for the calling thread until the matching release; every record operation of the
// thread runs inside it meanwhile.
KOVA_EXPORT uint32_t ComLU_FaaTmnRequestTable(uint32_t tableId);
KOVA_EXPORT uint32_t ComLU_FaaTmnReleaseTable(uint32_t tableId);
// The next records or task-data segment of the table after *segment (null: the first) and its size.
KOVA_EXPORT uint32_t ComLU_FaaTmnDumpTable(uint32_t tableId, ComLU_SegmentHeader **segment,
                                           uint32_t *segmentLen);

// ---- records ----

// Finds a record by key keyNumber (search type 1, 2, 3 or 11) and copies it (mode 1) or locks and copies it
// (mode 2, waiting up to timeOut ms: below 0 without limit, 0 not at all). key receives the record's key,
// *recordLen its length (in: the buffer's length).
KOVA_EXPORT uint32_t ComLU_FaaTmnGetRecord(uint32_t tableId, uint32_t keyNumber, void *key, void *record,
                                           uint32_t *recordLen, uint32_t mode, uint32_t getType,
                                           int32_t timeOut);
// Inserts a record whose key 0 is new, or replaces the one the calling thread holds locked (and hands its
// lock on).
KOVA_EXPORT uint32_t ComLU_FaaTmnPutRecord(uint32_t tableId, const void *record, uint32_t recordLen);
KOVA_EXPORT uint32_t ComLU_FaaTmnLockRecord(uint32_t tableId, uint32_t keyNumber, const void *key,
                                            int32_t timeOut);
KOVA_EXPORT uint32_t ComLU_FaaTmnUnlockRecord(uint32_t tableId, uint32_t keyNumber, const void *key);
// Deletes the record once the calling thread holds its lock; its waiters end with FAATMN_NOT_FOUND.
KOVA_EXPORT uint32_t ComLU_FaaTmnDeleteRecord(uint32_t tableId, uint32_t keyNumber, const void *key,
                                              int32_t timeOut);
// Gives back what the calling process holds in every table and its slot.
KOVA_EXPORT uint32_t ComLU_FaaTmnTerminateTask(void);
// The process-exit handler (registered at registration).
KOVA_EXPORT void ComLU_FnExitList(void);

// ---- per-task data ----

// getType 1-10: record search equal (1-6), greater or equal (7, 9) or greater (8, 10); task-id search
// equal, greater or equal or greater; the task id searched for the caller's *taskId (1-3, 7, 8) or its own.
// flag 0 filters nothing.
KOVA_EXPORT uint32_t ComLU_FaaTmnGetRecordTaskData(uint32_t tableId, uint32_t keyNumber, void *key,
                                                   uint32_t *taskId, void *data, uint32_t *dataLen,
                                                   uint32_t getType, uint32_t flag);
KOVA_EXPORT uint32_t ComLU_FaaTmnPutRecordTaskData(uint32_t tableId, uint32_t keyNumber, const void *key,
                                                   const void *data, uint32_t dataLen, uint32_t flag);
KOVA_EXPORT uint32_t ComLU_FaaTmnDeleteRecordTaskData(uint32_t tableId, uint32_t keyNumber, const void *key);
KOVA_EXPORT uint32_t ComLU_FaaTmnQueryRecordTaskDataNum(uint32_t tableId, uint32_t keyNumber, const void *key,
                                                        uint32_t *count);
