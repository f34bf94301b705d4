// The relational file backend, built twice from one source tree: liboratable (the relational kind) and,
// with KOVA_DAMDB_QOLM, libqolmtable (the Qolm kind; its dialect sources are the *qolm.cpp files). Its blocks
// in region memory (MasterBlock per open file, ASFBlock per server and file, DamFS_Handle per task use,
// column descriptors), the constants every operation shares, the backend return codes, the chain operations
// and the SQL error mapping. Links are 32-bit region pointers; the descriptors of an ASFBlock are tokens of a
// per-process table.
#pragma once

#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_switch.h"

#include <cstdint>

struct SqlRt_Sqlca;
struct SqlRt_QolmSqlca;
struct TCA_Task;
// The process's communication area of the build's runtime face.
#ifdef KOVA_DAMDB_QOLM
using DamDB_SqlcaArea = SqlRt_QolmSqlca;
#else
using DamDB_SqlcaArea = SqlRt_Sqlca;
#endif

// Backend return codes (component 25) and what file control answers for each.
enum : uint32_t {
    DAMFS_WDUPKEY = 0x0C800001u,
    DAMFS_WENDFILE = 0x0C800005u,
    DAMFS_ENOTFND = 0x0CA00002u,
    DAMFS_ENOFILE = 0x0CA00003u,
    DAMFS_EIOERR = 0x0CA00004u,
    DAMFS_EILLOGIC = 0x0CA00005u,
    DAMFS_EINVREQ = 0x0CA00006u,
    DAMFS_EKEYLEN = 0x0CA00007u,
    DAMFS_ENOSPACE = 0x0CA00009u,
    DAMFS_EDUPREC = 0x0CA0000Au,
    DAMFS_ECONNLOST = 0x0CA0000Fu,
    DAMFS_ENOTEMPTIED = 0x0CA00010u,
    DAMFS_EDEADLOCK = 0x0CC00001u,
    DAMFS_ELENGERR = 0x0CC00003u,
    DAMFS_EINUSE = 0x0CC00004u,
};

// Statement kinds: the index of a file's SQL texts and of a server's cache slots.
enum : uint32_t {
    DAMDB_STMT_SELECT = 0,
    DAMDB_STMT_SELECTFORUPDATE = 1,
    DAMDB_STMT_SELECTGTEQ = 2,
    DAMDB_STMT_SELECTKEYS = 3,
    DAMDB_STMT_INSERT = 4,
    DAMDB_STMT_DELETEROWID = 5,
    DAMDB_STMT_DELETERANGE = 6,
    DAMDB_STMT_UPDATEROWID = 7,
    DAMDB_STMT_BROWSENEXT = 8,
    DAMDB_STMT_BROWSEPREV = 9,
    DAMDB_STMT_NULLUPDATE = 10,
    DAMDB_STMT_COUNT = 11,
};
enum : uint32_t {
    DAMDB_REQUEST_OPENFETCH = 0,
    DAMDB_REQUEST_FETCH = 1,
    DAMDB_REQUEST_EXECUTE = 2,
    DAMDB_REQUEST_BROWSE = 3,
    DAMDB_REQUEST_CLOSE = 4,
    // OPENFETCH of a cursor whose first row is all the caller reads (one key of a unique index): the
    // executor may close it within the same call, and the cursor's CLOSE then answers at once.
    DAMDB_REQUEST_OPENFETCHONE = 5,
};
enum : int32_t { DAMDB_KEYTYPE_NUMBER = 2, DAMDB_KEYTYPE_CHAR = 9, DAMDB_KEYTYPE_BINARY = 10 };

constexpr uint32_t DAMDB_COMPONENT = 82;
constexpr size_t DAMDB_ROWID_LENGTH = 18;
constexpr uint32_t DAMDB_MAX_RRN = 4000000000u;

struct DamDB_ASFBlock;

// A table's column: name and catalogue type with terminators.
#ifdef KOVA_DAMDB_QOLM
struct DamDB_Column {
    char ColumnName[19];
    char ColumnType[9]; // the catalogue's 8 characters, blank-padded: "CHAR    ", "VARCHAR ", ...
    int32_t CodePage;   // 0: binary
    int32_t SecondAttribute;
    int32_t ColumnLength; // a BLOB's long length
};
KOVA_LAYOUT_SIZE(DamDB_Column, 40);
KOVA_LAYOUT_AT(DamDB_Column, CodePage, 28);
#else
struct DamDB_Column {
    char ColumnName[31];
    char ColumnType[9]; // "CHAR", "LONG", "RAW" or "LONG RAW"
    int32_t IsCharacter;
    int32_t ColumnLength;
};
KOVA_LAYOUT_SIZE(DamDB_Column, 48);
KOVA_LAYOUT_AT(DamDB_Column, IsCharacter, 40);
#endif

