// The file-control switch, shared by file control and every backend: the table of 50 typed operations that
// a switch library's entry "kovaswld" returns, in slot order (0-43 the operation names in alphabetical
// order, then 44-49), the handle states, the file description DamFS_FileInfo and a handle's State word at
// byte 8. The table lives in the switch library; the region never frees or copies it.
#pragma once

#include "base/kovabase.h"

#include <cstddef>
#include <cstdint>

struct DamFS_Handle; // a backend's per-task handle: its tag, then State at byte 8 (DamFS_HandleHead)
struct TCA;

// Handle states (the one field of a handle that file control reads) and organisations, record formats and
// lock modes, the same in every backend.
enum : uint32_t {
    DAMFS_STATE_FREE = 0,
    DAMFS_STATE_NOTUSED = 1,
    DAMFS_STATE_READUPDATE = 2,
    DAMFS_STATE_MASSINSERT = 3,
    DAMFS_STATE_BROWSE_EQUAL = 4,
    DAMFS_STATE_BROWSE_GREATER = 5,
    DAMFS_STATE_BROWSE_LOWER = 6,
    DAMFS_STATE_BROWSE_NEXT = 7,
    DAMFS_STATE_BROWSE_NEXT_END = 8,
    DAMFS_STATE_BROWSE_PREV = 9,
    DAMFS_STATE_BROWSE_PREV_END = 10,
};
enum : int32_t { DAMFS_ACCESSORG_ESDS = 0, DAMFS_ACCESSORG_RRDS = 1, DAMFS_ACCESSORG_KSDS = 2 };
enum : int32_t { DAMFS_RECORD_FORMAT_FIXED = 12, DAMFS_RECORD_FORMAT_VARIABLE = 13 };
enum : uint32_t { DAMFS_READLOCK = 0, DAMFS_WRITELOCK = 1, DAMFS_NOLOCK = 2, DAMFS_BRACKETREADLOCK = 3 };

// The first bytes of every backend's handle: file control reads State there, whatever the backend.
struct DamFS_HandleHead {
    char Tag[8];
    uint32_t State;
};
KOVA_LAYOUT_AT(DamFS_HandleHead, State, 8);
inline uint32_t DamFS_HandleState(const DamFS_Handle *handle) {
    return reinterpret_cast<const DamFS_HandleHead *>(handle)->State;
}

// A backend's description of an open file (GetHandleByName fills it; file control keeps the copy). No
// pointers: the copy lives in region memory.
struct DamFS_FileInfo {
    int32_t BaseOrg;
    int32_t AccessOrg;
    int32_t Word8;
    int32_t RecordFormat;
    uint16_t MaxRecordLength;
    uint16_t KeyLen;
    uint16_t KeySpan; // KeyOffset + KeyLen
    uint16_t KeyFieldCount;
    uint16_t KeyOffset;
    uint16_t KeyPosition;
    uint16_t KeyFieldLength;
    uint16_t Reserved_30;
    int32_t KeyType;
    int32_t Word36;
    int32_t Word40;
    int32_t UniqueIndex;
    int32_t Word48;
    uint32_t MaxRRN;
};
KOVA_LAYOUT_SIZE(DamFS_FileInfo, 56);
KOVA_LAYOUT_AT(DamFS_FileInfo, MaxRecordLength, 16);
KOVA_LAYOUT_AT(DamFS_FileInfo, KeySpan, 20);
KOVA_LAYOUT_AT(DamFS_FileInfo, KeyOffset, 24);
KOVA_LAYOUT_AT(DamFS_FileInfo, KeyType, 32);
KOVA_LAYOUT_AT(DamFS_FileInfo, UniqueIndex, 44);
KOVA_LAYOUT_AT(DamFS_FileInfo, MaxRRN, 52);

