// Task control: the task control area of each region process (region storage, tag "QMV14TCA"), chained from
// the region control area. Components keep per-process state in TCAPerm and per-transaction state in
// TCA_Task; fields whose owners are not built yet stand as reserved bytes, and the offsets other code
// depends on are pinned.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "sto/ma/stoma_rca.h"
#include "sto/re/store_rca.h"
#include "sto/ta/stota.h"
#include "sup/er/super_data.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc.h"
#include "base/functoken.h"
#include "sup/pr/suppr_event.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/pr/taspr_tca.h"
#include "tas/lu/taslu_tca.h"
#include "com/su/comsu_bet.h"

#include <cstdint>

struct TCA;

// Error reporting's abend information.
struct SupER_AbendInfo {
    uint32_t LatestAbend;
    uint32_t FirstAbend; // 0 while none was stored
    char Program[9];
    char Reserved_17;
    char TranId[5];
    char Reserved_23;
    uint32_t Secondary; // 1 when a further abend followed the first
};
KOVA_LAYOUT_SIZE(SupER_AbendInfo, 28);

// Region control's part of every task control area.
struct ConCO_TCA {
    char ProcessName[10];
    uint16_t NumAttaches;
    RegionAddr WorkItem;
};
KOVA_LAYOUT_SIZE(ConCO_TCA, 16);

// A handler record of the per-process part: its third word is the handler's function token (0: none).
struct TasTA_HandlerRecord {
    uint32_t Word0;
    uint32_t Word1;
    uint32_t Function; // function token (base/functoken.h), resolved in this process
};
KOVA_LAYOUT_SIZE(TasTA_HandlerRecord, 12);

// Per-process part: the components' sections in their order. A section whose owner is not built yet is a
// named reserve of its final size, replaced in place by its owner.
struct TCAPerm {
    StoRE_TCA StoRE; // region storage: the program-use list
    StoTA_TCA StoTA; // task storage
    uint8_t Reserved_44[64 - 44];
    ConCO_TCA Control;
    PoolHandle PrivatePool; // the handle of this process's private (GETMAIN) pool
    uint8_t Reserved_456[872 - 456];
    uint32_t SupER_State;
    struct SupER_Data SupER_Data; // error reporting's per-process data
    SupER_AbendInfo AbendInfo;
    uint8_t Reserved_1576[1756 - 1576];
    SupPR_EventChain EventQueue;         // pending events, oldest first; guarded by TCAMutex
    SupPR_EventElement EventElements[5]; // reserved elements of events 0 to 4 (Static 1)
    TasTA_HandlerRecord Event10Handler;  // the process's own handler of event 10
    TasTA_HandlerRecord IdleCallback;    // called with (0, 2) when a pass finds the queue empty
    uint8_t TasPR_TCAPerm[3252 - 1948];  // program control: cache handle, user-exit words
    uint16_t TaskLocaleCapacity;
    uint16_t Reserved_3254;
    RegionPtr<char> TaskLocale;
    uint8_t TerSH_BindingCache[8]; // terminal shell's RPC binding cache
    SupPR_Mutex StashMutex;        // "QMVSTASHM"
    uint32_t StashChain;           // low 32 bits of the first stash buffer (process heap)
    TasLU_TCAPerm TCA_PermTasLU;   // units of work
    uint32_t LogRegistered;        // 1 while the server's log is registered with the log daemon
    uint8_t ComDL_THA[124];        // conversations (a reserve; the section itself is larger)
    RegDC_TCAPerm RegDC;           // definition store: use-list mutex, class callbacks (15 x 8 tokens)
    uint8_t InfST_Producers[336];  // statistics: the 14-row producer table
    uint8_t InfEV_TCAPerm[100];    // monitoring
    RegionAddr DebugConfig;        // debug configuration entry of the process's program, or 0
    uint8_t Reserved_4580[4608 - 4580];
    char ConsoleFileName[256]; // the console file this process has open
    uint8_t Reserved_4864[4880 - 4864];
};