struct DamDB_SqlInfo {
    RegionPtr<char> StatementText[DAMDB_STMT_COUNT]; // all in one block, StatementText[0] its start
    int32_t NumFields;
    int32_t FirstKeyField;
    int32_t NumberKeyField;
    RegionPtr<DamDB_Column> Columns;
    uint32_t LastRBA;
    SupPR_Mutex RBAMutex; // entry-sequenced tables only
    SUPPR_MUTEX_SIGNATURE(RBAMutex, "QMV8203M");
    uint32_t FailedRBA[3];
    int16_t FailedRBAIndex;
    int16_t RBAInitialised;
};
KOVA_LAYOUT_SIZE(DamDB_SqlInfo, 140);
KOVA_LAYOUT_AT(DamDB_SqlInfo, NumFields, 44);
KOVA_LAYOUT_AT(DamDB_SqlInfo, RBAMutex, 64);
KOVA_LAYOUT_AT(DamDB_SqlInfo, FailedRBA, 124);

// One per open table and index, for the whole region; the names follow the fixed part.
struct DamDB_MasterBlock {
    char Tag[8]; // "QMV82MAS"
    RegionPtr<char> Sys;
    RegionPtr<char> FileName;
    RegionPtr<char> IndexName;
    RegionPtr<DamDB_MasterBlock> NextMasterPtr;
    RegionPtr<DamDB_MasterBlock> PrevMasterPtr;
    DamFS_FileInfo FileInfo;
    DamDB_SqlInfo SqlInfo;
    uint32_t FixedLength;
    RegionPtr<DamDB_ASFBlock> FirstASFPtr;
    SupPR_Mutex MasterMutex; // the ASFBlock chain and PendingCloseCount
    SUPPR_MUTEX_SIGNATURE(MasterMutex, "QMV8202M");
    int32_t PendingCloseCount;
    uint32_t BlockLength;
    int32_t Consistency; // the open's: 0 the task's unit of work, else each statement's own
};
KOVA_LAYOUT_SIZE(DamDB_MasterBlock, 304);
KOVA_LAYOUT_AT(DamDB_MasterBlock, FileInfo, 28);
KOVA_LAYOUT_AT(DamDB_MasterBlock, SqlInfo, 84);
KOVA_LAYOUT_AT(DamDB_MasterBlock, FixedLength, 224);
KOVA_LAYOUT_AT(DamDB_MasterBlock, FirstASFPtr, 228);
KOVA_LAYOUT_AT(DamDB_MasterBlock, MasterMutex, 232);
KOVA_LAYOUT_AT(DamDB_MasterBlock, PendingCloseCount, 292);

// One per use of a file by a task; the key area runs on to the end of the block. The first of a server
// is embedded in its ASFBlock. CurrentKey is not aligned: copy it with memcpy.
struct DamFS_Handle {
    char Tag[8]; // "QMV82HB"
    uint32_t State;
    RegionPtr<DamDB_ASFBlock> ASFPtr;
    RegionPtr<DamFS_Handle> NextHandlePtr;
    RegionAddr RecordBuffer;
    uint16_t RecordBufferLength;
    uint16_t Reserved_26;
    uint32_t BrowseDirection; // 0 none, 1 forward, 2 backward
    int32_t NextBrowseSlot;
    int32_t PrevBrowseSlot;
    RegionAddr RABuffer;
    RegionAddr RAVarBuffer;
    uint32_t RAFixedLength;
    uint32_t RAVarBufferLength;
    uint32_t BrowseEndCode;
    uint32_t RALength;
    char SavedRowid[DAMDB_ROWID_LENGTH];
    // CurrentKey follows at byte 82.
};
constexpr size_t DAMDB_HANDLE_FIXED = 82;
// An embedded handle's state while a close runs or after it: free, but not to be taken.
constexpr uint32_t DAMDB_STATE_CLOSING = 0xC105EDu;
static_assert(offsetof(DamFS_Handle, State) == offsetof(DamFS_HandleHead, State), "file control reads State");
KOVA_LAYOUT_AT(DamFS_Handle, SavedRowid, 64);
static_assert(offsetof(DamFS_Handle, SavedRowid) + DAMDB_ROWID_LENGTH == DAMDB_HANDLE_FIXED);
inline uint8_t *DamDB_CurrentKey(DamFS_Handle *h) {
    return reinterpret_cast<uint8_t *>(h) + DAMDB_HANDLE_FIXED;
}