#define DAMFS_H DamFS_Handle *
// X(name, slot, parameter list) for every operation, in slot order. Every operation returns a 32-bit
// result (0 where the backend has nothing to say), so one table type serves every backend.
#define TASLU_SWITCH_OPERATIONS(X)                                                                           \
    X(AppServExit, 0, (void))                                                                                \
    X(BatchUpdateByKey, 1, (DAMFS_H, const void *key, uint32_t keyLen, const void *record, uint32_t length)) \
    X(BatchWriteByKey, 2, (DAMFS_H, uint32_t length, const void *record))                                    \
    X(CloseMasterHandle, 3, (void *master))                                                                  \
    X(Delete, 4, (DAMFS_H))                                                                                  \
    X(DeleteByKey, 5, (DAMFS_H, uint16_t keyLen, const void *key))                                           \
    X(DeleteByRRN, 6, (DAMFS_H, uint32_t rrn))                                                               \
    X(DeleteGeneric, 7, (DAMFS_H, uint16_t keyLen, const void *key, uint16_t *count))                        \
    X(DeleteRange, 8, (DAMFS_H, uint16_t keyLen, const void *low, const void *high, uint16_t *count))        \
    X(Dump, 9, (uint32_t scope))                                                                             \
    X(DupHandle, 10, (void *master, void *ientry, DamFS_Handle **handle))                                    \
    X(EndBatch, 11, (uint32_t * position))                                                                   \
    X(EndBrowse, 12, (DAMFS_H))                                                                              \
    X(EventHandler, 13, (void *data, int32_t value))                                                         \
    X(FreeHandle, 14, (DAMFS_H))                                                                             \
    X(GetHandleByName, 15,                                                                                   \
      (const char *fileServer, const char *baseName, const char *indexName, int32_t consistency,             \
       int32_t isolation, int32_t empty, int32_t prePages, int32_t protection, int32_t errorIsolation,       \
       int32_t opForce, void *ientry, void **master, DamFS_FileInfo *info))                                  \
    X(Initialise, 16, (void))                                                                                \
    X(InitialiseFileByName, 17, (const char *fileServer, const char *fileName))                              \
    X(Introspect, 18, (uint32_t level))                                                                      \
    X(KeyCompare, 19,                                                                                        \
      (DAMFS_H, uint16_t len1, uint32_t packed1, const void *key1, uint16_t len2, uint32_t packed2,          \
       const void *key2, uint32_t *equal))                                                                   \
    X(ReadByKey, 20,                                                                                         \
      (DAMFS_H, uint16_t keyLen, const void *key, uint32_t selector, uint32_t lock, uint32_t bufferLength,   \
       void *buffer, uint32_t *length))                                                                      \
    X(ReadByRBA, 21,                                                                                         \
      (DAMFS_H, uint32_t rba, uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length))         \
    X(ReadByRRN, 22,                                                                                         \
      (DAMFS_H, uint32_t rrn, uint32_t lock, uint32_t bufferLength, void *buffer, uint32_t *length))         \
    X(ReadGeneric, 23,                                                                                       \
      (DAMFS_H, uint16_t keyLen, const void *key, uint32_t selector, uint32_t lock, uint32_t bufferLength,   \
       void *buffer, uint32_t *length))                                                                      \
    X(ReadNext, 24,                                                                                          \
      (DAMFS_H, uint32_t bufferLength, uint32_t lock, void *buffer, uint32_t *length, void *ridfld))         \
    X(ReadPrevious, 25,                                                                                      \
      (DAMFS_H, uint32_t bufferLength, uint32_t lock, void *buffer, uint32_t *length, void *ridfld))         \
    X(Rewrite, 26, (DAMFS_H, const void *record, uint32_t length))                                           \
    X(SetBrowseByKey, 27, (DAMFS_H, uint16_t keyLen, const void *key, uint32_t lock, uint32_t selector))     \
    X(SetBrowseByRBA, 28, (DAMFS_H, uint32_t lock, uint32_t rba))                                            \
    X(SetBrowseByRRN, 29, (DAMFS_H, uint32_t selector, uint32_t lock, uint32_t rrn))                         \
    X(SetBrowseFirst, 30, (DAMFS_H, uint32_t lock))                                                          \
    X(SetBrowseGeneric, 31, (DAMFS_H, uint16_t keyLen, const void *key, uint32_t lock, uint32_t selector))   \
    X(SetBrowseLast, 32, (DAMFS_H, uint32_t lock))                                                           \
    X(SetEndOfRange, 33, (DAMFS_H, const void *low, const void *high, uint16_t keyLen))                      \
    X(Shutdown, 34, (void))                                                                                  \
    X(StartBatch, 35, (void))                                                                                \
    X(TaskExit, 36, (uint32_t status))                                                                       \
    X(TaskInit, 37, (void *task))                                                                            \
    X(Unlock, 38, (DAMFS_H))                                                                                 \
    X(UnlockAtSyncpoint, 39, (DAMFS_H))                                                                      \
    X(UpdateByKey, 40, (DAMFS_H, const void *key, uint32_t keyLen, const void *record, uint32_t length))     \
    X(WriteByKey, 41, (DAMFS_H, uint32_t length, const void *record, uint32_t massInsert, uint32_t unused))  \
    X(WriteByRBA, 42, (DAMFS_H, uint32_t length, const void *record, uint32_t massInsert, uint32_t *rba))    \
    X(WriteByRRN, 43, (DAMFS_H, uint32_t length, const void *record, uint32_t massInsert, int32_t rrn))      \
    X(ReleaseMassInsert, 44, (DAMFS_H))                                                                      \
    X(SSTStart, 45, (void))                                                                                  \
    X(SSTCommit, 46, (void))                                                                                 \
    X(SSTAbort, 47, (void))                                                                                  \
    X(DumpState, 48, (void))                                                                                 \
    X(CleanUpProcess, 49, (TCA * deadServer))

