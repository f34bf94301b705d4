// The scheduler: its section of the region control area (conts_rca.h) and the operations on it. Results are
// small plain numbers, each listed with its operation.
#pragma once

#include "kon/ts/conts_rca.h"
#include "base/kovabase.h"

#include <cstdint>

// Region start-up, main region process, once, before any scheduling: the section's mutexes, conditions,
// lists, counts, task-number state and the two cell pools sized from maxServer. A pool that cannot be made
// ends the region (U3901).
void ConTS_Initialise(uint16_t maxServer);
// Region shutdown: frees both pools with their destructors; mutexes, conditions and counts stay.
void ConTS_Terminate(void);
// The cell callbacks: the constructors set up the cell's condition, the destructors end it. Each returns 0.
uint32_t ConTS_WIConstructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_WIDestructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_ASEConstructor(void *cell, uint32_t cellSize, void *argument);
uint32_t ConTS_ASEDestructor(void *cell, uint32_t cellSize, void *argument);
// The transaction class of a definition's TClass word: its single set bit n (0-9) gives class n + 1; no bit
// or several give class 0.
uint32_t ConTS_GetTaskClass(uint32_t tclass);
// The initial and growth cell counts of the work-item pool for maxServer servers.
uint32_t ConTS_WIPoolCells(uint16_t maxServer);

// Cells through the calling thread's cell cache, which keeps them constructed: a cached cell, else one from
// the pool's free chain or a new one (null when none can be had). A work item goes back into the cache of the
// thread that took it (ConTS_GiveOwnWI: the requester's); one that another thread ends (a server's finish, a
// purge) goes to the pool under its lock (ConTS_GiveWI, after QueueMutex at a finish), so that no thread
// keeps cells it does not take. A server's entry goes back into the cache of the thread that gives it back
// (the server's own, but for a server that died). The pool releases a block whose cells are all free again,
// past those it keeps.
WI *ConTS_TakeWI(void);
void ConTS_GiveOwnWI(WI *item);
void ConTS_GiveWI(WI *item);
ASE *ConTS_TakeASE(void);
void ConTS_GiveASE(ASE *entry);

// Lists (circular, doubly linked; with QueueMutex held).
void ConTS_ListInit(ConTS_Link *head);
bool ConTS_ListEmpty(const ConTS_Link *head);
void ConTS_ListPushFront(ConTS_Link *head, ConTS_Link *element);
void ConTS_ListUnlink(ConTS_Link *element);

struct TCA;

// The scheduler's results.
enum : uint32_t {
    CONTS_RC_OK = 0,
    CONTS_RC_NO_TRAN = 1,       // no definition of the transaction
    CONTS_RC_DISABLED = 2,      // disabled, or its class is at its purge threshold
    CONTS_RC_NO_TERM = 3,       // no definition of the terminal (or system)
    CONTS_RC_NO_USER = 4,       // no definition of the terminal's user
    CONTS_RC_TIMED_OUT = 6,     // a synchronous wait ran out while the item was still queued
    CONTS_RC_NONE = 7,          // nothing matched
    CONTS_RC_END = 8,           // the server is to end
    CONTS_RC_FOREIGN = 9,       // the item belongs to another server
    CONTS_RC_NOT_RUNNING = 10,  // the item is not running
    CONTS_RC_NO_STORAGE = 11,   // no cell or no storage
    CONTS_RC_DRAIN_TIMEOUT = 12 // the queues did not drain in time
};

// Schedules one transaction (TranId) for UserId on DeviceId (empty or null: none). With Sync the caller waits
// until the item has run (Wait: seconds while it is still queued, 0 without limit); with Fold it gets the
// finished item in *WorkItem and must hand it to ConTS_GetSendLastData. TClassTran names a transaction whose
// class and priority the item takes. Results CONTS_RC_*: 0, 1, 2, 3, 4, 6 or 11.
KOVA_EXPORT uint32_t ConTS_ScheduleWork(const char *TranId, const char *UserId, const char *DeviceId,
                                        uint32_t Sync, uint32_t Wait, void *InData, void *Details,
                                        uint32_t Fold, uint32_t *TaskNumber, WI **WorkItem,
                                        const char *TClassTran);
// Schedules TranId with InData as ConTS_ScheduleWork does an asynchronous request without user or device,
// kept for application server ServerId (0: none): handed to it when it waits idle, else left in the wait
// queue for it alone to take when it ends its task, and let go to any server after BoundMs (or at once when
// it takes no more work or has gone). Called in ServerId's own process, it returns once the item is taken
// or let go.
KOVA_EXPORT uint32_t ConTS_ScheduleWorkFor(uint32_t ServerId, uint32_t BoundMs, const char *TranId,
                                           void *InData, uint32_t *TaskNumber);