// One per server and file; the embedded handle's key area ends the block.
struct DamDB_ASFBlock {
    char Tag[8]; // "QMV82ASF"
    int32_t ServerId;
    RegionPtr<DamDB_MasterBlock> MasterPtr;
    RegionPtr<DamDB_ASFBlock> NextASFPtr;
    RegionPtr<DamDB_ASFBlock> NextTaskASFPtr;
    int32_t OnTaskList;
    int32_t CloseEventPosted; // DAMDB_SENT_*, 0 while the block is its server's in use
    int32_t StatementSlot[DAMDB_STMT_COUNT];
    int32_t ReadUpdateStatement;
    RegionAddr StatementCache;
    // Tokens of this server's process-local descriptors, in the order of the close event's data.
    uint32_t SelectSqlda, KeySelectSqlda, EqualBindSqlda, InsertBindSqlda, UpdateBindSqlda, RangeBindSqlda,
        RowidBindSqlda;
    uint32_t RangeHighValues, RangeLowValues; // fill kinds, resolved in the binding process
    // FirstHandle (the embedded DamFS_Handle) follows at byte 120.
};
constexpr size_t DAMDB_ASF_FIXED = 120;
// A block a close sent to its server: still on its file's chain, counted in PendingCloseCount, until that
// server's handler, end or clean-up takes it off; or off every chain (sent at the region's shutdown).
constexpr int32_t DAMDB_SENT_ON_CHAIN = 1;
constexpr int32_t DAMDB_SENT_OFF_CHAIN = 2;
KOVA_LAYOUT_SIZE(DamDB_ASFBlock, DAMDB_ASF_FIXED);
KOVA_LAYOUT_AT(DamDB_ASFBlock, StatementSlot, 32);
KOVA_LAYOUT_AT(DamDB_ASFBlock, StatementCache, 80);
KOVA_LAYOUT_AT(DamDB_ASFBlock, SelectSqlda, 84);
KOVA_LAYOUT_AT(DamDB_ASFBlock, RangeHighValues, 112);
inline DamFS_Handle *DamDB_FirstHandle(DamDB_ASFBlock *a) {
    return reinterpret_cast<DamFS_Handle *>(reinterpret_cast<char *>(a) + DAMDB_ASF_FIXED);
}

// The backend's section of the region control area.
struct DamDB_Anchor {
    RegionPtr<DamDB_MasterBlock> MasterChainHead;
    SupPR_Mutex MasterChainMutex; // crucial
    SUPPR_MUTEX_SIGNATURE(MasterChainMutex, "QMV8201M");
};
KOVA_LAYOUT_SIZE(DamDB_Anchor, 64);

// ---- chains (12.101): the callers hold the lock the chain needs ----
// Links ASFBlock into MasterBlock's chain in descending ServerId order; a second block of one server halts
// the region (U5701). Caller holds MasterMutex.
KOVA_EXPORT void DamDB_LinkASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock *asf);
// Takes the first block of ServerId (0: the first block) out of the chain: 1 and the block, else 0 and null.
KOVA_EXPORT int32_t DamDB_UnlinkASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock **out, int32_t serverId);
// The calling server's block: 1 and the block, else 0 and null.
KOVA_EXPORT int32_t DamDB_FindASFBlock(DamDB_MasterBlock *master, DamDB_ASFBlock **out);
// 1 when any handle of any ASFBlock of the file is not FREE.
KOVA_EXPORT int32_t DamDB_AnyActiveASFBlock(DamDB_MasterBlock *master);
// Copies source with its terminator to destination; next gets the byte after it. Returns destination.
KOVA_EXPORT char *DamDB_MyStrCpy(char *destination, const char *source, char **next);

