// Region control: the region control area at the head of the region pool, and the process-wide words every
// region process keeps about it. Each component owns a section of the area; fields of sections whose
// owners are not built yet stand as reserved bytes, and every offset other code depends on is pinned.
#pragma once

#include "sto/ma/stoma_rca.h"
#include "sto/re/store_rca.h"
#include "sto/ta/stota.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "reg/dc/regdc.h"
#include "platform/toolkit/ombrix.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct ConCO_RCA; // the control section, a block of region storage
struct RegRE_IEntry;
struct TCA;

enum : uint32_t {
    CONCO_STATE_STARTING = 0,
    CONCO_STATE_RUNNING = 1,
    CONCO_STATE_IMMEDIATE_SHUTDOWN = 3,
    CONCO_STATE_NORMAL_SHUTDOWN = 4,
    CONCO_STATE_SECOND_SHUTDOWN = 5,
};

// Region control's permanent part.
struct RCA_Perm {
    char Signature[8]; // "QMV10RCA"
    SupPR_Mutex RegionStateMutex;
    uint16_t SizeofRCA;
    uint16_t Reserved_70;
    uint32_t RegionState;
    uint32_t StartupComplete;
    RegionPtr<RegRE_IEntry> RegionRecord;
    RegionAddr CWA;
    uint16_t RegionLocaleCapacity; // error reporting's saved region message locale
    uint16_t Reserved_90;
    RegionPtr<char> RegionLocale;
    char RegionCtypeLocale[32];
    char RegionInstanceName[24]; // region name and "%y%m%d%H%M%S"
    RegionPtr<ConCO_RCA> ControlSection;
};

// The error-reporting and console section.
struct SupER_RCA {
    SupPR_Mutex ErrorMutex;   // region error mutex
    SupPR_Mutex ConsoleMutex; // "QMV5703M"
    uint32_t Reserved_8536;
    char ConsoleFileName[255];
    char SymptomFileName[255];
    uint16_t Reserved_9050; // the section ends on a 4-byte boundary
};
KOVA_LAYOUT_SIZE(SupER_RCA, 636);

