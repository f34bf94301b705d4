// The system programming interface's shared services inside the module: the SPI lock, the accessors of the
// six tables' records, the checks of the commands' options, name handling and the interface's event
// records. Names are 8 bytes (transaction ids and queue names 4), blank-padded, compared as bytes. The
// accessors answer 0 or the interface's reason (EIBRESP2): 16 a store failed, 115 no pool, 116 no target,
// 117 no node, 118 no connection, 240 no conversation or start information.
#pragma once

#include "base/kovabase.h"
#include "com/lu/comlu_fepi.h"

#include <cstdint>
#include <string>
#include <vector>

struct TCA;
struct PincaOptions;

inline constexpr uint32_t FEPI_RC_STORE_FAILED = 16, FEPI_RC_NO_POOL = 115, FEPI_RC_NO_TARGET = 116,
                          FEPI_RC_NO_NODE = 117, FEPI_RC_NO_CONNECTION = 118, FEPI_RC_NO_CONVERSATION = 240,
                          FEPI_RC_NOT_INSTALLED = 11, FEPI_RC_SHUTTING_DOWN = 12, FEPI_RC_CANCELLED = 18,
                          FEPI_RC_OUT_OF_SERVICE = 36, FEPI_RC_TIMED_OUT = 213;
// Conversation states (a connection's ConvStatus) the application conversations move through.
inline constexpr int32_t FEPI_CONV_APPLICATION = 559, FEPI_CONV_PASSED = 565, FEPI_CONV_END_SESSION = 86;

// Connection keys: 0 TargetName + NodeName, 1 PoolName + TargetName + NodeName, 2 Convid + TargetName +
// NodeName, 3 NodeName + TargetName.
inline constexpr uint32_t FEPI_CONN_KEY_TARGET_NODE = 0, FEPI_CONN_KEY_POOL = 1, FEPI_CONN_KEY_CONVID = 2,
                          FEPI_CONN_KEY_NODE_TARGET = 3;

// ---- the SPI lock (recursive for its holder; another thread's release does nothing) ----
void ComLU_FEPISpiRequestMutex(TCA *tca);
void ComLU_FEPISpiReleaseMutex(TCA *tca);
// Holds the SPI lock for a scope.
class ComLU_SpiHold {
  public:
    explicit ComLU_SpiHold(TCA *tca) : tca_(tca) { ComLU_FEPISpiRequestMutex(tca_); }
    ~ComLU_SpiHold() { ComLU_FEPISpiReleaseMutex(tca_); }
    ComLU_SpiHold(const ComLU_SpiHold &) = delete;
    ComLU_SpiHold &operator=(const ComLU_SpiHold &) = delete;

  private:
    TCA *tca_;
};

// ---- locked accessors ----
uint32_t ComLU_FEPISpiGetFirstPool(TCA *tca, FEPIPool *pool);
uint32_t ComLU_FEPISpiGetNextPool(TCA *tca, FEPIPool *pool);
// target: a name, or eight zero bytes for any target of the pool.
uint32_t ComLU_FEPISpiGetFirstPoolConn(TCA *tca, const char *pool, const char *target, FEPIConnection *conn);
uint32_t ComLU_FEPISpiGetNextPoolConn(TCA *tca, FEPIConnection *conn, const char *target);
uint32_t ComLU_FEPISpiGetPool(TCA *tca, const char *pool, FEPIPool *out);
uint32_t ComLU_FEPISpiGetTarget(TCA *tca, const char *target, FEPITarget *out);
uint32_t ComLU_FEPISpiGetConnForConvid(TCA *tca, const char *convid, FEPIConnection *out);
uint32_t ComLU_FEPISpiGetConnForNodeApplid(TCA *tca, const char *node, const char *appl, FEPIConnection *out);
uint32_t ComLU_FEPISpiAcquireConn(TCA *tca, const FEPIConnection *conn);
uint32_t ComLU_FEPISpiReleaseConn(TCA *tca, const FEPIConnection *conn);
uint32_t ComLU_FEPISpiBounceConn(TCA *tca, const FEPIConnection *conn);
uint32_t ComLU_FEPISpiSetConnServStatus(TCA *tca, FEPIConnection *conn, int32_t servStatus);
uint32_t ComLU_FEPISpiSetConnConvStatus(TCA *tca, FEPIConnection *conn, int32_t convStatus);
uint32_t ComLU_FEPISpiSetConvid(TCA *tca, const char *node, const char *target, const char *convid);
uint32_t ComLU_FEPISpiSetConnTaskId(TCA *tca, FEPIConnection *conn, int32_t taskId);
uint32_t ComLU_FEPISpiSetConnApiData(TCA *tca, FEPIConnection *conn, const char *requestId);
uint32_t ComLU_FEPISpiSetStartInfo(TCA *tca, const FEPIStartInfo *info);
// convid null: by the request id.
uint32_t ComLU_FEPISpiGetStartInfo(TCA *tca, const char *convid, const char *requestId, FEPIStartInfo *out);
uint32_t ComLU_FEPISpiRemoveStartInfo(TCA *tca, const char *convid, const char *requestId,
                                      FEPIStartInfo *out);
