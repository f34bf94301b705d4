// Units of work: the region-wide control block TasLU_Control (region pool, anchored in the region control
// area), its transaction table of TasLU_Transaction structures found by Tid under bucket mutexes, the
// registrations of resource managers, the unique id pools of region processes, and the entry points of
// start, syncpoint, the toolkit's recovery upcalls and application-server start-up.
#pragma once

#include "base/functoken.h"
#include "base/kovabase.h"
#include "base/regionptr.h"
#include "dam/jo/damjo_handle.h"
#include "reg/dc/regdc_rca.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_idpool.h"
#include "sup/pr/suppr_mutex.h"
#include "tas/lu/taslu_tca.h"
#include "platform/toolkit/ombrix_tran.h"

#include <cstdint>

struct TasLU_Transaction;
struct TasLU_HashTable;
struct TasLU_SpareTable;
struct TasLU_Registration;

// The statistics block, held inside TasLU_Control. AbortItem: Kind, Label, NoReset, Value (units of work
// aborted since the last reset), guarded by StatsMutex.
struct TasLU_Stats {
    char StorageTag[8]; // "QMV16STS"
    SupPR_Mutex StatsMutex;
    SUPPR_MUTEX_SIGNATURE(StatsMutex, "QMV1607M");
    uint32_t AbortItem[4];
};
KOVA_LAYOUT_SIZE(TasLU_Stats, 84);

// The units-of-work control block (region storage, component 16), made once by TasLU_Init.
struct TasLU_Control {
    char StorageTag[8];      // "QMV16CON"
    SupPR_Mutex RSInfoMutex; // crucial RSInfoChain
    SUPPR_MUTEX_SIGNATURE(RSInfoMutex, "QMV1602M");
    RegionAddr RSInfoChain; // recovery-server information blocks
    SupPR_Mutex LogRecordsMutex;
    SUPPR_MUTEX_SIGNATURE(LogRecordsMutex, "QMV1604M");
    uint32_t LogRecordsPending;
    SupPR_Cond LogRecordsCond;
    SupPR_Mutex ActiveTransMutex;
    SUPPR_MUTEX_SIGNATURE(ActiveTransMutex, "QMV1605M");
    uint32_t ActiveTransPending;
    SupPR_Cond ActiveTransCond;
    uint32_t XARegistered;
    uint32_t XAAbend;
    int32_t ReplayTranNumber;
    SupPR_Mutex ReplayMutex;
    SUPPR_MUTEX_SIGNATURE(ReplayMutex, "QMV1603M");
    uint32_t ServerSideTrans;             // written only by TasLU_Init
    RegionPtr<UniqIdPool> ControlIdPool;  // 1 to 100, 7 at first
    RegionPtr<UniqIdPool> ApplIdPool;     // 101 to 20000, MaxServer at first
    RegionPtr<UniqIdPool> ListenerIdPool; // 10001 to 20000, 10 at first
    TasLU_Stats Stats;
    RegionPtr<TasLU_HashTable> HashTable;
    RegionAddr UnknownGlobalTid; // the "Unknown" global-id block every process shares
    // 1 from the recovery manager's start of an auto start until it has reloaded the XA definitions:
    // servers hold their XA start-up meanwhile, so the reload never meets a definition in use.
    uint32_t XADefinitionsPending;
    // One parked structure per bucket of the transaction table, for the next unit of work of that bucket.
    RegionPtr<TasLU_SpareTable> SpareTable;
    // The database: 1 from a process's first report of a lost session until one reports a new session;
    // the number of such returns (TasLU_DatabaseSession).
    uint32_t DatabaseAway;
    uint32_t DatabaseReturns;
};
KOVA_LAYOUT_AT(TasLU_Control, RSInfoMutex, 8);
static_assert(alignof(TasLU_Control) <= 4, "region records keep the 4-byte alignment of their layouts");

// One bucket of the transaction table: its chain is ordered by HashKey, highest first, the newest first
// among equal keys.
struct TasLU_HTE {
    SupPR_Mutex Mutex; // crucial TransactionCount, FirstTransaction and the Next links
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1606M");
    uint32_t TransactionCount;
    RegionPtr<TasLU_Transaction> FirstTransaction;
};
KOVA_LAYOUT_SIZE(TasLU_HTE, 68);

struct TasLU_HashTable {
    char StorageTag[8]; // "QMV16HT"
    uint32_t HTECount;  // MaxServer
    TasLU_HTE HTE[1];   // HTECount entries
};