// Schedules TranId for a terminal or system SysId (empty: none) with packed terminal details built from the
// other arguments; 3, 11, or ConTS_ScheduleWork's result.
// Copies the three monitoring clocks of the running work item of TaskNumber (schedule, server wait, class
// wait) into the monitoring fields 24, 221 and 222 of SystemFields, a task's system fields area.
KOVA_EXPORT void ConTS_GetSchMonitorTime(uint32_t TaskNumber, void *SystemFields);
KOVA_EXPORT uint32_t ConTS_ScheduleTran(const char *SysId, const char *UserId, const char *TranId,
                                        const char *StartTranId, const char *ReqId, const char *Id1,
                                        const char *Id2, void *StartData, uint32_t Sync, uint32_t Wait);
// With QueueMutex held: the smallest free task number from previousUpper + 1 on into *next and the next one
// in use (or 99999) into *upper, rebuilding the table of numbers in use. Returns 0.
KOVA_EXPORT uint32_t ConTS_GetMinimumTaskNumberSetFromRUNQWAITQ(uint32_t previousUpper, uint32_t *next,
                                                                uint32_t *upper);

// A server's wait for work: 0 with the item's fields (TranId 5, UserId 9, DeviceId 5 bytes), 8 when the
// server is to end, 11 without a server-entry cell.
KOVA_EXPORT int32_t ConTS_GetASWork(uint32_t ServerId, WI **WorkItem, uint32_t *TaskNumber,
                                    uint32_t *Priority, char *TranId, char *UserId, char *DeviceId,
                                    void **InData, void **Details);
// Returns a finished item: 0, 9 (another server's) or 10 (not running).
KOVA_EXPORT int32_t ConTS_FinishedWork(uint32_t ServerId, WI *WorkItem);
// A server's return of its finished item Done and its next take in one hold of the queue's lock, as
// ConTS_FinishedWork then ConTS_GetASWork: 9 or 10 when Done cannot be finished (nothing is taken), else the
// take's result (8 at shutdown, with Done finished).
KOVA_EXPORT int32_t ConTS_FinishAndGetASWork(uint32_t ServerId, WI *Done, WI **WorkItem, uint32_t *TaskNumber,
                                             uint32_t *Priority, char *TranId, char *UserId, char *DeviceId,
                                             void **InData, void **Details);
// The application manager's wait until it may take one pending server start.
KOVA_EXPORT void ConTS_GetAMWork(void);
// Asks for one server when an item a server could take is waiting.
KOVA_EXPORT void ConTS_StartServer(void);
// Asks the application manager for up to n more servers (at least enough for MinServer).
KOVA_EXPORT void ConTS_AskAMToStartServers(uint32_t n);
// With QueueMutex held: kind 0 waiting items a server could take now, 1 running items, 2 items handed to
// waiting servers.
uint32_t ConTS_CountTransactionsQueued(uint32_t kind);
// Wakes up to n waiting servers, longest waiting first (9999: all), so that surplus ones end.
KOVA_EXPORT void ConTS_TerminateAS(uint32_t n);
// Called by an application server's own event responder before a purge ends the server: true when the purge
// goes on, false when it was for task taskNumber (0: any) and the server no longer runs that task (it has
// ended; the server may have taken the next one). From a true answer on the server takes no more work: its
// entry leaves the server list, an item handed to it is dispatched again, and its waits for work end (8).
KOVA_EXPORT bool ConTS_EndingServer(uint32_t taskNumber);
// Clean-up after the application server of tca ended: its item is finished, or its entry is taken off the
// server list and an item handed to it is dispatched again.
KOVA_EXPORT void ConTS_ASTerminated(TCA *tca);
// Waits until both queues are empty: 0, or 12 when timeout seconds (0: no limit) ran out first.
KOVA_EXPORT int32_t ConTS_CompleteTasks(int32_t timeout);

// Send-last data of a folded run: set by the serving task's end on its own item, read once by the
// requester, which frees the item with it.
KOVA_EXPORT uint32_t ConTS_IsFoldedSendLast(WI *WorkItem);
// copy 1 keeps a copy of the data in region storage ("QMV39SDB"); otherwise the item holds DataBuf itself.
// Output that cannot be copied is logged and dropped.
KOVA_EXPORT void ConTS_SetSendLastData(WI *WorkItem, const char *NextTranId, uint8_t RetImmOptn,
                                       const char *AbendCode, uint32_t DataLen, void *DataBuf, uint32_t copy);
