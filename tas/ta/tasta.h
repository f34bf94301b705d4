// Task control: the operations on the task control area of each region process (building it with its
// event and signal responders, the run of one transaction and its end, purges, dumps), the signal and
// built-in transaction tables. The area itself is laid out in tasta_tca.h; TasTA_TheTCA and the process
// types are declared in base/procwords.h.
#pragma once

#include "base/functoken.h"
#include "base/kovabase.h"
#include "base/procwords.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>

// A row of a signal table: {signal, handler token}; a row with signal 0 ends the table. The handler takes
// the signal number. The copy in the task control area (SignalTable) lives in region storage.
struct TasTA_SignalRow {
    int32_t Signal;
    uint32_t Handler; // function token of a void (int32_t)
};
KOVA_LAYOUT_SIZE(TasTA_SignalRow, 8);
typedef void (*TasTA_SignalHandler)(int32_t signal);

// A row of the built-in transaction table: {function token, transaction id}; an empty id ends the table. The
// tokens are fixed (KOVA_FUNCTOKEN(14, row)): each owner binds its built-in function to its row's token, so
// the copy in region memory means the same in every process.
struct TasTA_BuiltinTran {
    uint32_t Function; // int32_t (int32_t argc, char **argv)
    char TranId[8];
};
KOVA_LAYOUT_SIZE(TasTA_BuiltinTran, 12);
enum : uint32_t { TASTA_BUILTIN_ROWS = 21 }; // 20 transactions and the end row
#define TASTA_BUILTIN_TOKEN(row) KOVA_FUNCTOKEN(14, (row))
// The table: row n (1-20) carries TASTA_BUILTIN_TOKEN(n) and its transaction id.
extern const TasTA_BuiltinTran TasTA_BuiltinTranTable[TASTA_BUILTIN_ROWS];
// CHAT: installs the client terminal of the task's details as its principal facility. 0, the terminal
// shell's code when the install fails, or 0x7200063 with abend A141 stored.
KOVA_EXPORT int32_t TasTA_Auto(int32_t argc, char **argv);

// Task control's results.
enum : uint32_t {
    TASTA_INIT_FAILED = 0x7200000u,   // an area or one of its blocks could not be had
    TASTA_THREAD_FAILED = 0x7200003u, // a responder thread could not be started
};

// Main region process, once, before any area exists: the chain's TaskMutex and the statistics items.
KOVA_EXPORT void TasTA_Init(void);
// The statistics producer of task control (category INFST_STATCAT_TASK, format summary; type 1 resets):
// the task record, then the scheduler's. The code of the first failing write, else QMV_OK.
KOVA_EXPORT uint32_t TasTA_ProduceStats(uint32_t category, uint32_t format, const char *name, int32_t type);
// Builds and links this process's task control area with its event and signal responders (signals: the
// caller's rows, ended by signal 0). tag is only traced. Returns 0, TASTA_INIT_FAILED or
// TASTA_THREAD_FAILED (after message 0x0380300D); what was built stays.
KOVA_EXPORT uint32_t TasTA_InitTask(uint32_t tag, const TasTA_SignalRow *signals, int32_t processType);
// Cleans up after the process of tca, which has ended or is ending (normalEnd 0: it ended abnormally while
// the region was starting or running): what its task held in every component is given back, the area
// leaves the chain, its queue is emptied, its mutexes and blocks go. The caller holds no TCA mutex.
KOVA_EXPORT void TasTA_TerminateProcess(TCA *tca, int32_t normalEnd);

// Registers function to run at the end of the current task (the last registered first); QMV_OK.
KOVA_EXPORT uint32_t TasTA_CallOnExit(void (*function)(uint32_t));
// Raises the thread-error exception in the calling thread, so that the current task abends.
KOVA_EXPORT void TasTA_CauseThreadError(void) __attribute__((noreturn));
// Orderly end of this process.
KOVA_EXPORT void TasTA_CauseProcessShutdown(void);
// state 0: the calling task enters region code (takes its claim, tasta_inregion.h, unless it holds it
// already: never deeper); any other value: it goes back to application code (gives the claim back whole).
// Only on the task's own thread.
KOVA_EXPORT void TasTA_SetState(int32_t state);