// Beside each bucket, a finished unit of work's structure (tag "QMV16SPR" while parked) and a released
// registration, so that the next unit of work of that bucket needs neither blocks nor a new mutex. The
// structure slot is read and written only under its bucket's mutex; a parked structure is in no chain, its
// mutex free and still set up. The registration slot moves by single atomic exchanges (registrations are
// released under their structure's mutex, not the bucket's). Nothing here belongs to a process, so a
// process's death leaves nothing behind.
struct TasLU_Spares {
    RegionPtr<TasLU_Transaction> Transaction;
    RegionPtr<TasLU_Registration> Registration;
};
struct TasLU_SpareTable {
    char StorageTag[8];    // "QMV16SPT"
    TasLU_Spares Spare[1]; // HTECount entries, entry i beside bucket i
};

// Unit-of-work states.
enum : uint32_t {
    TASLU_STATE_ACTIVE = 0,
    TASLU_STATE_PREPARED = 1,
    TASLU_STATE_COMMITTED = 2,
    TASLU_STATE_ABORTED = 3,
    TASLU_STATE_FINISHED = 4,
    TASLU_STATE_READONLY = 5,
};

// Votes of a registration's prepare function. ABSTAIN gives no entry and no say in the outcome: the
// registration stays for the commit or the abort, as one without a prepare function does.
enum : uint32_t { TASLU_VOTE_YES = 0, TASLU_VOTE_NO = 1, TASLU_VOTE_READONLY = 2, TASLU_VOTE_ABSTAIN = 3 };
// An entry of a PREPARED record begins with the number of its owner's reprepare function (a 4-byte word),
// which a recovery server's replay calls with the rest of the entry.
enum : uint32_t { TASLU_REPREPARE_DAMTS = 23 };

struct TasLU_Registration;

// The internal transaction structure of a unit of work (region storage, tag "QMV16TRN", 188 bytes).
struct TasLU_Transaction {
    char StorageTag[8];
    ::Tid Tid;
    RegionAddr GlobalTid; // global transaction id block, null until made
    uint32_t HashKey;     // Tid.ProcessId
    RegionPtr<TasLU_Transaction> Next;
    SupPR_Mutex Mutex; // crucial State, the registrations and the flags
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1601M");
    uint32_t State[2]; // the state, and ActivePending (read only by dumps, stored without the mutex)
    uint32_t ResolutionHooked;
    uint32_t AbortRequested;
    uint16_t RegistrationCount;
    uint16_t Reprepared; // 1 once a recovery server prepared the replayed unit of work again
    RegionPtr<TasLU_Registration> Registrations;
    DamJO_RecordHandle KOVA_LSN; // the region's own state record
    DamJO_RecordHandle TRAN_LSN; // the toolkit's newest record
    uint32_t PrepareLogged;
    uint32_t CommitLogged;
    uint32_t FromCheckpoint;
    uint32_t DefSyncpoint; // 0 prompt_finish, 1 no_prompt_finish
    uint32_t Inventory;
    uint32_t PrepareUpcalls;
    uint32_t ResolutionDone;
    uint32_t ResolutionWaiter;
    int32_t TaskNumber;
    char TranId[5];
    char UserId[9];
    uint16_t Rebuilt; // 1 when rebuilt for a recovery server (checkpoint, dead server or its log)
};
KOVA_LAYOUT_SIZE(TasLU_Transaction, 188);
KOVA_LAYOUT_AT(TasLU_Transaction, Mutex, 28);
KOVA_LAYOUT_AT(TasLU_Transaction, KOVA_LSN, 112);
KOVA_LAYOUT_AT(TasLU_Transaction, TranId, 172);

// A registrant's upcalls: four {name, function} pairs (prepare, commit, abort, finished), each word a fixed
// function token of the registrant table below, so that a registration in region memory means the same in
// every process; a function word of 0 is skipped. The name word names the function for trace and dumps.
struct TasLU_Upcalls {
    uint32_t PrepareName, PrepareFn;
    uint32_t CommitName, CommitFn;
    uint32_t AbortName, AbortFn;
    uint32_t FinishedName, FinishedFn;
};
KOVA_LAYOUT_SIZE(TasLU_Upcalls, 32);

// Prepare: the vote; for YES, *data is the entry for the prepared record (task-private storage that passes to
// the unit of work) and *length its length.
typedef uint32_t (*TasLU_PrepareFn)(::Tid *tid, uint32_t arg, uint32_t *length, void **data);
typedef void (*TasLU_OutcomeFn)(::Tid *tid, uint32_t arg);

// One registration (region storage, component 16, no tag): 40 bytes.
struct TasLU_Registration {
    RegionPtr<TasLU_Registration> Next;
    TasLU_Upcalls Upcalls;
    uint32_t Arg;
};
KOVA_LAYOUT_SIZE(TasLU_Registration, 40);