// The region control area, in its sections' order. A section whose owner is not built yet is a named reserve
// of its final size; its owner replaces the reserve in place, so no offset behind it moves.
struct RCA {
    RCA_Perm Perm;
    uint8_t ConTI_RCA[1000];  // interval control: element queue, its mutex and conditions
    uint8_t TSRCA[1600];      // scheduler (kon/ts/conts_rca.h): queues, work items, servers
    uint8_t ComRL_RCA[400];   // RPC listener
    uint8_t DamJO_RCA[1000];  // recovery log and journals
    uint8_t DamTD_RCA[1048];  // transient data
    RegionAddr DamTS_RCA;     // temporary storage's region block
    uint8_t InfCS_RCA[100];   // statistics control
    uint8_t DumpControl[140]; // dump control area (dumps)
    SupPR_Mutex TraceMutex;   // "QMV4901M": the trace dump counter
    RegionAddr TraceMaster;   // the master trace area
    uint8_t InfEV_RCA[488];   // monitoring
    struct RegDC_RCARunControl RegDC_RCARunControl; // definition store: one class database per class
    SupPR_Mutex RegDC_Mutex;                        // definition store's mutex
    uint8_t RCA_RegSE[748];                         // security block
    StoMA_RCA StoMA;                                // storage pools: the pool-handle slots
    StoRE_RCA StoRE;                                // region storage
    StoTA_RCA StoTA;                                // task storage
    SupER_RCA Error;
    SupPR_Mutex MutexChainHeads[SUPPR_MUTEX_CHAINS];
    // Task control's region part, interleaved with program control's and single words of other owners.
    RegionAddr TasCO_RCA;      // condition tables
    RegionAddr TasLU_Anchor;   // units of work: TasLU_Control
    uint32_t Reserved_9360;    // operating-system layer
    SupPR_Mutex TaskMutex;     // "QMV1404M": the chain of task control areas
    uint8_t TasPR_RCA_9424[8]; // program control
    RegionAddr TCAChain;
    uint16_t RunningTasks; // transactions started in a server and not yet at termination step 16
    uint16_t Reserved_9438;
    uint8_t TaskStats[8 * 16];             // task statistics items
    uint8_t TasPR_RCA[428];                // program control's region data; its autoinstall anchor ends it
    RegionAddr TasED_RCA;                  // execution diagnostic facility
    uint8_t ComLQ_RCA[500];                // local queuing
    uint8_t ComSU_RCA[1000];               // intersystem support
    uint8_t TerSH_RCA[1000];               // terminal shell
    SupPR_Mutex ComLQ_TemplateMutex;       // data-conversion templates
    uint8_t DamFI_RCA[1000];               // file control
    uint8_t ComCL_RCA[400];                // client installs
    uint8_t ComDL_RCA[300];                // conversation handles
    uint8_t ComSN_RCA[132];                // SNA
    uint32_t PinDB_DebugAllowed;           // debugger attach: the region's AllowDebugging, taken at start
    uint32_t PinDB_DebugConfigured;        // debugger attach: 1 once a configuration started a debugger
    RegionAddr ComOL_Anchor;               // open listener
    RegionAddr ComIP_Anchor;               // TCP/IP listener
    RegionAddr IcnvControl;                // code-set conversion control block
    uint8_t SupOS_Icnv_RCA[16288 - 14412]; // code-set conversion section
    uint32_t MutexSerial;                  // region-wide serial counter of system mutexes
    uint8_t TasFE_RCA[21464 - 16292]; // front-end programming interface; begins with its "installed" word
    uint8_t PinCB_RCA[12];            // object broker
    uint8_t ComCB_RCA[80];            // object request section
    uint8_t PinDB_ConfigHash[64];     // debugger attach configuration hash
};
KOVA_LAYOUT_SIZE(RCA, 21620);
KOVA_LAYOUT_AT(RCA, Perm.RegionRecord, 80);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocaleCapacity, 88);
KOVA_LAYOUT_AT(RCA, Perm.RegionLocale, 92);
KOVA_LAYOUT_AT(RCA, Perm.RegionCtypeLocale, 96);
KOVA_LAYOUT_AT(RCA, Perm.ControlSection, 152);
KOVA_LAYOUT_AT(RCA, ConTI_RCA, 156);
KOVA_LAYOUT_AT(RCA, TSRCA, 1156);
KOVA_LAYOUT_AT(RCA, ComRL_RCA, 2756);
KOVA_LAYOUT_AT(RCA, DamJO_RCA, 3156);
KOVA_LAYOUT_AT(RCA, DamTD_RCA, 4156);
KOVA_LAYOUT_AT(RCA, DamTS_RCA, 5204);
KOVA_LAYOUT_AT(RCA, InfCS_RCA, 5208);
KOVA_LAYOUT_AT(RCA, DumpControl, 5308);
KOVA_LAYOUT_AT(RCA, TraceMutex, 5448);
KOVA_LAYOUT_AT(RCA, TraceMaster, 5508);
KOVA_LAYOUT_AT(RCA, InfEV_RCA, 5512);
KOVA_LAYOUT_AT(RCA, RegDC_RCARunControl, 6000);
KOVA_LAYOUT_AT(RCA, RegDC_Mutex, 6132);
KOVA_LAYOUT_AT(RCA, RCA_RegSE, 6192);
KOVA_LAYOUT_AT(RCA, StoMA, 6940);
KOVA_LAYOUT_AT(RCA, StoRE, 7276);
KOVA_LAYOUT_AT(RCA, StoTA, 8184);
KOVA_LAYOUT_AT(RCA, Error.ErrorMutex, 8416);
KOVA_LAYOUT_AT(RCA, Error.ConsoleMutex, 8476);
KOVA_LAYOUT_AT(RCA, Error.ConsoleFileName, 8540);
KOVA_LAYOUT_AT(RCA, Error.SymptomFileName, 8795);
KOVA_LAYOUT_AT(RCA, MutexChainHeads, 9052);
KOVA_LAYOUT_AT(RCA, TasCO_RCA, 9352);
KOVA_LAYOUT_AT(RCA, TasLU_Anchor, 9356);
KOVA_LAYOUT_AT(RCA, TaskMutex, 9364);
KOVA_LAYOUT_AT(RCA, TaskMutex.OwnerThread, 9372);
KOVA_LAYOUT_AT(RCA, TCAChain, 9432);
KOVA_LAYOUT_AT(RCA, RunningTasks, 9436);
KOVA_LAYOUT_AT(RCA, TaskStats, 9440);
KOVA_LAYOUT_AT(RCA, TasPR_RCA, 9568);
KOVA_LAYOUT_AT(RCA, TasED_RCA, 9996);
KOVA_LAYOUT_AT(RCA, ComLQ_RCA, 10000);
KOVA_LAYOUT_AT(RCA, ComSU_RCA, 10500);
KOVA_LAYOUT_AT(RCA, TerSH_RCA, 11500);
KOVA_LAYOUT_AT(RCA, ComLQ_TemplateMutex, 12500);
KOVA_LAYOUT_AT(RCA, DamFI_RCA, 12560);
KOVA_LAYOUT_AT(RCA, ComCL_RCA, 13560);
KOVA_LAYOUT_AT(RCA, ComDL_RCA, 13960);
KOVA_LAYOUT_AT(RCA, ComSN_RCA, 14260);
KOVA_LAYOUT_AT(RCA, PinDB_DebugAllowed, 14392);
KOVA_LAYOUT_AT(RCA, PinDB_DebugConfigured, 14396);
KOVA_LAYOUT_AT(RCA, ComOL_Anchor, 14400);
KOVA_LAYOUT_AT(RCA, ComIP_Anchor, 14404);
KOVA_LAYOUT_AT(RCA, IcnvControl, 14408);
KOVA_LAYOUT_AT(RCA, MutexSerial, 16288);
KOVA_LAYOUT_AT(RCA, TasFE_RCA, 16292);
KOVA_LAYOUT_AT(RCA, PinCB_RCA, 21464);
KOVA_LAYOUT_AT(RCA, ComCB_RCA, 21476);
KOVA_LAYOUT_AT(RCA, PinDB_ConfigHash, 21556);
static_assert(alignof(RCA) <= 4, "region records keep the 4-byte alignment of their layouts");