// The exec interface block as programs see it (task-private storage, TCA_Task.EIBPtr, 8 bytes into the
// block tagged "QMV14EIB"). Its layout is an interface of translated programs: every offset is fixed.
struct EIB {
    uint8_t EIBTIME[4];  // packed 0HHMMSS+
    uint8_t EIBDATE[4];  // packed 0CYYDDD+
    char EIBTRNID[4];    // blank-padded
    uint8_t EIBTASKN[4]; // packed, seven digits
    char EIBTRMID[4];    // four zero bytes without a facility
    uint8_t Reserved_20[2];
    uint16_t EIBCPOSN;
    uint16_t EIBCALEN;
    uint8_t EIBAID;
    uint8_t EIBFN[2];
    uint8_t EIBRCODE[6];
    char EIBDS[8];
    char EIBREQID[8];
    char EIBRSRCE[8];
    uint8_t EIBSYNC, EIBFREE, EIBRECV, Reserved_62, EIBATT, EIBEOC, EIBFMH, EIBCOMPL, EIBSIG, EIBCONF, EIBERR;
    uint8_t EIBERRCD[4]; // most significant byte first
    uint8_t EIBSYNRB, EIBNODAT;
    uint32_t EIBRESP;  // a command's condition (16 INVREQ, ...)
    uint32_t EIBRESP2; // its detail
    uint8_t EIBRLDBK;
    uint8_t Reserved_85[3];
    uint32_t RunFrame; // program control's run frame of the current level; not a field for programs
};
KOVA_LAYOUT_SIZE(EIB, 92);
KOVA_LAYOUT_AT(EIB, EIBRESP, 76);
KOVA_LAYOUT_AT(EIB, EIBRESP2, 80);
KOVA_LAYOUT_AT(EIB, EIBTASKN, 12);
KOVA_LAYOUT_AT(EIB, EIBCALEN, 24);
KOVA_LAYOUT_AT(EIB, EIBFN, 27);
KOVA_LAYOUT_AT(EIB, EIBRSRCE, 51);
KOVA_LAYOUT_AT(EIB, EIBERRCD, 70);
KOVA_LAYOUT_AT(EIB, EIBRLDBK, 84);

// Per-transaction part: task control's fields (with a few words of other owners between them), then the
// components' per-task sections. TasTA_Run fills it; termination step 16 zeroes it but TCA_ForcePurge.
struct TCA_Task {
    RegionAddr TCA_EIB;    // the task's EIB block
    RegionPtr<EIB> EIBPtr; // the EIB as programs see it: TCA_EIB + 8
    RegionAddr TWA;
    uint16_t CallCount;
    uint16_t AIDReceived;  // 1 once RECEIVE got an attention identifier; the dispatcher clears it
    uint32_t CallList[20]; // task-end functions as function tokens, the last registered last
    char ReqId[8];
    char UserId[9];
    uint8_t TerMP_Words[8]; // screen mapping
    char TranId[5];
    char FacilityId[5]; // the task's terminal (or conversation) id; first byte 0 when it has none
    uint8_t Reserved_131;
    RegionAddr TermDetailsArg;
    RegionAddr InputBlock;
    RegionAddr InputData;
    uint32_t InputLength;
    int32_t TaskRunning;
    uint32_t TransientErrorLimit; // seconds
    int32_t DeadLockTimeout;
    int32_t StartKind;
    RegionAddr TranDef;
    RegionAddr TranEntry;
    int32_t Priority;
    uint32_t PurgeRequested; // nonzero while the task is purged: 1 asked, 2 found outside crucial sections
    int32_t TCA_ForcePurge;  // 1 after a forced purge of the task; survives the end of the task
    int32_t TCA_Purge;
    RegionAddr TranUse;
    RegionAddr PrinFacility;
    int32_t ATIFlag;
    int32_t ReturnTransId;
    int32_t CodeState;
    int32_t FinalSyncpoint;
    char OpId[4];
    RegionAddr DTRArea;
    RegionAddr ListBlocks[2];
    int32_t ShutdownBackout;
    uint8_t TCA_DamTD[36];         // transient data
    uint8_t TSQMgtData[36];        // temporary storage
    TCA_TasPR TasPR;               // program control: the level chain, abend state, the user-exit area
    RegionAddr CurrentActionTable; // condition handling
    RegionAddr ConTI_StartElement; // interval control's start element
    TasLU_TCATask TCA_TasLU;       // units of work
    RegionAddr MonitorArea;
    uint8_t InfST_Destination[40]; // statistics destination
    uint32_t DumpInProgress;
    uint32_t DumpLock; // 1 while this process writes its part of a dump: it only tries task control mutexes
    ComSU_BET TCA_ComSUBET;        // back-end attach; its Flags word holds the task's DPL flags
    uint8_t ComOL_Request[776];    // open-listener request
    uint32_t ConTI_StartType;      // program-interface start type
    uint8_t StoTA_TaskLists[44];   // task storage's lists
    RegDC_TCATask RegDC;           // definition store: use-list head, 15 browse cursors of 80
    uint8_t RegDC_UseControl[100]; // definition store: the task's own use control
    char UserTraceName[8]; // trace: the task's name in its user trace file's name; empty (zero) for none
};
KOVA_LAYOUT_SIZE(TCA_Task, 7052);