// The registrant table: a fixed token per registrant function (component 16, rows from 0x100); the owner of
// each function binds it with KOVA_FUNCTOKEN_FIXED. The empty name serves the pairs that only carry a name.
#define TASLU_REGISTRANT(row) KOVA_FUNCTOKEN(16, 0x100 + (row))
enum : uint32_t {
    TASLU_UC_EMPTY = TASLU_REGISTRANT(0),
    TASLU_UC_DAMFI_COMMIT = TASLU_REGISTRANT(1),
    TASLU_UC_DAMFI_ABORT = TASLU_REGISTRANT(2),
    TASLU_UC_DAMTS_COMMIT = TASLU_REGISTRANT(3),
    TASLU_UC_DAMTS_ABORT = TASLU_REGISTRANT(4),
    TASLU_UC_DAMTD_COMMIT = TASLU_REGISTRANT(5),
    TASLU_UC_DAMTD_ABORT = TASLU_REGISTRANT(6),
    TASLU_UC_DAMTD_PHQCOMMIT = TASLU_REGISTRANT(7),
    TASLU_UC_DAMTD_PHQABORT = TASLU_REGISTRANT(8),
    TASLU_UC_CONTI_COMMITSTART = TASLU_REGISTRANT(9),
    TASLU_UC_CONTI_ABORTSTART = TASLU_REGISTRANT(10),
    TASLU_UC_CONTI_COMMITRETCAN = TASLU_REGISTRANT(11),
    TASLU_UC_CONTI_ABORTRETCAN = TASLU_REGISTRANT(12),
    TASLU_UC_CONTI_RELEASESYNCLOCKS = TASLU_REGISTRANT(13),
    TASLU_UC_TERBM_SYNCSEND = TASLU_REGISTRANT(14),
    TASLU_UC_COMLQ_PREPARE = TASLU_REGISTRANT(15),
    TASLU_UC_COMCB_PREPARE = TASLU_REGISTRANT(16),
    TASLU_UC_COMCB_COMMIT = TASLU_REGISTRANT(17),
    TASLU_UC_COMCB_ABORT = TASLU_REGISTRANT(18),
    TASLU_UC_COMOL_COMMIT = TASLU_REGISTRANT(19),
    TASLU_UC_COMOL_ABORT = TASLU_REGISTRANT(20),
    // The in-tree test registrant (the tests bind these).
    TASLU_UC_TEST_PREPARE = TASLU_REGISTRANT(21),
    TASLU_UC_TEST_COMMIT = TASLU_REGISTRANT(22),
    TASLU_UC_TEST_ABORT = TASLU_REGISTRANT(23),
    TASLU_UC_TEST_FINISHED = TASLU_REGISTRANT(24),
    TASLU_UC_DAMTS_PREPARE = TASLU_REGISTRANT(25),
    TASLU_UC_DAMTS_FINISHED = TASLU_REGISTRANT(26),
    TASLU_UC_ROWS = 27,
};
// The text a name word stands for ("" for a word outside the table).
const char *TasLU_UpcallName(uint32_t nameWord);

// Intersystem inventory levels (TasLU_Transaction.Inventory): one level word that only rises (0 none, 1
// participants without a Wexa conversation, 2 a Wexa conversation) and carries over to the task's next unit
// of work. Inline: every syncpoint reads and moves it several times.
enum : uint32_t { TASLU_INV_NONE = 0, TASLU_INV_NONWEXA = 1, TASLU_INV_WEXA = 2 };
inline void TasLU_InvtryCreate(uint32_t *inventory) {
    *inventory = TASLU_INV_NONE;
}
inline void TasLU_InvtryDestory(uint32_t *inventory) {
    *inventory = TASLU_INV_NONE;
}
inline void TasLU_InvtryInherit(const uint32_t *from, uint32_t *to) {
    *to = *from;
}
inline void TasLU_InvtryAddWexaISC(uint32_t *inventory) {
    *inventory = TASLU_INV_WEXA;
}
inline void TasLU_InvtryAddNonWexaISC(uint32_t *inventory) {
    if (*inventory == TASLU_INV_NONE) *inventory = TASLU_INV_NONWEXA;
}
inline void TasLU_InvtryAddBufferedISC(uint32_t *inventory) {
    if (*inventory == TASLU_INV_NONE) *inventory = TASLU_INV_NONWEXA;
}
inline uint32_t TasLU_InvtryIsISCInUse(const uint32_t *inventory) {
    return *inventory != TASLU_INV_NONE ? 1 : 0;
}
inline uint32_t TasLU_InvtryIsWexaInUse(const uint32_t *inventory) {
    return *inventory == TASLU_INV_WEXA ? 1 : 0;
}
// On the calling task's current unit of work (nothing when it has no structure).
KOVA_EXPORT void TasLU_AddWexaISC(void);
KOVA_EXPORT void TasLU_AddNonWexaISC(void);
KOVA_EXPORT void TasLU_AddBufferedISC(void);