int32_t ComLU_FEPISpiPoolInService(TCA *tca, const char *pool);
int32_t ComLU_FEPISpiNodeInService(TCA *tca, const char *node);
int32_t ComLU_FEPISpiTargetInService(TCA *tca, const char *target);

// Puts back a record the caller holds locked: 0, or 16 after QMV109005 to the console with callSite.
uint32_t ComLU_PutBack(uint32_t table, const void *record, uint32_t recordLen, int callSite);

// ---- lookups for a holder of the SPI lock ----
uint32_t ComLU_ReturnConn(FEPIConnection *out, const char *node, const char *target); // the engine's code
int32_t ComLU_ConnExists(const char *node, const char *target);
int32_t ComLU_NodeExists(const char *node);
int32_t ComLU_TargetExists(const char *target);
int32_t ComLU_PoolExists(const char *pool);
int32_t ComLU_PoolInService(const char *pool);
int32_t ComLU_NodeInService(const char *node);
int32_t ComLU_TargetInService(const char *target);
int32_t ComLU_NodeInstalled(const char *node);
uint32_t ComLU_GetConnForNodeApplid(const char *node, const char *appl, FEPIConnection *out);
// A copy of the record of table tableId whose key 0 equals key: the engine's code.
uint32_t ComLU_GetByKey0(uint32_t tableId, const char *key, uint32_t keyLen, void *record,
                         uint32_t recordLen);

// ---- the commands' frame ----
bool ComLU_Has(const PincaOptions *o, uint32_t bit);
// A name without the bytes past its eighth.
std::string ComLU_Name8(const char *name);
// A command's list of 8-byte names.
struct ComLU_Names {
    const char *First = nullptr;
    int32_t Count = 0;
};
// A list option's names: eight blanks each when the program gave no list.
const char *ComLU_ListOrBlanks(const void *list);
// The count option checked (always, or when present) and the list taken: false when the command stops.
bool ComLU_TakeNames(TCA *tca, PincaOptions *o, uint32_t numBit, int32_t num, bool numAlways, void *list,
                     void (*check)(TCA *, int32_t, int32_t *), ComLU_Names *out);
// ACQSTATUS and SERVSTATUS when present (bit -1: the command has none), while no condition is set.
void ComLU_TakeStatus(TCA *tca, PincaOptions *o, int32_t acqBit, int32_t servBit, int32_t *acq,
                      int32_t *serv);
// A list item's reason into the EIB; after the items, 119 when one of several failed.
void ComLU_NoteItem(uint32_t rc);
void ComLU_NoteItems(int32_t count);
// A pool command's NODELIST and TARGETLIST with their counts (checked when given): false when it stops.
bool ComLU_TakeMembers(TCA *tca, PincaOptions *o, uint32_t nodeNumBit, uint32_t targetNumBit,
                       ComLU_Names *nodes, ComLU_Names *targets);
// Adds the targets, then the nodes, to the pool with their connections; each item's reason noted.
void ComLU_AddMembers(TCA *tca, const char *pool, const ComLU_Names &targets, const ComLU_Names &nodes,
                      int32_t acq, int32_t serv);
void ComLU_RemoveTargetFromPools(TCA *tca, const char *target);
// A discard's outcome on CSZL: failed (with an event record 513 naming pool, target or node), deleted, or
// pending when it was not pending before; a repeated pending discard logs nothing.
// Copies of the connections whose key keyNumber starts with the 8-byte name, in key order: for walks that
// change or delete them.
std::vector<FEPIConnection> ComLU_ConnectionsBy(uint32_t keyNumber, const char *name);
struct ComLU_DiscardMsgs {
    uint32_t Deleted, Pending, Failed;
};
void ComLU_LogDiscard(TCA *tca, const ComLU_DiscardMsgs &msgs, uint32_t rc, bool deleted, bool wasPending,
                      const char *name, const char *pool, const char *target, const char *node);