// The control section: region storage tagged "QMV10RCA" (component 10), made once per region start by
// ConCO_InitMem and anchored in RCA_Perm.ControlSection; never freed while the region lives.
struct ConCO_ProcessRecord;
struct ConCO_RCA {
    // The fields sum to 684 bytes; the block's storage tag "QMV10RCA" takes the first 8 of its 692.
    char Signature[8];
    SupPR_Mutex StateMutex; // "QMV1001M": the move to running against a halt, StartTime
    uint32_t MainPid;
    SupPR_Mutex SyncMutex; // "QMV1003M": the start-up barrier
    SupPR_Cond SyncCond;
    uint16_t SyncCount;
    uint16_t RegionHalt;     // 1 once another process has asked the main one to end the region (a halt)
    SupPR_Mutex ServerMutex; // "QMV1005M"
    uint32_t ServerCount;
    drav_Time StartTime;
    SupPR_Mutex ProcessRecordMutex; // "QMV1004M": the two words that follow
    uint32_t ProcessRecordCount;
    RegionPtr<ConCO_ProcessRecord> ProcessRecordList; // newest first
    SupPR_Mutex AbendMutex;                           // "QMV1008M"
    uint32_t AbendDumpTaken;
    SupPR_Mutex ShutdownRequestMutex; // "QMV1007M"
    SupPR_Cond ShutdownRequestCond;
    uint32_t StartTranResult;
    uint32_t PendingState;
    uint32_t ShuttingDown;
    uint32_t LogDaemonUp;
    uint32_t AMReaperActive;
    RegionAddr PIBTable;       // the listener-manager block
    SupPR_Mutex RecoveryMutex; // "QMV1016M"
    SupPR_Cond RecoveryCond;
    uint32_t RecoveryReady;
};
KOVA_LAYOUT_SIZE(ConCO_RCA, 692);
KOVA_LAYOUT_AT(ConCO_RCA, StateMutex, 8);
KOVA_LAYOUT_AT(ConCO_RCA, MainPid, 68);
KOVA_LAYOUT_AT(ConCO_RCA, SyncCond, 132);
KOVA_LAYOUT_AT(ConCO_RCA, SyncCount, 200);
KOVA_LAYOUT_AT(ConCO_RCA, ServerCount, 264);
KOVA_LAYOUT_AT(ConCO_RCA, StartTime, 268);
KOVA_LAYOUT_AT(ConCO_RCA, ProcessRecordCount, 336);
KOVA_LAYOUT_AT(ConCO_RCA, ProcessRecordList, 340);
KOVA_LAYOUT_AT(ConCO_RCA, ShutdownRequestCond, 468);
KOVA_LAYOUT_AT(ConCO_RCA, PendingState, 540);
KOVA_LAYOUT_AT(ConCO_RCA, PIBTable, 556);
KOVA_LAYOUT_AT(ConCO_RCA, RecoveryReady, 688);
static_assert(alignof(ConCO_RCA) <= 4);