// Results of units of work.
enum : uint32_t {
    TASLU_RC_ROLLEDBACK = 0x08000001u, // a commit was asked and the unit of work was backed out
    TASLU_RC_REG_NOSTORAGE = 0x08200002u,
    TASLU_RC_TRAN_NOSTORAGE = 0x08200003u,
    TASLU_RC_BAD_TID_TEXT = 0x08200006u,
    TASLU_RC_NO_ID = 0x08200015u,        // the pool has no free id left
    TASLU_RC_NOT_RESERVED = 0x08200016u, // the id is in use or outside the pool
    TASLU_RC_NO_STORAGE = 0x08200017u,   // the control block or a pool could not be had
    TASLU_RC_NOT_APART = 0x08200018u,    // TasLU_RunApart could not run its work in a unit of work of its own
};

// The control block of this region, or null before TasLU_Init (or the id pools) made it.
TasLU_Control *TasLU_TheControl(void);

// ---- region start-up (main region process) ----
// Builds the control block, its pools, the transaction table for MaxServer buckets, the statistics and the
// "Unknown" global-id block, sets ServerSideTrans, registers module 16 with the log and loads the
// file-control switch. Every failure halts the region (U1610, or U5701/A57A for a size mismatch).
KOVA_EXPORT void TasLU_Init(void);
// 1 when server-side transactions are in force for the region, else 0.
KOVA_EXPORT uint32_t TasLU_ServerSideTransEnabled(void);
// Makes the control block (when there is none) and its three pools. Returns 0 or TASLU_RC_NO_STORAGE.
uint32_t TasLU_InitIdPools(uint16_t maxServer);

// ---- id pools ----
// The lowest free id of a pool into *id: 0, or TASLU_RC_NO_ID.
uint32_t TasLU_CreateUniqControlId(uint32_t *id);
uint32_t TasLU_CreateUniqApplId(uint32_t *id);
uint32_t TasLU_CreateUniqListenerId(uint32_t *id);
// Marks id in use: 0, or TASLU_RC_NOT_RESERVED.
uint32_t TasLU_ReserveUniqControlId(uint32_t id);
uint32_t TasLU_ReserveUniqApplId(uint32_t id);
uint32_t TasLU_ReserveUniqListenerId(uint32_t id);
// Gives id back; an id that is not in use changes nothing.
void TasLU_ReleaseUniqControlId(uint32_t id);
void TasLU_ReleaseUniqApplId(uint32_t id);
KOVA_EXPORT void TasLU_ReleaseUniqListenerId(uint32_t id);
// The application-server pool's header for a checkpoint, and the pool rebuilt from such a header.
void TasLU_GetApplIdPool(UniqIdPool *state);
void TasLU_RecoverUniqIdPoolState(const UniqIdPool *state);

// ---- the transaction table (any region process, region memory attached) ----
// The bucket of key (key modulo HTECount) with its mutex locked; the caller unlocks it.
TasLU_HTE *TasLU_FindAndLockHTE(uint32_t processId);
// In a locked bucket: the structure of (hashKey, tid) or null; *previous gets the one before it in the chain.
TasLU_Transaction *TasLU_SearchHashChain(TasLU_HTE *hte, uint32_t hashKey, const ::Tid *tid,
                                         TasLU_Transaction **previous);
// The structure of tid, or null. Only TasLU_DeleteTransaction ends structures.
TasLU_Transaction *TasLU_FindTransaction(const ::Tid *tid);
// The structure of tid, made when there is none (from the bucket's parked structure when it has one):
// QMV_OK, or TASLU_RC_TRAN_NOSTORAGE (*transaction null).
uint32_t TasLU_CreateTransaction(const ::Tid *tid, TasLU_Transaction **transaction);
// Removes the structure of tid from the table, frees its registrations and parks it beside its bucket (or
// frees it when the bucket has one parked already); nothing when there is none.
void TasLU_DeleteTransaction(const ::Tid *tid);
// Asks the toolkit for a prompt finish (unless the unit of work says no_prompt_finish or this is the
// application manager) and clears *globalTid.
void TasLU_SetupNewTid(uint32_t tranTid, TasLU_Transaction *transaction, RegionAddr *globalTid);