// ---- the run of one transaction ----
// Termination types of TasTA_TerminateTask.
enum : int32_t {
    TASTA_END_NORMAL = 0,
    TASTA_END_ABEND = 1,
    TASTA_END_EXCEPTION = 2,
    TASTA_END_INIT_FAILURE = 3,
    TASTA_END_COMMS_INIT_FAILURE = 4,
};
// EndState values.
enum : int32_t {
    TASTA_ENDSTATE_IDLE = 1,
    TASTA_ENDSTATE_RUNNING = 2,
    TASTA_ENDSTATE_ENDING = 3,
    TASTA_ENDSTATE_ENDING_ABNORMALLY = 5,
    TASTA_ENDSTATE_PROCESS_ENDING = 8,
    TASTA_ENDSTATE_ENDED_ELSEWHERE = 9,
};
enum : uint32_t {
    TASTA_RC_NOT_RUN = 0x7200063u, // the transaction could not run after its start was accepted
    TASTA_CALL_LIST_SIZE = 20,
    TASTA_START_DATA_MAX = 65535, // request-type-3 data longer than this is refused, not cut
};
// Runs one work item's transaction on the calling thread from set-up to task end; the result of the task
// end (0, or 5 when a termination step raised an exception). Exported for the application server's host.
KOVA_EXPORT uint32_t TasTA_Run(int32_t taskNumber, int32_t priority, const char *tranId, const char *userId,
                               const char *deviceId, void *inputBlock, void *details);
struct RegTE_IEntry;
struct RegTR_IEntry;
// Makes the pinned terminal entry the task's principal facility: the pin becomes a task use in PrinFacility,
// and but for start kinds 0 and 6 the terminal is attached for screen mapping and gets the task's input data.
// 1 on success; 0 with abend A141 stored (and a console message) when the attach or the data fails.
int32_t TasTA_SetPrinFacility(TCA_Task *task, RegTE_IEntry *entry);
// Decides what the set-up task runs and runs it: QMV_OK, QMV_ABEND, TASTA_RC_NOT_RUN, or the result of a
// built-in function. def is the copy of tranId's definition the task's start read, after it took its use.
// The caller ends the task with TasTA_TerminateTask whatever it returns.
uint32_t TasTA_Exec(const char *tranId, const RegTR_IEntry &def, int32_t newTidRequired, int32_t asyncStarted,
                    const char *facilityId, void *details, void *commArea, uint16_t commAreaLength,
                    uint32_t convTid);
// Ends the task of this process through the 19 termination steps; *result 0, or 5 when a step raised an
// exception. A second call while one runs returns at once with 0.
KOVA_EXPORT void TasTA_TerminateTask(int32_t type, uint32_t *result);
// Logs the task's abend code and builds its message for the principal facility into buffer; the message's
// length (0 without a principal facility).
enum : uint32_t { TASTA_ABEND_MESSAGE_SIZE = 512 }; // the buffer TasTA_LogAbend writes into
uint16_t TasTA_LogAbend(TCA *tca, uint32_t code, char *buffer);
// The current task's EIBERRCD, most significant byte first.
KOVA_EXPORT void TasTA_SetEIBERRCD(uint32_t code);
KOVA_EXPORT uint32_t TasTA_GetEIBERRCD(void);
// Fills the EIB of a task that starts: transaction and facility ids, task number, date and time.
void TasTA_FillEIB(EIB *eib, const char *tranId, const char *facilityId, int32_t taskNumber);
// Purges the task of the application server with unique id appSrvId: event 2 (forced, with argument, a
// 12-byte region block {word, reason, detail} that the handler frees) when force is 1, else event 3.
// Returns the post's result, or 0x07200004 when there is no such server or it runs no task.
KOVA_EXPORT uint32_t TasTA_PurgeASTask(int32_t appSrvId, int32_t force, void *argument);
// The pointer argument of event 2 (region storage, component 14), freed by the handler.
struct TasTA_PurgeRequest {
    uint32_t Origin;
    uint32_t Reason; // TASTA_PURGE_*
    uint32_t Value;  // the poster's detail, logged with the reason
};
KOVA_LAYOUT_SIZE(TasTA_PurgeRequest, 12);
enum : uint32_t {
    TASTA_PURGE_SELF = 6,      // the server ends itself (TasTA_CauseProcessShutdown)
    TASTA_PURGE_KILLTASKS = 8, // ConTS_KillTasks
    TASTA_PURGE_NO_REQUEST = 10,
};
// Posts event 3 (soft purge) to the task with taskNumber: 0, or 0x07200004 when there is none or the post
// failed.
KOVA_EXPORT uint32_t TasTA_Purge(uint32_t taskNumber);
// Event handlers of events 2, 3 and 4 (pointer argument, the target's process type).
void TasTA_ForcePurge(uint32_t request, uint32_t processType);
void TasTA_SoftPurge(uint32_t unused, uint32_t processType);
void TasTA_TerminateServer(uint32_t unused, uint32_t processType);
// Task control's dump routine: kind 1 this process's area (INFDU records 0x921-0x925 between 0x926 and
// 0x928), kind 0 the task-control section of the region control area (0x92A between 0x927 and 0x929), any
// other kind the two markers only. 0, the first failing write's code, 0x1A200003 without an area or with a
// damaged signature, or 0x1A200008 when a fault ended the records.
KOVA_EXPORT uint32_t TasTA_Dump(int32_t kind);