// ---- SQL error mapping (12.103) ----
// The process's SQLCA, which every statement of the backend names.
KOVA_EXTERN_DATA DamDB_SqlcaArea DamDB_Sqlca;
KOVA_EXTERN_DATA const char SupER_ServiceLevel82[];
// The backend code of the SQLCA's SQLCODE: 0, DAMFS_EDUPREC (-1), DAMFS_WENDFILE (1403), DAMFS_EDEADLOCK for
// the codes of a branch the data store has rolled back, DAMFS_EILLOGIC for every other; for the last two
// and a task, EIBRCODE bytes 1-4 and EIBRESP2 get the SQLCODE and a symptom record is written. messageText
// (1,024 bytes) gets the message without one trailing newline.
KOVA_EXPORT uint32_t DamDB_InternalMapErrors(const DamDB_SqlcaArea *sqlca, TCA_Task *task,
                                             const char *function, int32_t line,
                                             const DamDB_MasterBlock *master, char *messageText);
// Reports a statement that just failed (message 0x1481F4B1 to CSMT unless KOVA_NOQOLMERRS is set) and maps
// its error with the current task.
KOVA_EXPORT uint32_t DamDB_ImmediateSQLError(const DamDB_MasterBlock *master, const char *sqlString);
// Logs messageId to CSMT with the key in hexadecimal (at most 271 bytes shown, then "...").
KOVA_EXPORT void DamDB_LogKeyMessage(uint32_t messageId, const char *sys, const char *fileName,
                                     const char *indexName, const uint8_t *key, uint32_t keyLength,
                                     const DamDB_SqlcaArea *sqlca);

// ---- the statement cache (12.108): one per process, in region storage ----
constexpr int32_t DAMDB_CACHE_SLOTS = 25;
struct DamDB_CacheSlot {
    int32_t NextSlot; // towards the tail (most recently used); -1 at the tail and out of the list
    int32_t PrevSlot; // towards the head; -1 at the head and out of the list
    RegionPtr<DamDB_ASFBlock> OwnerASF;
    RegionPtr<DamFS_Handle> BrowseHandle; // kinds 8 and 9: the browsing handle
    int32_t StatementType;                // -1 none
};
struct DamDB_StatementCache {
    DamDB_CacheSlot Slot[DAMDB_CACHE_SLOTS];
    int32_t FreeListHead; // least recently used
    int32_t FreeListTail;
    // Bit s: slot s was emptied by a close in another process and waits to be put at the head of the list,
    // which only the owning process writes.
    uint32_t ClosedSlots;
    // "QMV8204M": the slots' owners and ClosedSlots, which a close in another process changes, and the
    // owner's changes of the list while ClosedSlots is not 0.
    SupPR_Mutex CacheMutex;
    SUPPR_MUTEX_SIGNATURE(CacheMutex, "QMV8204M");
};
KOVA_LAYOUT_SIZE(DamDB_StatementCache, 572);
KOVA_LAYOUT_AT(DamDB_StatementCache, FreeListHead, 500);

// ---- table inspection (12.104) ----
// Fills FileInfo, SqlInfo's counts and Columns, and FixedLength of master from the dictionary. Returns 0,
// DAMFS_ENOFILE (not in the dictionary, or a name the identifier rule refuses), DAMFS_EIOERR (a layout
// the backend cannot use), a mapped code, or QMV_ABEND (A82M). Leaves nothing allocated on failure.
KOVA_EXPORT uint32_t DamDB_GetMasterInfo(const char *tableName, DamDB_MasterBlock *master,
                                         const char *indexName);
// 1 when name is 1-30 letters, digits, '_', '$' or '#': the only names put into a statement text.
KOVA_EXPORT int32_t DamDB_ValidName(const char *name);

// ---- statement texts (12.105) ----
KOVA_EXTERN_DATA int32_t already_initialised;
KOVA_EXTERN_DATA int32_t RowsToOptimize;
KOVA_EXPORT uint32_t DamDB_SQLInit(void);
// The Qolm kind: makes the region's database (DefaultFileServer) the task's connection. 0, or
// DAMFS_ECONNLOST when the runtime refuses it.
KOVA_EXPORT uint32_t DamDB_SetTaskConnection(void);
KOVA_EXPORT uint32_t DamDB_InitCodesetValues(uint8_t *high, uint8_t *low);
// The list builders: each writes its list into *list, or into a region block it allocates and stores
// through list when the worst case exceeds length (the caller frees such a block).
KOVA_EXPORT uint32_t DamDB_SetSelectList(const char *indexName, DamDB_MasterBlock *master, char **list,
                                         uint32_t length);
KOVA_EXPORT uint32_t DamDB_SetGteqList(const char *indexName, char **list, uint32_t length,
                                       DamDB_MasterBlock *master);
KOVA_EXPORT uint32_t DamDB_SetOrderList(char **order, char **descending, uint32_t orderLength,
                                        uint32_t descendingLength, DamDB_MasterBlock *master);