// ---- transaction id text ----
// The text "%10.10d!%8.8x" of tid in a buffer of the calling thread, valid until its next conversion.
const char *TasLU_TidToString(const ::Tid *tid);
// Parses such a text: 0, or TASLU_RC_BAD_TID_TEXT.
uint32_t TasLU_StringToTid(const char *text, ::Tid *tid);

// ---- global ids ----
// Stores a new global-id block for the toolkit transaction, or the shared "Unknown" block.
void TasLU_GetGlobalTid(uint32_t tranTid, RegionAddr *globalTid);
// Frees the block (not the "Unknown" one) and clears the pointer.
void TasLU_FreeGlobalTid(RegionAddr *globalTid);
// The text of a global-id block.
const char *TasLU_GlobalTidText(RegionAddr block);
void TasLU_InitSecurityKey(TasLU_TCAPerm *perm);
// The toolkit's heuristic-damage callback.
void TasLU_ReportHeuristicDamage(uint32_t tranTid, void *arg, void *applId);

// ---- registration and resolution ----
// Registers upcalls for the unit of work of tid: QMV_OK; QMV_ABEND (A167 stored, A167Pending set) without a
// structure; TASLU_RC_REG_NOSTORAGE.
KOVA_EXPORT uint32_t TasLU_Register(::Tid *tid, const TasLU_Upcalls *upcalls, uint32_t arg);
// Whether the unit of work of tid spans systems: another system coordinates it (a restart can find it in
// doubt here), or this one does with a remote participant (a restart can find it decided and not finished).
// A resource manager logs its work with its vote only then: a local unit of work keeps its one-phase path.
KOVA_EXPORT bool TasLU_SpansSystems(const ::Tid *tid);
void TasLU_AfterResolution(uint32_t tranTid, void *word);
void TasLU_BeforeAbort(uint32_t tranTid, void *word);

// ---- start and syncpoint ----
// Gives the task its first unit of work: a new toolkit transaction (tranTid 0) or the thread's own.
KOVA_EXPORT void TasLU_Start(uint32_t tranTid);
// Ends the current unit of work (rollback 1: backs it out), and with wantNewTid 1 begins the next one.
// Returns 0, TASLU_RC_ROLLEDBACK or QMV_ABEND (an abend code stored).
KOVA_EXPORT uint32_t TasLU_ISyncpoint(uint32_t rollback, uint32_t wantNewTid);
// 1 once the toolkit aborted the task's unit of work behind its back, else 0 (read under the abort mutex).
KOVA_EXPORT uint32_t TasLU_UnitOfWorkAborted(void);
uint32_t TasLU_UpdateTidState(uint32_t wantNewTid, const uint32_t *inventory);
// Runs work(arg) in a unit of work of its own, begun and committed here, apart from the task's: for work in
// the task's post-syncpoint hooks, after its unit of work ended, that the task's next one (which an abend
// backs out) must not take. *workResult receives work's result. Returns 0 (committed), TASLU_RC_ROLLEDBACK
// (backed out), or TASLU_RC_NOT_APART outside the task's syncpoint, when the thread is bound to a unit of
// work already, or when none could be begun: work then ran in whatever the thread is bound to.
KOVA_EXPORT uint32_t TasLU_RunApart(uint32_t (*work)(void *), void *arg, uint32_t *workResult);

// ---- the toolkit's recovery upcalls ----
void TasLU_Write(uint32_t service, uint32_t tranTid, struct tran_logRecord *record, uint32_t word);
void TasLU_Prepare(uint32_t service, uint32_t tranTid, struct tran_logRecord *record, uint32_t *flags);
void TasLU_Commit(uint32_t service, uint32_t tranTid, uint32_t *flags);
void TasLU_Abort(uint32_t service, uint32_t tranTid, uint32_t word);
void TasLU_Finished(uint32_t service, uint32_t tranTid, uint32_t word);
void TasLU_Active(uint32_t service, uint32_t tranTid, uint32_t active);

// Record types of module 16 in a process's own log.
enum : uint16_t {
    TASLU_RECTYPE_PREPARED = 0,
    TASLU_RECTYPE_COMMITTED = 1,
    TASLU_RECTYPE_ABORTED = 2,
    TASLU_RECTYPE_TRAN = 3,
    TASLU_RECTYPE_FINISHED = 5,
    TASLU_RECTYPE_PREPARED_COMMITTED = 6,
    TASLU_RECTYPE_COMMITTED_FINISHED = 7,
};

// ---- aborts ----
void TasLU_ExternalAbort(uint32_t service, uint32_t tranTid, uint32_t word);
// Asks that the unit of work of tid votes to abort at its prepare.
KOVA_EXPORT void TasLU_RequestAbort(::Tid *tid);
// Ends the calling process's task's unit of work from outside the program (a purge).
KOVA_EXPORT void TasLU_ForceAbend(void);