// ---- option checks: INVREQ with the reason in the task's EIB, or *out set (1 given: left alone) ----
void ComLU_CheckAcqStatus(TCA *tca, int32_t value, int32_t *out);
void ComLU_CheckServStatus(TCA *tca, int32_t value, int32_t *out);
void ComLU_CheckNodeNum(TCA *tca, int32_t value, int32_t *out);
void ComLU_CheckTargetNum(TCA *tca, int32_t value, int32_t *out);
void ComLU_CheckPoolNum(TCA *tca, int32_t value, int32_t *out);
// 1 when the command may go on; else 0 with INVREQ 11 (not installed) or 12 (shutting down) set.
int32_t ComLU_FEPIInstalled(TCA *tca, const PincaOptions *options);
// 1 while the region shuts down (immediate or normal), else 0.
int32_t ComLU_KOVAShuttingDown(void);
// The issuing task's EIB's condition words.
void ComLU_SetResp(uint32_t resp, uint32_t resp2);
uint32_t ComLU_Resp(void);
// QMV_CONDITION when the EIB holds a condition, else QMV_OK.
uint32_t ComLU_CommandResult(void);

// ---- names ----
// Blank-pads a zero-terminated string to size - 1 characters and ends it with a zero byte; a string of
// size - 1 characters or more stays as it is.
void ComLU_PadString(char *string, uint32_t size);
int32_t ComLU_ValidName(const char *name8);
int32_t ComLU_ValidNameB(const char *name8); // eight blanks are valid too
int32_t ComLU_ValidTransidB(const char *name4);
int32_t ComLU_ValidTDQB(const char *name4);

// ---- event records ----
// Writes the 72-byte event record to the pool's exception queue, else "CSZX"; a null name leaves its field
// zero.
KOVA_EXPORT void ComLU_TDQRecord(TCA *tca, uint32_t eventType, uint32_t eventValue, uint32_t commsReasonCode,
                                 uint32_t commsRetryCount, const char *pool, const char *target,
                                 const char *node, const char *convid);
// Hands length (at most 72) bytes for queue (4 characters and a zero) to a CLU0 task: 0 or the scheduler's
// code.
uint32_t ComLU_WriteTDQ(const char *queue, const void *data, uint32_t length);

// ---- the waiting-task queues (what the conversations need of them) ----
void ComLU_LockWaitQueue(TCA *tca);
void ComLU_UnlockWaitQueue(TCA *tca);
// The first and next still-waiting block of the pool's queue that match target (eight zero bytes: any).
FEPIWaitingTask *ComLU_GetFirstQueueItem(TCA *tca, const FEPIPool *pool, const char *target);
FEPIWaitingTask *ComLU_GetNextQueueItem(TCA *tca, FEPIWaitingTask *item, const char *target);
void ComLU_Post(TCA *tca, FEPIWaitingTask *item, int32_t reason);
// A block for the current task at the end of the pool's queue (null, after QMV109046, when none is left).
FEPIWaitingTask *ComLU_AddWaitingTask(TCA *tca, const FEPIPool *pool, const char *target);
// Under the wait-queue lock: the block of taskId (the sentinel's -1 included); unlinks and frees a block (1
// when it was in the chain).
FEPIWaitingTask *ComLU_FindWaitingTask(TCA *tca, const FEPIPool *pool, int32_t taskId);
int32_t ComLU_DeleteQueueItem(TCA *tca, const FEPIPool *pool, FEPIWaitingTask *item);
// Takes the current task's block out of the queue: its State (the outputs filled for 0), or 16 for none.
int32_t ComLU_RemoveWaitingTask(TCA *tca, char *convid, const FEPIPool *pool, uint32_t *seqNumIn,
                                uint32_t *seqNumOut, uint32_t *sessnStatus);
// Waits at most timeout seconds (below 1: without limit) for the block's post: 0 once posted.
uint32_t ComLU_Wait(FEPIWaitingTask *item, int32_t timeout);
// The tasks waiting on pool for target (eight zero bytes: any): 0 when the pool is not found.
uint32_t ComLU_FEPIApiWaitConvNum(TCA *tca, const char *pool, const char *target);
// Wakes every task waiting on a pool with 12: 0.
uint32_t ComLU_FEPIApiKOVAShuttingDown(TCA *tca);