struct TCA {
    char TCASignature[8]; // "QMV14TCA"
    SupPR_Mutex TCAMutex; // "QMV1405M"
    RegionPtr<TCA> ChainNext;
    int32_t TaskNumber;
    SupPR_Mutex InRegionMutex; // "QMV1406M"
    drav_Thread InRegionHolder;
    uint32_t DravHandle;
    int32_t ProcessId;
    drav_Thread MainThread;
    drav_Thread ERTThread;
    uint32_t ERTThreadId;
    uint32_t SRTThreadId;
    drav_Thread TaskThread;
    int32_t AppSrvId; // the process's id within the region
    int32_t ProcessType;
    RegionAddr BuiltinTrans;
    RegionAddr SignalTable;
    RegionAddr TermDetails;
    int32_t TCAReady;
    uint16_t SizeOfTCA;
    uint16_t Reserved_194;
    SupPR_Mutex EndMutex; // "QMV1407M"
    int32_t EndState;
    int32_t TerminationType;
    int32_t EndServerAfterTask;
    drav_Time CPUBase;
    uint32_t CPULimit;
    int32_t CPUCheckOn;
    uint32_t CPUReported;
    TCAPerm Perm;
    TCA_Task Task;
    // Task-thread synchronisation.
    drav_Mutex CrucialLockMutex;
    drav_Cond CrucialLockCond;
    int32_t CrucialHeld;  // the count of crucial mutexes held as SupPR_CrucialHeldCount found it last
                          // (the live count is kept per thread)
    int32_t PurgeWaiting; // set by a forced purge: crucial-lock accounting is off
    drav_Mutex TerminationMutex;
    drav_Cond TerminationCond;
    int32_t Terminating;
};
KOVA_LAYOUT_SIZE(TCA, 12056);
static_assert(alignof(TCA) <= 4, "region records keep the 4-byte alignment of their layouts");
KOVA_LAYOUT_AT(TCA, TCAMutex, 8);
KOVA_LAYOUT_AT(TCA, TaskNumber, 72);
KOVA_LAYOUT_AT(TCA, InRegionMutex, 76);
KOVA_LAYOUT_AT(TCA, DravHandle, 140);
KOVA_LAYOUT_AT(TCA, ERTThreadId, 156);
KOVA_LAYOUT_AT(TCA, SignalTable, 180);
KOVA_LAYOUT_AT(TCA, TCAReady, 188);
KOVA_LAYOUT_AT(TCA, SizeOfTCA, 192);
KOVA_LAYOUT_AT(TCA, EndMutex, 196);
KOVA_LAYOUT_AT(TCA, CPUReported, 284);
KOVA_LAYOUT_AT(TCA, Perm.Control, 352);
KOVA_LAYOUT_AT(TCA, Perm.Event10Handler, 1924);
KOVA_LAYOUT_AT(TCA, Perm.IdleCallback, 1936);
KOVA_LAYOUT_AT(TCA, Perm.TasPR_TCAPerm, 1948);
KOVA_LAYOUT_AT(TCA, Perm.TerSH_BindingCache, 3260);
KOVA_LAYOUT_AT(TCA, Perm.TCA_PermTasLU, 3332);
KOVA_LAYOUT_AT(TCA, Perm.RegDC, 3636);
KOVA_LAYOUT_AT(TCA, Task.AIDReceived, 4880 + 14);
KOVA_LAYOUT_AT(TCA, Task.CallList, 4880 + 16);
KOVA_LAYOUT_AT(TCA, Task.UserId, 4880 + 104);
KOVA_LAYOUT_AT(TCA, Task.ShutdownBackout, 4880 + 228);
KOVA_LAYOUT_AT(TCA, Task.TCA_TasLU, 4880 + 344);
KOVA_LAYOUT_AT(TCA, Task.TCA_ComSUBET, 4880 + 1916);
KOVA_LAYOUT_AT(TCA, Task.RegDC, 4880 + 5740);
KOVA_LAYOUT_AT(TCA, TerminationMutex, 11996);
KOVA_LAYOUT_AT(TCA, TerminationCond, 12020);
KOVA_LAYOUT_AT(TCA, Terminating, 12052);
KOVA_LAYOUT_AT(TCA, ChainNext, 68);
KOVA_LAYOUT_AT(TCA, ProcessId, 144);
KOVA_LAYOUT_AT(TCA, ERTThread, 152);
KOVA_LAYOUT_AT(TCA, SRTThreadId, 160);
KOVA_LAYOUT_AT(TCA, AppSrvId, 168);
KOVA_LAYOUT_AT(TCA, ProcessType, 172);
KOVA_LAYOUT_AT(TCA, Perm, 288);
KOVA_LAYOUT_AT(TCA, Perm.StoTA, 288 + 8);
KOVA_LAYOUT_AT(TCA, Perm.PrivatePool, 368);
KOVA_LAYOUT_AT(TCA, Perm.SupER_State, 872);
KOVA_LAYOUT_AT(TCA, Perm.SupER_Data, 876);
KOVA_LAYOUT_AT(TCA, Perm.AbendInfo, 1548);
KOVA_LAYOUT_AT(TCA, Perm.EventQueue, 1756);
KOVA_LAYOUT_AT(TCA, Perm.EventElements, 1764);
KOVA_LAYOUT_AT(TCA, Perm.TaskLocaleCapacity, 3252);
KOVA_LAYOUT_AT(TCA, Perm.TaskLocale, 3256);
KOVA_LAYOUT_AT(TCA, Perm.StashMutex, 3268);
KOVA_LAYOUT_AT(TCA, Perm.StashChain, 3328);
KOVA_LAYOUT_AT(TCA, Perm.DebugConfig, 288 + 4288);
KOVA_LAYOUT_AT(TCA, Perm.ConsoleFileName, 4608);
KOVA_LAYOUT_AT(TCA, Task, 4880);
KOVA_LAYOUT_AT(TCA, Task.EIBPtr, 4880 + 4);
KOVA_LAYOUT_AT(TCA, Task.TranId, 4880 + 121);
KOVA_LAYOUT_AT(TCA, Task.FacilityId, 4880 + 126);
KOVA_LAYOUT_AT(TCA, Task.TransientErrorLimit, 4880 + 152);
KOVA_LAYOUT_AT(TCA, Task.TranDef, 4880 + 164);
KOVA_LAYOUT_AT(TCA, Task.PurgeRequested, 4880 + 176);
KOVA_LAYOUT_AT(TCA, Task.TCA_ForcePurge, 4880 + 180);
KOVA_LAYOUT_AT(TCA, Task.TasPR, 4880 + 304);
KOVA_LAYOUT_AT(TCA, Task.MonitorArea, 4880 + 1864);
KOVA_LAYOUT_AT(TCA, Task.DumpInProgress, 4880 + 1908);
KOVA_LAYOUT_AT(TCA, Task.DumpLock, 4880 + 1912);
KOVA_LAYOUT_AT(TCA, Task.UserTraceName, 4880 + 7044);
KOVA_LAYOUT_AT(TCA, CrucialLockMutex, 11932);
KOVA_LAYOUT_AT(TCA, CrucialLockCond, 11956);
KOVA_LAYOUT_AT(TCA, CrucialHeld, 11988);
KOVA_LAYOUT_AT(TCA, PurgeWaiting, 11992);