// A started child's record, left on ProcessRecordList until the child takes it over at its start. Region
// storage without a tag, component 10.
struct ConCO_ProcessRecord {
    uint32_t ProcessHandle; // the parent's toolkit handle of the child
    uint32_t ProcessId;
    RegionPtr<ConCO_ProcessRecord> Next;
};
KOVA_LAYOUT_SIZE(ConCO_ProcessRecord, 12);

// Region control's return codes.
enum : uint32_t {
    CONCO_RC_INTROSPECT_BROKEN = 0x5200001u,
    CONCO_RC_REST_BIG = 0x5200002u,
    CONCO_RC_REST_NONE = 0x5200004u,
    CONCO_RC_REST_SHORT = 0x5200005u,
    CONCO_RC_NOT_REGION = 0x5200006u,
    CONCO_RC_CREATE_FAILED = 0x520000Fu,
    CONCO_RC_JOIN_FAILED = 0x5200010u,
    CONCO_RC_REST_WRITE = 0x5200011u,
    CONCO_RC_BAD_BIND = 0x520001Au,
    CONCO_RC_NO_PIB = 0x520001Bu,
};

// Ids of the restart file's slots: 1 to SUPPR_MAXMODULE - 1.
enum : int32_t { SUPPR_MAXMODULE = 116 };

// Process-wide words of every region process.
KOVA_EXTERN_DATA RCA *ConCO_RCAptr;         // the region control area, or null
KOVA_EXTERN_DATA int32_t ConCO_MemKey;      // -1 while the process is not a region process
KOVA_EXTERN_DATA int32_t ConCO_MemAttached; // 1 while the region pool is mapped and accessible
KOVA_EXTERN_DATA int32_t ConCO_ProcIsAppServer;
KOVA_EXTERN_DATA int32_t ConCO_PermAttached; // 1 when region memory stays attached for good
KOVA_EXTERN_DATA char ConCO_ProcessName[9];  // base name of the process's program
KOVA_EXTERN_DATA uint32_t ConCO_RegionPoolBase;
KOVA_EXTERN_DATA uint32_t ConCO_TaskSharedPoolBase;
// In the application manager, while it cleans up after a server that ended: that server's task control
// area; null otherwise.
KOVA_EXTERN_DATA TCA *ConCO_DeadServerTCA;
KOVA_EXTERN_DATA int32_t ConCO_KovaPid; // the main region process's id, in every other process

// Process-local control data.
extern drav_Mutex ConCO_AttachMutex;  // every change of the attach words
extern drav_Mutex ConCO_ReapMutex;    // the reapers and the main process's final exit
extern int32_t ConCO_LockFileFlag;    // 1 while this process may remove "region_lock" at its end
extern int32_t ConCO_RegionValidFlag; // 1 but in a main process whose region definition failed
extern int32_t ConCO_ControlReady;    // 1 once the control section exists for this process

// The control section of this region, or null before it exists.
inline ConCO_RCA *ConCO_Control() {
    return ConCO_RCAptr != nullptr ? ConCO_RCAptr->Perm.ControlSection.get() : nullptr;
}

// Region memory counts as attached when the process is a region process and the pool is accessible.
inline bool ConCO_RegionMemoryAttached() {
    return ConCO_MemKey != -1 && ConCO_MemAttached == 1;
}

// Makes the control section exist (once): region storage anchored in RCA_Perm; a failed allocation halts the
// region (U5701).
void ConCO_InitMem(void);
// Main region process, once, single-threaded, after the pools and the RCA exist and before any task control
// area: lays out the control section (its mutexes, conditions, counts; MainPid; PendingState 1).
KOVA_EXPORT void ConCO_InitData(void);

// Joins this process to the region its parent started it for: names, pools at the region's addresses,
// size checks, its task control area with both responders, the take-over of its process record. Returns 0
// or CONCO_RC_JOIN_FAILED (after its message); abends on a region control area of another size (U5701), a
// pool that cannot be opened (U1002) or a task control area of another size (A57A).
KOVA_EXPORT uint32_t ConCO_InitialiseProcess(const char *memKeyText, const char *programPath,
                                             int32_t processType, const char *regionName, int32_t identity,
                                             const char *tagText, void *rcaAddress,
                                             const uint32_t *taskSharedBase);