struct TasLU_SwitchTable {
#define TASLU_SW_FIELD(name, slot, params) uint32_t(*name) params;
    TASLU_SWITCH_OPERATIONS(TASLU_SW_FIELD)
#undef TASLU_SW_FIELD
};
static_assert(sizeof(TasLU_SwitchTable) == 50 * sizeof(void *), "the switch table has 50 slots");
#define TASLU_SW_SLOT_CHECK(name, slot, params)                                                              \
    static_assert(offsetof(TasLU_SwitchTable, name) == (slot) * sizeof(void *), #name " lies in its slot");
TASLU_SWITCH_OPERATIONS(TASLU_SW_SLOT_CHECK)
#undef TASLU_SW_SLOT_CHECK

// SSTCommit's answers besides 0 (not committed: the syncpoint backs the unit of work out) and 1 (committed):
// the server's outcome could not be learnt, so the syncpoint goes on committing and reports the hazard.
enum : uint32_t { TASLU_SST_UNKNOWN = 2 };

// The entry of a switch library.
typedef const TasLU_SwitchTable *(*TasLU_SwitchLoader)(void);

// This process's switch table, or null before the first load.
KOVA_EXTERN_DATA const TasLU_SwitchTable *FSSwitchTable;

// Loads the switch library of the region's FileSystemType ("kovaswjorv.so", "kovaswqolm.so",
// "kovaswora.so", found as a program entity) and keeps the table its "kovaswld" returns. A missing file, a
// library or entry that cannot be loaded, or a null table ends the calling task with the abend of its kind
// (U1684/U1682, U1683/U1681, U1687/U1686); FSSwitchTable keeps its value then.
KOVA_EXPORT void TasLU_LoadFSSwitch(void);
struct xa_switch_t;
// The XA switch of the resource manager that the loaded switch library's backend keeps its recoverable files
// in ("kovaswxa"), or null: the XA service registers it with the managers of the XA definitions.
KOVA_EXPORT xa_switch_t *TasLU_FSSwitchXA(void);