// Process types (ProcessType).
enum : int32_t {
    SUPPR_PROCESSTYPE_MAINKOVA = 0,
    SUPPR_PROCESSTYPE_APPSERV = 1,
    SUPPR_PROCESSTYPE_APPMAN = 2,
    SUPPR_PROCESSTYPE_LOGDMN = 3,
    SUPPR_PROCESSTYPE_RECMAN = 4,
    SUPPR_PROCESSTYPE_RECSERV = 5,
    SUPPR_PROCESSTYPE_HRTBEAT = 6,
    SUPPR_PROCESSTYPE_RPCL = 7,
    SUPPR_PROCESSTYPE_IPLISTN = 8,
    SUPPR_PROCESSTYPE_SNALISTN = 9,
    SUPPR_PROCESSTYPE_LM = 10,
    SUPPR_PROCESSTYPE_OL = 11,
    SUPPR_PROCESSTYPE_NPL = 12,
    SUPPR_PROCESSTYPE_LU0LISTN = 13,
    SUPPR_PROCESSTYPE_CBLISTN = 14,
    SUPPR_PROCESSTYPE_MAIN = SUPPR_PROCESSTYPE_MAINKOVA, // the short name other modules use
};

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
// the copy in region memory means the same in every process. A row whose token no owner bound is a built-in
// transaction that is not built yet.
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