// The task of the folded item ended with none of its work committed (its server died, or it was purged):
// its requester answers a failure. Called after the item's send-last data is set.
KOVA_EXPORT void ConTS_SetRunFailed(WI *WorkItem);
// The task of WorkItem, run by the server of tca, ends with that server's process before its own end told
// anything: a folded run is told abend A147, as the task's end is logged, and a failure when none of the
// task's work committed.
KOVA_EXPORT void ConTS_EndedWithServer(WI *WorkItem, const TCA *tca);
// Fills the 5-byte ids, the option, the length and DataBuf (DataLen bytes; its first byte 0 when empty),
// then gives the item back: the caller must not use it afterwards.
KOVA_EXPORT void ConTS_GetSendLastData(WI *WorkItem, char *NextTranId, uint8_t *RetImmOptn, char *AbendCode,
                                       uint32_t *DataLen, void *DataBuf);
// Drops the COMMAREA the terminal DeviceId holds for its next transaction.
KOVA_EXPORT void ConTS_DeleteCommarea(const char *DeviceId);

// The class statistics, with QueueMutex held.
void ConTS_InitStats(void);
void ConTS_UpdateClassMaxTimesHit(uint32_t tclass);
void ConTS_UpdateClassPeakTasks(uint32_t tclass);
// The statistics item of class n (1-10) and kind k (0-5).
ConTS_StatsItem *ConTS_ClassStat(uint32_t tclass, uint32_t kind);
// A statistics producer's call: the header record, then one record per class (the first argument is the
// records' title; reset 1 clears the counters once written). The result of the last record write.
KOVA_EXPORT uint32_t ConTS_ProduceStats(uint32_t first, uint32_t second, const char *name, uint32_t reset);
// After SET TCLASS: which 0 a new ClassMaxTasks (value) of tclass, 1 a new ClassMaxTaskLim; def is the
// region definition as the command changed it (RegRE_IEntry).
KOVA_EXPORT void ConTS_UpdateStats(uint32_t tclass, uint32_t value, uint32_t which, const void *def);
// The scheduler's dump-table entry: scope 0 the summary, server entries and both queues, scope 1 the work
// item of this process's task. 0, or the result of the first failed record write.
KOVA_EXPORT uint32_t ConTS_Dump(int32_t scope);
// Checks the links of the server list and both queues: 0, or 0x05200001 after message 0x09C05021.
KOVA_EXPORT uint32_t ConTS_Introspect(uint32_t level);

// ---- task lists, purges and re-classification ----
// A task list (region storage, component 39): Count entries packed without gaps.
#pragma pack(push, 1)
struct ConTS_TaskListEntry {
    uint32_t TaskNumber;
    uint8_t State; // the low byte of the item's State
    char TranId[5];
    char UserId[9];
    char DeviceId[5];
    uint32_t TaskClass;
};
#pragma pack(pop)
KOVA_LAYOUT_SIZE(ConTS_TaskListEntry, 28);
struct ConTS_TaskList {
    uint32_t Count;
    ConTS_TaskListEntry Entries[1];
};
// Purges work: killOptions 1 waiting items, 2 waiting and then running ones (running items get a forced
// purge and stay queued until their server finishes them); groupId 2 every item, 0 or 1 those of that
// SystemGroup; taskNo 0 every item, else only that one. 0 when anything was purged, 7 when nothing matched.
KOVA_EXPORT uint32_t ConTS_KillTasks(uint32_t killOptions, uint32_t groupId, uint32_t taskNo);
// The task number of the waiting item whose start data is an attach (request type 1) whose data holds the
// 16-byte session key from its third byte on: 0 with *taskNo, or 7 when no waiting item has it.
KOVA_EXPORT uint32_t ConTS_FindTaskNum(const uint8_t *key, uint32_t *taskNo);
// Lists the item with taskNumber (0: every waiting then running item): 0 with *list, 7 when there is no
// such item, 11 without storage or with more items than counted. The list goes back by ConTS_FreeTaskList.
KOVA_EXPORT int32_t ConTS_ListTasks(uint32_t taskNumber, ConTS_TaskList **list);
KOVA_EXPORT void ConTS_FreeTaskList(ConTS_TaskList *list);
struct RegTR_IEntry;
// The calling task goes on under definition's transaction: its item takes the new id and class. 0, or 2
// when the transaction is disabled or its class is at its purge threshold.
KOVA_EXPORT uint32_t ConTS_ChangeTransaction(const RegTR_IEntry *definition);