// ---- application-server start-up ----
// Binds this application server to the toolkit before its first transaction. Failures end the start-up.
KOVA_EXPORT void TasLU_InitialiseAS(void);
void TasLU_InitTRPC(uint32_t isRecoveryServer);
// ---- XA resource managers ----
// One loaded XA product of a process (region storage, component 16, no tag; dumped raw as record 2402). The
// process's records form a ring through Next, entered at TCAPerm's XAInstanceRing (the newest). XASwitch and
// Module are tokens of the loading process's side table: no other process may follow them.
struct TasLU_XAInstance {
    RegionPtr<TasLU_XAInstance> Next;
    RegionPtr<TasLU_XAInstance> Prev;
    char Name[16]; // the XA definition's key
    RegionPtr<RegDC_UseControl_t> UseControl;
    uint32_t XASwitch;
    uint32_t Module;
    uint32_t RMId;
};
KOVA_LAYOUT_SIZE(TasLU_XAInstance, 40);
KOVA_LAYOUT_AT(TasLU_XAInstance, UseControl, 24);

// Loads, registers and starts the XA products of the region's XA definitions in this process (nothing when
// XAAbend is set or none is defined). Failures go through TasLU_ProcessXAError.
void TasLU_TMXAInitialise(void);
// Loads one product through the use of its definition (the record keeps the use).
void TasLU_LoadXAProduct(RegDC_UseControl_t *use);
// Cleans up the process's XA state, then reports code (an internal code of component 16: 13, 14, 15, 16, 17
// or 19) and halts (A16E abends the task). Returns only for another code.
void TasLU_ProcessXAError(uint32_t code, uint32_t status);
// Ends the uses and frees the XA instance records of perm's process.
KOVA_EXPORT void TasLU_TMXAFreeInstances(TasLU_TCAPerm *perm);
// Dump records 2402 of the calling process's ring, newest first: 0 or the first failing write's code.
uint32_t TasLU_TMXADump(void);
// The toolkit's restart callback: opens the resource managers.
void TasLU_TMXAOpenCallbackForTran(void);
// The process's switch of an instance record, or null.
struct xa_switch_t;
xa_switch_t *TasLU_XASwitchOf(const TasLU_XAInstance *instance);
KOVA_EXPORT void TasLU_TMXASetXAAbend(void);
KOVA_EXPORT int32_t TasLU_TMXAGetXAAbend(void);
// An outside one-phase-commit initialiser: called at XA start-up when it no longer holds the dummy.
typedef tran_status_t (*TasLU_OnePhaseInitFn)(void);
KOVA_EXTERN_DATA TasLU_OnePhaseInitFn KOVAOnePhaseInit;
KOVA_EXPORT tran_status_t TasLU_DummyOnePhaseInit(void);
// The toolkit's application-id upcall: the region's application id (19 bytes, NUL-padded) and this
// process's AppSrvId (4 bytes, little-endian), handed to tran_ApplIdCreate. TasLU_BuildTranApplId fills
// the 23 bytes alone.
enum : uint32_t { TASLU_TRAN_APPLID_SIZE = 23 };
void TasLU_BuildTranApplId(uint8_t applId[TASLU_TRAN_APPLID_SIZE]);
void TasLU_CreateTranApplId(tran_applId_t *applId);

// Closes this process's XA resource managers (on its main thread of an application server) and frees its
// instance records.
KOVA_EXPORT void TasLU_TMXACleanUp(void);
// The session watcher of the database client layers in every region process: a session lost (lost 1) or
// made (lost 0), mark its word. The first loss after the database was reached tells the console, and so
// does the first new session after it.
KOVA_EXPORT void TasLU_DatabaseSession(int lost, uint32_t *mark);
// The notice sink of the database client layers in every region process: a server's notice to a session (a
// warning, the word of an immediate stop) is an event of the units of work's trace, its data the text
// "SEVERITY SQLSTATE: primary text" (cut to fit, NUL-terminated). The console never shows it: the loss it
// may tell is the session watcher's message.
enum : uint32_t { TASLU_EVENT_DATABASE_NOTICE = 44 };
KOVA_EXPORT void TasLU_DatabaseNotice(const char *severity, const char *sqlState, const char *text);
// Re-enables the XA resource managers the toolkit lists as disabled: 1, or 0 when it lists none.
KOVA_EXPORT uint32_t TasLU_TMXACheckForEnable(void);
// Self-check of units of work: 0, or 0x05200001 when a check failed (each failure logged). Halts the region
// (U1616) without a region control area.
KOVA_EXPORT uint32_t TasLU_Introspect(uint32_t level);