// Joins a process that a listener started with a bind string (KOVA_OL_BINDSTRING): 56 hex digits of the
// scrambled bind handle followed by the region name. Uses the process's own information block, or makes one
// under its parent's. Returns 0, CONCO_RC_BAD_BIND (too short or wrong signature, region memory untouched)
// or CONCO_RC_JOIN_FAILED.
KOVA_EXPORT uint32_t ConCO_BindNewProcess(const char *bindString, const char *programPath);
// Starts program with argv (null-terminated; entries 4 and 5 are rewritten to the RCA address and the
// task-shared base as lower-case hex: the caller puts the base as a number in entry 5) and leaves its
// process record on the list, all under ProcessRecordMutex. Returns 0 or CONCO_RC_CREATE_FAILED; *handle
// gets the child's toolkit handle (its pid), *pid (when given) its process id.
KOVA_EXPORT uint32_t ConCO_CreateProcess(const char *program, char **argv, uint32_t *handle, uint32_t *pid);
// Region control's part of the orderly end of this process (on its shutdown thread).
KOVA_EXPORT void ConCO_TerminateProcess(void);

// Makes the region pool usable in the calling process: maps it when it is not mapped yet, or makes it
// accessible again, and counts one more attach in the process's task control area. Region code that may run
// while the pool is unmapped (API entry points, the responder threads, the memory share lock's up-call)
// calls it before touching region memory. Returns 0, or 0x5200006 (after a message) when the process is not
// a region process; when the mapping itself fails the process ends with exit code 0x5200006 & 0xFF. Callers
// treat any nonzero result as a failure to attach region memory.
KOVA_EXPORT uint32_t ConCO_Attach(void);
// Drops one attach of ConCO_Attach; the last one makes the region pool inaccessible again, unless region
// memory stays attached for good. The caller may not touch region memory afterwards until its next attach.
KOVA_EXPORT void ConCO_Detach(void);
// 1 with ConCO_AttachMutex held while region memory is attached (the caller then calls AllowDetach), else 0
// with nothing held.
int32_t ConCO_PreventDetach(void);
void AllowDetach(void);

// Process handlers and helpers.
void ConCO_NormalHandler(int32_t unused);
void ConCO_ErrorHandler(int32_t unused);
// Handler of signals a process ignores: logs that it came.
void ConCO_SigIgnore(int32_t signal);
// Reads the region's "environment" file into this process's environment (main region process, before
// threads of its own start).
void ConCO_Environment(void);
// One line of the environment file, line number n: 0 with "NAME=value" (quotes stripped, references
// expanded) in out, 1 for a comment or empty line, -1 for an invalid line. out holds 4,097 bytes.
int32_t ConCO_EnvironmentLine(const char *line, char *out, size_t outSize);
// 0 when the Java runtime under javaHome is 1.4 or later, -1 otherwise.
int32_t ConCO_CheckJavaVersion(const char *javaHome);
// 1 when the definition's server counts are sound, else 0 after message 0x028250A9.
int32_t ConCO_ValidateRegionRecord(const RegRE_IEntry *def);
struct PincaOptions;
// INQUIRE TCLASS (function 45) and SET TCLASS (89): QMV_OK, or QMV_CONDITION with TCIDERR, INVREQ or
// ERROR (a SET that would leave the region definition invalid changes nothing).
KOVA_EXPORT uint32_t ConCO_InquireTClass(PincaOptions *opts);
KOVA_EXPORT uint32_t ConCO_SetTClass(PincaOptions *opts);
// PERFORM SHUTDOWN (function 157): asks the main region process for a normal or, with IMMEDIATE, an
// immediate shutdown and waits 5 seconds; while the region shuts down already, EIBRESP 16 and EIBRESP2 1.
// QMV_OK.
KOVA_EXPORT uint32_t ConCO_RegionShutdown(PincaOptions *opts);
// Checks the two pool bases of def and puts back the defaults where a base cannot be used.
void ConCO_BaseRegistersSpecified(RegRE_IEntry *def);
KOVA_EXPORT int32_t ConCO_GetEnvironmentValue(const char *name, int32_t dflt);
// The part of path after its last "/" or "\\" (path itself when there is none).
const char *ConCO_BaseName(const char *path);
// The region-wide abend: one system dump, then the region shuts down.
KOVA_EXPORT void ConCO_SystemAbend(void);
// The restart file "region_restart": slot m (258 bytes at m x 258) holds a u16 length and up to 256 bytes
// of module m's record. RestRead: 0 (*length set to the bytes read), CONCO_RC_REST_SHORT (*length set to
// the record's length, buffer untouched) or CONCO_RC_REST_NONE. RestWrite: 0, CONCO_RC_REST_BIG (more than
// 256 bytes, nothing written) or CONCO_RC_REST_WRITE. A module id outside 1-115 halts the region (U5701).
KOVA_EXPORT uint32_t ConCO_RestRead(int32_t moduleId, void *buffer, uint16_t *length);
KOVA_EXPORT uint32_t ConCO_RestWrite(int32_t moduleId, const void *data, uint16_t length);