KOVA_EXPORT uint32_t DamDB_SetUpdateAndInsertLists(const char *tableName, char **update, char **insert,
                                                   char **columns, uint32_t updateLength,
                                                   uint32_t insertLength, uint32_t columnLength,
                                                   DamDB_MasterBlock *master);
// Builds the eleven texts of master in one region block (StatementText[0]). 0, or the failing step's code.
KOVA_EXPORT uint32_t DamDB_SQLOpenMaster(DamDB_MasterBlock *master, const char *fileName,
                                         const char *indexName);

// ---- descriptors (12.106): process-local, named in the ASFBlock by tokens ----
KOVA_EXPORT uint32_t DamDB_SQLOpenASF(DamDB_ASFBlock *asf, const char *tableName, const char *indexName,
                                      DamDB_MasterBlock *master);
KOVA_EXPORT uint32_t DamDB_InitBindSqlda(uint32_t *sqldaToken, int32_t statement, int32_t bindType,
                                         DamDB_MasterBlock *master, DamDB_ASFBlock *asf);
KOVA_EXPORT uint32_t DamDB_InitSelectSqlda(uint32_t *sqldaToken, const char *statement, int32_t bindType,
                                           DamDB_MasterBlock *master);
KOVA_EXPORT void DamDB_TraceSQLDA(uint32_t sqldaToken);
KOVA_EXPORT void DamDB_DumpSelectList(uint32_t sqldaToken);

// ---- record and column mapping (12.107); descriptors by token ----
// Binds key (keyLength bytes) to the equal descriptor. A key of another length than KeyLen binds nothing
// and answers DAMFS_EKEYLEN: the statement must not run.
KOVA_EXPORT uint32_t DamDB_SetBindVarSelEq(DamFS_Handle *handle, const void *key, uint32_t keyLength);
KOVA_EXPORT void DamDB_SetBindVarSelGteq(DamFS_Handle *handle, const void *key, uint32_t keyLength,
                                         uint32_t selector);
KOVA_EXPORT void DamDB_SetBindVarSelLteq(DamFS_Handle *handle, const void *key, uint32_t endOfRange);
KOVA_EXPORT void DamDB_SetBindVarSelRange(DamFS_Handle *handle, const void *first, const void *last,
                                          uint32_t firstKeyLen, uint32_t lastLength);
// varLen longer than the long-value area answers DAMFS_ELENGERR and binds nothing.
KOVA_EXPORT uint32_t DamDB_SetBindVarInsert(uint32_t insertSqlda, const void *record, DamFS_Handle *handle,
                                            uint32_t varLen, const void *number);
KOVA_EXPORT uint32_t DamDB_SetBindVarUpdate(uint32_t updateSqlda, const void *record, DamFS_Handle *handle,
                                            uint32_t varLen);
KOVA_EXPORT uint32_t DamDB_SetSelectListData(uint32_t selectSqlda, void *buffer, uint32_t bufferLength,
                                             DamFS_Handle *handle);
KOVA_EXPORT void DamDB_SetSelectListKeyData(DamFS_Handle *handle, uint32_t keySelectSqlda);
KOVA_EXPORT void DamDB_SetSelectListKeyonly(DamFS_Handle *handle, uint32_t selectSqlda);
KOVA_EXPORT uint32_t DamDB_SetSelectListRA(DamFS_Handle *handle, uint32_t selectSqlda);
KOVA_EXPORT void DamDB_ProcessFetchedData(uint32_t selectSqlda, void *buffer, uint32_t bufferLength,
                                          uint32_t *recordLength, DamFS_Handle *handle);
KOVA_EXPORT uint32_t DamDB_ProcessFetchedRA(DamFS_Handle *handle, uint32_t selectSqlda);
KOVA_EXPORT uint32_t DamDB_SpanBuffer(DamFS_Handle *handle, uint32_t bufferLength);

// ---- cache operations (12.108) ----
KOVA_EXPORT int32_t DamDB_SearchCache(DamFS_Handle *handle, int32_t statementType, int32_t requestType);
KOVA_EXPORT int32_t DamDB_FindOldestCacheSlot(DamFS_Handle *handle, int32_t statementType);
KOVA_EXPORT void DamDB_AddToFreeList(DamFS_Handle *handle, int32_t statementType);
KOVA_EXPORT void DamDB_AddBrowseToFreeList(DamFS_Handle *handle, int32_t statementType);
KOVA_EXPORT uint32_t DamDB_SQLCloseASF(DamDB_ASFBlock *asf);
KOVA_EXPORT uint32_t DamDB_SQLCloseMaster(DamDB_MasterBlock *master);
KOVA_EXPORT uint32_t DamDB_ResetCache(void);
KOVA_EXPORT void DamDB_BuildCurrentOfString(DamFS_Handle *handle, char *currentOfSQLString);
KOVA_EXPORT uint16_t DamDB_GetNumberRowsProcessed(void);