// ---- dumps and statistics ----
enum : uint32_t {
    TASLU_DUMP_WRITE_FAILED = 0x08200004u, // a dump record could not be written
    TASLU_DUMP_BAD_ADDRESS = 0x08200009u,  // a block failed its address check
    TASLU_STATCAT_LUWM = 0x2CC12000u,      // the statistics category of units of work
};
// The dump table's routine: kind 0 the system dump, else the transaction dump. 0, 0x1A200001 or 0x1A200008.
KOVA_EXPORT uint32_t TasLU_Dump(int32_t kind);
// The parts of the dump: 0, TASLU_DUMP_WRITE_FAILED or TASLU_DUMP_BAD_ADDRESS.
uint32_t TasLU_DumpSystem(void);
uint32_t TasLU_DumpTCA(void);
uint32_t TasLU_DumpTransaction(TasLU_Transaction *transaction);
uint32_t TasLU_DumpRSInfo(RegionAddr first);
uint32_t MapTasLU_ErrorToInfDU_Error(uint32_t code);
uint32_t MapInfDU_ErrorToTasLU_Error(uint32_t code);
// The statistics producer: one summary item, the units of work aborted (type 1 resets it unless NoReset).
// Returns InfST_Write's result; a wrong format, category or type abends the task (A57A).
KOVA_EXPORT uint32_t TasLU_ProduceStats(uint32_t category, uint32_t format, uint32_t word, uint32_t type);

// ---- recovery servers ----
// The recovery of one application-server id's units of work (region storage, tag "QMV16RSI", 176 bytes),
// chained from RSInfoChain under RSInfoMutex; at most one block per AppSrvId.
struct TasLU_RSInfo {
    char StorageTag[8];
    SupPR_Mutex Mutex; // crucial UnresolvedCount and ResolvedWaiter
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV1608M");
    SupPR_Cond ResolvedCond;
    uint32_t AppSrvId;
    uint32_t ServerPid;
    uint32_t UnresolvedCount;
    RegionPtr<TasLU_Transaction> FirstTransaction;
    RegionPtr<TasLU_RSInfo> Next;
    uint32_t ResolvedWaiter;
    RegionAddr TSWork;
    RegionAddr LogicalTDWork;
    RegionAddr PhysicalTDWork;
    // Temporary storage's: the outcome its recovery server heard for the chain it took from TSWork, kept
    // here so that whoever reaps that server settles the rest of the chain to it.
    uint32_t TSOutcome;
};
KOVA_LAYOUT_SIZE(TasLU_RSInfo, 176);
// The block of appSrvId, made and appended to the chain when there is none (each new one raises both replay
// reports owed). No storage halts the region (U1610).
TasLU_RSInfo *TasLU_CreateRS_Info(uint32_t appSrvId);
// The block of appSrvId in the chain, or null.
TasLU_RSInfo *TasLU_FindRS_Info(uint32_t appSrvId);

// ---- task and process end ----
// Walks the transaction table for the units of work of processTCA's process. Mode 1 (its own orderly end):
// counts each into PendingFinishes and makes the unfinished ones with logged work ACTIVE again. Mode 0 (after
// it died): deletes the unfinished ones with logged work. 1 when such a unit of work was found, else 0.
struct TCA;
uint32_t TasLU_WorkDone(TCA *processTCA, uint32_t mode);
// The orderly end of the process's units of work: waits (under LUWMutex) until the toolkit has finished
// every one still in the table, then ends the toolkit's transaction and transactional-RPC services. Nothing
// for a process without a recovery service.
KOVA_EXPORT void TasLU_Terminate(void);
// In the application manager, for an ended application server: its unfinished logged units of work leave the
// table; when some were found and XA is registered, or it had recoverable queue work, its recovery-server
// block is made and takes its queue work: 1. Else 0 (also for a server that ended between units of work).
KOVA_EXPORT uint32_t TasLU_WorkDoneBeforeExit(TCA *processTCA);
// For a server that died: whether the unit of work its task was in had passed its prepare. Its queue work
// then waits for the recovery server; before it the backend rolled the work back with the dead connection.
bool TasLU_DeadTaskPrepared(const TCA *processTCA);
// For the task of processTCA (one that ended, or whose server died while it ran):
// TASLU_TASK_NOTHING_COMMITTED when it began no commit, so every change it made is backed out; else
// TASLU_TASK_SOME_COMMITTED (a commit ended, or the server died in one, whose outcome the recovery decides).
enum : uint32_t { TASLU_TASK_NOTHING_COMMITTED = 0, TASLU_TASK_SOME_COMMITTED = 1 };
uint32_t TasLU_TaskOutcome(const TCA *processTCA);
// Stores the region's abort reason with the toolkit transaction before the region aborts it itself.
void TasLU_StoreAbortReason(uint32_t tranTid);
// Logs why the toolkit aborted the transaction.
void TasLU_DisplayAbortReason(uint32_t tranTid);
// 1 and the state of the task's current unit of work in *state, or 0 between units of work.
uint32_t TasLU_GetLUWState(const TasLU_TCATask *part, uint32_t *state);