// Region control's built-in transactions (argument count 1, {transaction id, null}): CAIN start-up
// recovery, CRAB the program list of the region state, CROW the components' shutdown, CLAM the periodic
// self-check. Each returns QMV_OK (CRAB QMV_ABEND when it cannot read the region definition outside start).
KOVA_EXPORT int32_t ConCO_CAIN(int32_t argc, char **argv);
KOVA_EXPORT int32_t ConCO_CRAB(int32_t argc, char **argv);
KOVA_EXPORT int32_t ConCO_CROW(int32_t argc, char **argv);
KOVA_EXPORT int32_t ConCO_CLAM(int32_t argc, char **argv);
// Region control's self-check: QMV_OK, 0x5200001 (a structure is broken) or 0x5400001 (the process-record
// count was wrong and is corrected).
KOVA_EXPORT uint32_t ConCO_Introspect(uint32_t level);
// Region control's dump-table entry: scope 0 the region's records, 1 the current task's. 0, the first failed
// write's result, or 0x1A200008 after repeated exceptions; another scope abends the task.
KOVA_EXPORT uint32_t ConCO_Dump(int32_t scope);
// Brings the region down when an error report itself failed.
KOVA_EXPORT void ConCO_CauseRegionShutdown(void);

// ---- region start-up, children, servers and shutdown ----
// Main region process, once, first of all entry points: names, lock file, region definition, pools, the
// main task control area and every component's region start. lockPath (256 bytes) gets the lock file's
// path, *taskSharedBase and *rca the task-shared pool base and the region control area. Refusals before the
// pools exist end the process with exit code 1; later failures halt the region.
KOVA_EXPORT void ConCO_InitialiseSystem(int32_t argc, char **argv, char *lockPath, uint32_t *taskSharedBase,
                                        RCA **rca);
// Starts the five children and their reaper, meets them at the start-up barrier, runs the start-up
// transactions and marks the region running (or applies a shutdown asked for meanwhile). Returns 0 or
// halts the region.
KOVA_EXPORT uint32_t ConCO_CreateKovaChildren(uint32_t taskSharedBase);
// The start-up barrier of the main process and its five children: each calls it once.
KOVA_EXPORT void ConCO_Synchronize(void);
// Writes the 4-byte state at the start of "region.Dynamicinfo" (removing the file first when asked).
KOVA_EXPORT void ConCO_StoreRegionDynamicInfo(uint32_t state, int32_t removeFirst);
KOVA_EXPORT void ConCO_RemoveRegionDynamicInfo(void);
// 0 starting, 1 running, 3 any shutdown state.
KOVA_EXPORT uint32_t ConCO_GetRegionState(void);
// The host of the main process: waits while the region runs for a shutdown request.
KOVA_EXPORT void ConCO_WaitForShutdownRequest(void);
// Handlers of the main process's signals 1 and 15 (shutdown requests) and 32 (dirty dump).
void ConCO_HaltSystem(int32_t signal);
void ConCO_DirtyDump(int32_t signal);
// Normal or immediate shutdown of the region by its state (main process's host thread).
KOVA_EXPORT void ConCO_ShutdownSystem(void);
// The final exit of the calling process: lock and state files go in the main process; exit code 666.
KOVA_EXPORT void ConCO_TerminateCleanly(const char *lockPath) __attribute__((noreturn));

// The application manager's pool of servers.
KOVA_EXPORT void ConCO_StartServers(uint32_t count);
void ConCO_TerminateServers(void);
// Starts a recovery server for appSrvId (reserved already when alreadyReserved is 1): 0 or 0x0520000E.
KOVA_EXPORT uint32_t ConCO_CreateRecoveryServer(uint32_t appSrvId, int32_t alreadyReserved);
enum : uint32_t { CONCO_RC_NO_RECOVERY_SERVER = 0x0520000Eu };