// ---- the executor (12.109) ----
// Runs request (DAMDB_REQUEST_*) of statement kind statementType for handle with the descriptors (tokens,
// 0 for none). Returns 0, DAMFS_WENDFILE, a mapped code, or QMV_ABEND (A82C: no cache slot).
KOVA_EXPORT uint32_t DamDB_ExecuteSQL(DamFS_Handle *handle, int32_t statementType, int32_t requestType,
                                      uint32_t bind, uint32_t sel);
KOVA_EXPORT uint32_t DamDB_CleanReadUpdate(DamFS_Handle *handle);
KOVA_EXPORT uint32_t DamDB_CleanBrowse(DamFS_Handle *handle, int32_t statementType);

// ---- relative byte addresses (12.110) ----
KOVA_EXPORT uint32_t DamDB_InitialiseRBA(DamDB_MasterBlock *master);
KOVA_EXPORT void DamDB_GetNextRBA(DamFS_Handle *handle, uint32_t *rba);
KOVA_EXPORT uint32_t DamDB_RefreshRBA(DamFS_Handle *handle, int32_t checkRBADup, uint32_t failedRBA);
KOVA_EXPORT uint32_t DamDB_DuplicateRBACheck(DamFS_Handle *handle, uint32_t failedRBA);
KOVA_EXPORT uint32_t DamDB_GetMaxRBA(DamDB_MasterBlock *master);

// ---- direct reads (12.113) ----
KOVA_EXPORT uint32_t DamDB_ReadBaseAndKeySelect(DamFS_Handle *handle, uint16_t keyLen, const void *key,
                                                uint32_t selector, uint32_t bufferLength, void *buffer,
                                                uint32_t *length);
KOVA_EXPORT uint32_t DamDB_ReadByBaseSelect(DamFS_Handle *handle, uint16_t keyLen, const void *key,
                                            uint32_t selector, uint32_t lock, uint32_t bufferLength,
                                            void *buffer, uint32_t *length);

// ---- browse reads (12.115): the direction's fetch, the change of direction, delivering a row ----
// Each takes the handle, the key out (null: none wanted), the buffer length, the buffer and the length out.
KOVA_EXPORT uint32_t DamDB_FetchNext(DamFS_Handle *handle, void *key, uint32_t bufferLength, void *buffer,
                                     uint32_t *length);
KOVA_EXPORT uint32_t DamDB_FetchPrevious(DamFS_Handle *handle, void *key, uint32_t bufferLength, void *buffer,
                                         uint32_t *length);
KOVA_EXPORT uint32_t DamDB_PrevToNext(DamFS_Handle *handle, void *key, uint32_t bufferLength, void *buffer,
                                      uint32_t *length);
KOVA_EXPORT uint32_t DamDB_NextToPrev(DamFS_Handle *handle, void *key, uint32_t bufferLength, void *buffer,
                                      uint32_t *length);
// The row held in the read-ahead area: 0 or DAMFS_ELENGERR.
KOVA_EXPORT uint32_t DamDB_CopyRAData(DamFS_Handle *handle, void *key, uint32_t bufferLength, void *buffer,
                                      uint32_t *length);
// The key of a row fetched into buffer (or the spanning buffer) to CurrentKey and, when not null, key.
KOVA_EXPORT void DamDB_CopyKeyData(DamFS_Handle *handle, void *key, uint32_t bufferLength,
                                   const void *buffer);

// The backend's anchor in the region control area.
DamDB_Anchor *DamDB_TheAnchor();

// Clears the batch words of the task that tca runs (at task end, and for a dead process's TCA).
KOVA_EXPORT void DamDB_FreeBatchChain(TCA *tca);

// ---- the switch operations ----
#define DAMDB_DECLARE_OPERATION(name, slot, params) KOVA_EXPORT uint32_t DamDB_##name params;
TASLU_SWITCH_OPERATIONS(DAMDB_DECLARE_OPERATION)
#undef DAMDB_DECLARE_OPERATION