struct TCA;

// ---- restart: the recovery manager, old-log records, replay and the two hand-shakes ----
// The unit-of-work side of region restart, run once by the recovery process's host while the region starts:
// an auto start restores the transaction table from the last checkpoint and either truncates the previous
// run's logs (it ended normally) or starts a recovery server per old log and returns once every one has
// reported twice; a cold start creates an empty master log. Failures halt the region.
KOVA_EXPORT void TasLU_RecoveryManager(void);
// Applies one unit-of-work record of an old log (data after the record prefix) to the transaction table.
void TasLU_ProcessLogRecord(const void *data, uint32_t size, const ::Tid *tid, uint16_t type,
                            DamJO_RecordHandle handle);
// Counts transaction into the recovery-server block of its process (made when there is none); the first one
// counted becomes the block's FirstTransaction.
void TasLU_UpdateRS_Info(TasLU_Transaction *transaction);
// The checkpoint image of module 16 (task-private storage the caller frees): 0, or TASLU_RC_CKPT_NOSTORAGE
// with *buffer null and *length 0.
enum : uint32_t { TASLU_RC_CKPT_NOSTORAGE = 0x08200001u };
KOVA_EXPORT uint32_t TasLU_Checkpoint(void **buffer, uint32_t *length);
// Rebuilds the id pool and the transaction structures of an image (warmStart only selects the trace event).
KOVA_EXPORT void TasLU_RestoreCheckpoint(const void *buffer, uint32_t length, int32_t warmStart);
// The record at handle of server processId's log, in task-private storage the caller frees, with its type
// and size; null when it could not be read (reported).
void *TasLU_ReadLogRecord(uint32_t processId, DamJO_RecordHandle handle, uint32_t *type, uint32_t *size);
// Splits a PREPARED record of size bytes: *tranPart and *tranLength its toolkit data when asked. Each entry's
// reprepare function gets the rest of its entry and the unit of work's outcome (DAMTS_REPLAY_IN_DOUBT when it
// is prepared again). 0, or 1 when an entry's function failed; an entry past the record's end or of an
// unknown owner halts the region.
uint32_t TasLU_ReplayRecord(const ::Tid *tid, uint32_t outcome, const void **tranPart, const void *record,
                            uint32_t size, uint32_t *tranLength);
void TasLU_ReplayTRAN_Record(const ::Tid *tid, DamJO_RecordHandle handle);
void TasLU_ReplayTRAN_Data(const void *data, uint32_t length, uint32_t tranTid, uint32_t serviceId);
void TasLU_ReplayTRAN_RestartRecord(void);
// Tells the toolkit what it needs to finish each unit of work of the block's server, rolling back locally
// those that never reached the toolkit's log.
void TasLU_RePrepareTransactions(TasLU_RSInfo *info);
// Waits until each unit of work the start found prepared, or decided and not finished, in the old logs is
// taken on again by its recovery server (what it holds is held again then), or for at most seconds: the
// region's start, before new work. The console says how many were left when the bound runs out; the
// result is that count (0 when every one was taken on).
KOVA_EXPORT uint32_t TasLU_AwaitReprepared(uint32_t seconds);
// A recovery server's two reports, and the waits for them (every registered recovery owes both).
KOVA_EXPORT void TasLU_SignalLogRecords(void);
KOVA_EXPORT void TasLU_SignalActiveTransactions(void);
// Waits until every registered recovery server has processed its old log records, or until none of those
// still owing a report runs.
KOVA_EXPORT void TasLU_WaitLogRecords(void);
// Waits until every registered recovery server has had its units of work finished, or until none of those
// still owing a report runs.
KOVA_EXPORT void TasLU_WaitActiveTransactions(void);
// For the reaper of processId: when it was the server of a recovery still in the chain (one that ended
// before its recovery was complete), forgets that server and returns the recovery's AppSrvId; else 0. The
// block and its work stay for a later recovery server or the next start.
KOVA_EXPORT uint32_t TasLU_RecoveryServerEnded(uint32_t processId);
// 1 when the recovery of appSrvId is still in the chain with no server that runs (it can make no report in
// this run), else 0.
KOVA_EXPORT uint32_t TasLU_RecoveryStranded(uint32_t appSrvId);