// ---- the resources' life cycles: acquires, releases, discards, retries, sessions (0 or a reason) ----
uint32_t ComLU_AcquireConn(TCA *tca, const char *node, const char *target);
uint32_t ComLU_ReleaseConn(TCA *tca, const char *node, const char *target, int32_t justRelease);
uint32_t ComLU_DiscardConn(TCA *tca, const char *node, const char *target);
uint32_t ComLU_SetConnServStatus(TCA *tca, const char *node, const char *target, int32_t servStatus);
uint32_t ComLU_SetConnConvStatus(TCA *tca, const char *node, const char *target, int32_t convStatus);
uint32_t ComLU_SetAcquiringConns(TCA *tca, const char *node, uint32_t reason, uint32_t requiredState);
uint32_t ComLU_CheckWaitingApps(TCA *tca, const char *pool);
uint32_t ComLU_AcquireNode(TCA *tca, const char *node);
uint32_t ComLU_ReleaseNode(TCA *tca, const char *node);
uint32_t ComLU_DiscardNode(TCA *tca, const char *node);
uint32_t ComLU_DiscardTarget(TCA *tca, const char *target);
uint32_t ComLU_DiscardPool(TCA *tca, const char *pool);
// 0 when a retry thread was started.
uint32_t ComLU_ScheduleConnAcquireRetry(TCA *tca, const char *node, const char *target);
uint32_t ComLU_ScheduleNodeAcquireRetry(TCA *tca, const char *node);
uint32_t ComLU_FEPIApiScheduleBeginSess(TCA *tca, const FEPIConnection *conn);
uint32_t ComLU_FEPIApiScheduleEndSess(TCA *tca, const FEPIConnection *conn);
uint32_t ComLU_FEPIApiHandleWaitingTasks(TCA *tca, const FEPIConnection *conn);
// Tells the pool's tasks waiting for target (eight zero bytes: any) that nothing can serve them: 0.
uint32_t ComLU_FEPIApiPoolTargetOutOfService(TCA *tca, const char *pool, const char *target);
uint32_t ComLU_FEPIApiWaitingForTarget(TCA *tca, const char *pool, const char *target);
// Lets the pool drop node or target (null: neither) once no connection of the pool uses it.
void ComLU_CheckForPoolNodeTargetDelete(TCA *tca, const char *pool, const char *node, const char *target);
// Counts over the connections of a node, target or pool: with a conversation; not released.
uint32_t ComLU_ActiveConversations(uint32_t keyNumber, const char *name);
uint32_t ComLU_NonReleasedConnections(uint32_t keyNumber, const char *name);
// Connections of pool to target (eight zero bytes: any) ready to be acquired, or acquires accepted.
uint32_t ComLU_NumberOfAcquiringAvailableConns(const char *pool, const char *target);
uint32_t ComLU_AcquireConns(TCA *tca, const char *pool, const char *target, uint32_t count);
uint32_t ComLU_SetNodeServStatus(TCA *tca, const char *node, int32_t servStatus);
void ComLU_RemoveNodeFromPools(TCA *tca, const char *node);
uint32_t ComLU_SetPoolServStatus(TCA *tca, const char *pool, int32_t servStatus);
uint32_t ComLU_SetTargetServStatus(TCA *tca, const char *target, int32_t servStatus);

// ---- conversations (0 or the reason, EIBRESP2) ----
// The current task's number, -1 outside a task.
int32_t ComLU_GetCurrentTaskId(TCA *tca);
// A conversation id as the records hold it (8 hex digits of the runtime's number), and back (0: none).
void ComLU_ConvidText(uint32_t id, char *convid);
uint32_t ComLU_ConvidNumber(const char *convid);
void ComLU_InstallExit(void);
// Whether a task of this process allocated a conversation since the last look; clears the mark.
bool ComLU_TakeAllocated(void);
uint32_t ComLU_AllocatePool(TCA *tca, const char *pool, char *convid, const char *target, int32_t timeout,
                            uint32_t *seqNumIn, uint32_t *seqNumOut, uint32_t *sessnStatus);
uint32_t ComLU_FindFreeConv(TCA *tca, const char *pool, char *convid, const char *target, uint32_t *seqNumIn,
                            uint32_t *seqNumOut, uint32_t *sessnStatus);
uint32_t ComLU_FindAvailableConv(TCA *tca, const char *pool, const char *target);
uint32_t ComLU_AllocatePassConvid(TCA *tca, const char *convid);
uint32_t ComLU_CheckPoolForTempConv(const FEPIPool *pool);
uint32_t ComLU_SendData(TCA *tca, const char *convid, const void *data, int32_t length, int32_t invite,
                        int32_t fmh, uint32_t *seqNumIn, uint32_t *seqNumOut);
uint32_t ComLU_ReceiveData(TCA *tca, const char *convid, int32_t mode, uint32_t *endStatus,
                           uint32_t *fmhStatus, void *into, int32_t maxFLength, uint32_t *toFLength,
                           uint32_t *remFLength, uint32_t *respStatus, uint32_t *seqNumIn,
                           uint32_t *seqNumOut, int32_t timeout);