// This process's task control area, or null before it exists.
KOVA_EXTERN_DATA TCA *TasTA_TheTCA;
// TasTA_TheTCA, or while that is null a static placeholder of the same layout stamped "QMV14TCA"; never null.
KOVA_EXPORT TCA *TasTA_MyTCA(void);
// Registers function to run at the end of the current task (the last registered first); QMV_OK.
KOVA_EXPORT uint32_t TasTA_CallOnExit(void (*function)(uint32_t));
// Raises the thread-error exception in the calling thread, so that the current task abends.
KOVA_EXPORT void TasTA_CauseThreadError(void) __attribute__((noreturn));
// Orderly end of this process.
KOVA_EXPORT void TasTA_CauseProcessShutdown(void);
// state 0: the calling task enters region code; any other value: it goes back to application code. Only on
// the task's own thread.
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
// Makes the pinned terminal entry the task's principal facility: the pin becomes a task use in PrinFacility,
// and but for start kinds 0 and 6 the terminal is attached for screen mapping and gets the task's input data.
// 1 on success; 0 with abend A141 stored (and a console message) when the attach or the data fails.
int32_t TasTA_SetPrinFacility(TCA_Task *task, RegTE_IEntry *entry);
// Decides what the set-up task runs and runs it: QMV_OK, QMV_ABEND, TASTA_RC_NOT_RUN, or the result of a
// built-in function. The caller ends the task with TasTA_TerminateTask whatever it returns.
uint32_t TasTA_Exec(const char *tranId, int32_t newTidRequired, int32_t asyncStarted, const char *facilityId,
                    void *details, void *commArea, uint16_t commAreaLength, uint32_t convTid);
// Ends the task of this process through the 17 termination steps; *result 0, or 5 when a step raised an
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