// The receive side of a converse: what ConverseData and ConverseDataTemp share after the send.
struct ComLU_ReceiveArgs {
    int32_t Mode;
    uint32_t *EndStatus, *FmhStatus;
    void *Into;
    int32_t MaxFLength;
    uint32_t *ToFLength, *RemFLength, *RespStatus, *SeqNumIn, *SeqNumOut;
    int32_t Timeout;
};
uint32_t ComLU_ConverseData(TCA *tca, const char *convid, const void *from, int32_t fromLength, int32_t fmh,
                            const ComLU_ReceiveArgs &r);
uint32_t ComLU_ConverseDataTemp(TCA *tca, const char *pool, const char *target, const void *from,
                                int32_t fromLength, int32_t fmh, const ComLU_ReceiveArgs &r);
uint32_t ComLU_ExtractConv(TCA *tca, const char *convid, int32_t *device, int32_t *format, char *pool,
                           char *target, char *node, uint32_t *senseData);
uint32_t ComLU_ExtractSTSN(TCA *tca, const char *convid, uint32_t *seqNumIn, uint32_t *seqNumOut,
                           uint32_t *stsnStatus);
uint32_t ComLU_Issue(TCA *tca, const char *convid, int32_t control, int32_t senseData, int32_t value);
uint32_t ComLU_ForceConv(TCA *tca, const char *convid);
uint32_t ComLU_HoldConv(TCA *tca, const char *convid);
uint32_t ComLU_PassConv(TCA *tca, const char *convid);
uint32_t ComLU_ReleaseConv(TCA *tca, const char *convid, int32_t reason);
uint32_t ComLU_Start(TCA *tca, const char *convid, const char *transid, const char *termid, const void *data,
                     int32_t length, int32_t timeout);
int32_t ComLU_EndSessionHandler(TCA *tca, const char *pool);
uint32_t ComLU_ScheduleEndSess(TCA *tca, const FEPIConnection *conn, int32_t reason);
uint32_t ComLU_CheckTaskOwner(TCA *tca, const FEPIConnection *conn);
// ISSUE's CONTROL for the pool's property set (0, 80, 211), CONTROL with VALUE (0, 81), SENSEDATA (0, 82).
uint32_t ComLU_CheckControl(const FEPIPool *pool, int32_t control);
uint32_t ComLU_CheckControl(int32_t control, int32_t value);
uint32_t ComLU_CheckSenseData(int32_t control, int32_t given);
// ---- the transactions the interface starts ----
// A connection's ConvStatus by its conversation id (0: none carries it); the state set (240: none).
int32_t ComLU_GetConvState(TCA *tca, const char *convid);
uint32_t ComLU_SetConvState(TCA *tca, const char *convid, int32_t state);
// FEPI START's TRANSID (62 when unknown or defined to run in another region) and TERMID (63 when unknown or
// another region's, unless a client installed it).
uint32_t ComLU_CheckTransid(TCA *tca, const char *transid);
uint32_t ComLU_CheckTermid(TCA *tca, const char *termid);
// A start information record cleared and filled from the connection and its pool's property set.
void ComLU_SetupStartInfo(TCA *tca, const FEPIConnection *conn, const FEPIPool *pool, FEPIStartInfo *info);
// Starts the record's transaction with its start data: 0 (the request id then in the record and in the
// connection's ApiData), or interval control's code.
uint32_t ComLU_StartTran(TCA *tca, FEPIStartInfo *info);
// The request id the current task was started under, and whether the interface started it.
void ComLU_TaskReqid(TCA *tca, char *requestId);
int32_t ComLU_FEPIStartedTask(TCA *tca);
// At every task's start: whether the interface started it.
void ComLU_NoteTaskStart(TCA *tca);
// At the end of a task the interface started: the conversation it never took over goes back.
uint32_t ComLU_EndStartedTask(TCA *tca);
// The runtime's event callbacks (conversations by their number).
uint32_t ComLU_RuntimeDataArrived(void *tca, uint32_t convid, uint32_t reason);
uint32_t ComLU_RuntimeUnsolicitedData(void *tca, const char *node, const char *appl);
uint32_t ComLU_RuntimeStsnRequest(void *tca, uint32_t convid, const char *node, const char *appl);

// User exit 31's block for a data stream on conn (72 bytes, the direction's fields zero).
void ComLU_Exit31Setup(TCA *tca, uint8_t *block, const FEPIConnection *conn);
// At the end of a task, for its number: the conversations it still owns are released with 233.
uint32_t ComLU_FEPIApiCleanUp(TCA *tca, int32_t taskNumber);
