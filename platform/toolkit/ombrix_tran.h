// The toolkit's transaction engine as the region calls it: a per-process transaction table with two-phase
// commit under presumed abort, thread binding, resolution callbacks, the recovery-service upcalls through
// which the region logs for the toolkit (the engine keeps no log of its own), replay at restart, properties,
// heuristic outcomes, the XA service that drives resource managers' switches, and transactional-RPC set-up.
// Every call returns 0 for success unless its comment says otherwise.
#pragma once

#include "platform/toolkit/ombrix.h"
#include "platform/toolkit/ombrix_xa.h"

#include <cstdint>

typedef uint32_t tran_tid_t;    // 0 is the null transaction id
typedef uint32_t tran_status_t; // 0 success
typedef uint32_t tran_recServiceId_t;
typedef struct tran_logRecord *tran_logRecord_t;
typedef struct tran_applId *tran_applId_t;
typedef const struct tran_propertyKeyEntry *tran_propertyKey_t;
typedef struct tran_propertyValue *tran_propertyValue_t;
typedef struct tran_propertyValueArray {
    uint32_t count;
    tran_propertyValue_t *values;
} tran_propertyValueArray_t;

#define TRAN_TID_NULL 0u

enum : tran_status_t {
    TRAN_STATUS_INVALID = 0x77968001,         // bad argument
    TRAN_STATUS_NOT_INITIALISED = 0x77968002, // tran_Init (or tran_RecInit) has not run
    TRAN_STATUS_ALREADY = 0x77968003,         // set up once already
    TRAN_STATUS_WRONG_STATE = 0x77968004,     // not allowed in the transaction's local state
    TRAN_STATUS_NOT_IN_DOUBT = 0x77968005,
    TRAN_STATUS_NO_PROPERTY = 0x77968006,
    TRAN_STATUS_NO_ABORT_REASON = 0x77968007,
    TRAN_STATUS_BAD_LOG_RECORD = 0x77968008, // replayed data this toolkit did not write
    TRAN_STATUS_BAD_SERVICE = 0x77968009,    // not the process's recovery-service id
    TRAN_STATUS_READ_ONLY_PROPERTY = 0x7796800A,
    TRAN_STATUS_COMMITTING = 0x7796800B, // abort refused: the commit was decided
    TRAN_STATUS_PREPARED = 0x7796800C,   // a subordinate's tran_End: prepared, its vote logged, in doubt
    TRAN_TID_NOT_VALID = 0x77968064,     // the toolkit does not know (any longer) the transaction
};

// Local states (tran_GetLocalState). Callers act on the groups: 0-3 not deciding yet (abort it); 4, 6, 10,
// 13 in progress (wait); 5 in doubt (force a heuristic outcome); 7, 8, 11, 12 outcome known but the
// transaction not finished (forcibly finish it); 9-12 aborted or aborting.
enum : uint32_t {
    TRAN_STATE_ACTIVE = 0,
    TRAN_STATE_PREPREPARED = 1,   // tran_PrePrepare ran
    TRAN_STATE_REPLAYED = 2,      // rebuilt from replayed data, never prepared: presumed abort at tran_Ready
    TRAN_STATE_ROLLBACK_ONLY = 3, // refused or asked to abort before its end began
    TRAN_STATE_PREPARING = 4,     // votes being collected
    TRAN_STATE_IN_DOUBT = 5,      // prepared in an earlier life, outcome not replayed (yet)
    TRAN_STATE_COMMITTING = 6,    // commit decided, participants being told
    TRAN_STATE_COMMIT_PENDING =
        7,                      // committed, a participant still to be told (or replayed, tran_Ready not yet)
    TRAN_STATE_COMMITTED = 8,   // committed everywhere, not finished yet
    TRAN_STATE_ABORT_BEGUN = 9, // abort decided, before-abort callbacks running
    TRAN_STATE_ABORTING = 10,   // participants being told
    TRAN_STATE_ABORT_PENDING = 11, // aborted, a participant still to be told (or replayed, not ready)
    TRAN_STATE_ABORTED = 12,       // aborted everywhere, not finished yet
    TRAN_STATE_FINISHING = 13,     // the Finished upcall runs; then the transaction is forgotten
};

// Flag bits the engine passes to the Prepare and Commit upcalls.
enum : uint32_t {
    TRAN_PREPARE_ONE_PHASE = 0x1, // the service is the only participant: its prepared record is the commit
    TRAN_COMMIT_AND_END = 0x4,    // nothing is left to do after this commit: its record may stand for the end
};

// Abort reasons kept with an aborted transaction.
enum : uint32_t {
    TRAN_ABORT_REASON_REQUESTED = 0x77968420, // tran_Abort
    TRAN_ABORT_REASON_REFUSED = 0x77968421,   // a participant voted no
    TRAN_ABORT_REASON_PRESUMED = 0x77968422,  // replayed without an outcome: presumed abort
    TRAN_ABORT_REASON_HEURISTIC = 0x77968423, // tran_ForceHeuristicOutcome(tid, 0)
    TRAN_ABORT_REASON_PARTICIPANT_FAILED =
        0x77968428, // a resource manager failed, or the voting thread was lost
};

// What tran_DeclareReportableHeuristicDecisions asks to have reported to the heuristic-damage callbacks.
enum : uint32_t {
    TRAN_HEURISTIC_REPORT_NONE = 0,
    TRAN_HEURISTIC_REPORT_MIXED = 1,  // damage known: participants ended differently (the default)
    TRAN_HEURISTIC_REPORT_HAZARD = 2, // also damage possible: a participant's end is unknown
};

// Recovery-service upcalls (tran_RecInit). They may run on any thread of the process: the caller's inside
// tran_End, tran_Abort and the calls that force an end, or a toolkit thread. Write and Prepare own the log
// record they get and release it with tran_LogRecordDestroy. The record is on disk when Write, Prepare and
// Commit return. Prepare votes yes by returning, no by tran_RecRefuse then tran_Abort, read-only by
// tran_RecReadOnly; a service that knows before the prepare that it has nothing to log may call
// tran_RecReadOnly ahead (from Active(0), say), and then gets no Prepare upcall. A thread may end inside an
// upcall: the engine goes on with the transaction on a toolkit thread (a lost Prepare counts as a no vote, a
// lost Finished as done, any other lost upcall is made again).
typedef void (*tran_writeUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, tran_logRecord_t record,
                                   uint32_t word);
typedef void (*tran_prepareUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, tran_logRecord_t record,
                                     uint32_t *flags);
typedef void (*tran_commitUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, uint32_t *flags);
typedef void (*tran_abortUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, uint32_t word);
typedef void (*tran_finishedUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, uint32_t word);
typedef void (*tran_activeUpcall_t)(tran_recServiceId_t service, tran_tid_t tid, uint32_t active);
typedef void (*tran_applIdUpcall_t)(tran_applId_t *applId);

typedef void (*tran_resolutionCallback_t)(tran_tid_t tid, void *arg);
typedef void (*tran_restartCallback_t)(void *arg);
typedef void (*tran_heuristicDamageCallback_t)(tran_tid_t tid, void *arg, tran_applId_t applId);

// ---- environment and life of the service in the process ------------------------------------------------
OMBRIX_EXPORT tran_status_t tran_StandardEnvironment(void);
// All words must be 0 except the twelfth, the upcall that gives the process's application id (called by
// tran_Init). Without it the application id is made from the process id.
OMBRIX_EXPORT tran_status_t tran_SpecialEnvironment(uintptr_t w1, uintptr_t w2, uintptr_t w3, uintptr_t w4,
                                                    uintptr_t w5, uintptr_t w6, uintptr_t w7, uintptr_t w8,
                                                    uintptr_t w9, uintptr_t w10, uintptr_t w11,
                                                    tran_applIdUpcall_t applIdUpcall, uintptr_t w13,
                                                    uintptr_t w14);
OMBRIX_EXPORT tran_status_t tran_Init(uint32_t mode);
// Registers the process's one recovery service; from here on upcalls may arrive. *service is never 0.
OMBRIX_EXPORT tran_status_t tran_RecInit(tran_writeUpcall_t write, tran_prepareUpcall_t prepare,
                                         tran_commitUpcall_t commit, tran_abortUpcall_t abort,
                                         tran_finishedUpcall_t finished, tran_activeUpcall_t active,
                                         tran_recServiceId_t *service);
// Ends replay: writes the service's restart record; on a toolkit thread runs the restart callbacks, matches
// the branches xa_recover shows with the replayed transactions and rolls back the process's orphans of
// earlier lives (the call returns once that is done), then drives every replayed transaction to its end
// there (presumed abort where no outcome was replayed).
OMBRIX_EXPORT tran_status_t tran_Ready(void);
// Waits for the toolkit threads' work, closes the service and forgets every transaction and setting.
OMBRIX_EXPORT tran_status_t tran_Terminate(void);

// ---- transactions ---------------------------------------------------------------------------------------
// parent must be 0: only top-level transactions. The Active upcall (1) runs before the call returns.
OMBRIX_EXPORT tran_status_t tran_Begin(tran_tid_t parent, tran_tid_t *tid);
OMBRIX_EXPORT tran_status_t tran_PrePrepare(tran_tid_t tid);
// on 1: the service is told the outcome (Commit or Abort upcall) even after it voted read-only.
OMBRIX_EXPORT tran_status_t tran_RequireDistributedOutcome(tran_tid_t tid, uint32_t on);
// Commits: prepares every participant and resolves. 0 committed (also read-only); TRAN_TID_NOT_VALID when
// the transaction was aborted instead (or is unknown). Without a prompt finish the Finished upcall follows on
// a toolkit thread after the return.
OMBRIX_EXPORT tran_status_t tran_End(tran_tid_t tid);
// tran_PrePrepare (when prePrepare is 1), tran_RequireDistributedOutcome(tid, 1) and tran_End as one call,
// the transaction looked up once. A failure answers what the failing call would; *failed names that call:
// 0 tran_PrePrepare, 1 tran_RequireDistributedOutcome, 2 tran_End.
OMBRIX_EXPORT tran_status_t tran_EndRequiringOutcome(tran_tid_t tid, uint32_t prePrepare, uint32_t *failed);
// Aborts on the calling thread; inside another thread's prepare it only marks the transaction, which that
// thread then aborts. TRAN_TID_NOT_VALID for an unknown one, TRAN_STATUS_COMMITTING once commit is decided.
OMBRIX_EXPORT tran_status_t tran_Abort(tran_tid_t tid);
// Before its end: the transaction is a subordinate branch of a unit of work another system coordinates. Its
// tran_End prepares every participant and logs the vote (the Prepare upcall), then answers
// TRAN_STATUS_PREPARED and leaves it in doubt (5) until tran_Decide; 0 when nothing was left to commit (a
// read-only vote: it is over), TRAN_TID_NOT_VALID when it voted no (aborted). Replayed after a restart
// without an outcome it stays in doubt instead of being presumed aborted. In doubt, tran_Abort refuses it
// (TRAN_STATUS_WRONG_STATE); a forced end is tran_ForceHeuristicOutcome.
OMBRIX_EXPORT tran_status_t tran_BecomeSubordinate(tran_tid_t tid);
// Before its end: the coordinator's name and its unit of work (1 to 64 bytes), logged with the vote so that
// a process that replays the branch knows whom to ask. TRAN_STATUS_INVALID for another length.
OMBRIX_EXPORT tran_status_t tran_NameCoordinator(tran_tid_t tid, const void *name, uint32_t length);
// The name tran_NameCoordinator gave (also a replayed one's) into room bytes; *length 0 for none.
OMBRIX_EXPORT tran_status_t tran_GetCoordinator(tran_tid_t tid, void *name, uint32_t room, uint32_t *length);
// The coordinator's decision for a subordinate in doubt (1 commit, 0 abort), resolved on the calling thread:
// 0 once committed, TRAN_TID_NOT_VALID once aborted (before tran_Ready a replayed one only keeps it);
// TRAN_STATUS_NOT_IN_DOUBT for any other transaction.
OMBRIX_EXPORT tran_status_t tran_Decide(tran_tid_t tid, uint32_t commit);
OMBRIX_EXPORT tran_status_t tran_GetLocalState(tran_tid_t tid, uint32_t *state);

// ---- remote participants ----------------------------------------------------------------------------------
// A participant that is not an XA resource manager: another system's part of the unit of work, reached
// through the caller's session with it. At the end it is asked to prepare after the XA branches voted, and
// told the outcome once the decision is logged (the Commit upcall, or Write when the service voted
// read-only). Its name (the partner and its unit of work, 1 to 64 bytes) goes into the data the service
// logs, so that a process started again can tell it through the recovery function.
enum : uint32_t {
    TRAN_REMOTE_YES = 0,              // prepare: prepared there, its vote logged; decide: acknowledged
    TRAN_REMOTE_NO = 1,               // prepare: it backed out and is not told again
    TRAN_REMOTE_READ_ONLY = 2,        // prepare: nothing to commit there; not told again
    TRAN_REMOTE_FAILED = 3,           // no answer. prepare: a no vote; decide: a commit is told again
    TRAN_REMOTE_HEURISTIC_COMMIT = 4, // decide: it had been committed by a forced end
    TRAN_REMOTE_HEURISTIC_ABORT = 5,  // decide: it had been backed out by a forced end
    TRAN_REMOTE_KEPT = 6, // decide: not acknowledged, the outcome is kept where the participant asks for it
};
// The calls run on the driving thread without the engine's lock. Once a decide failed, the participant's
// session is taken as gone: release runs and the outcome is told through the recovery function from then
// on. release (may be null) runs once the engine calls the participant no more, possibly under the engine's
// lock: it must not call the toolkit.
// send_commit (may be null) may send the commit before the decision is logged, without waiting for its
// acknowledgement; decide(arg, 1) follows as always, once the decision is logged. It is called at most once,
// only for a coordinator's one participant that voted yes while nothing else of the unit of work waits for
// the outcome (no branch prepared, the service read-only): a loss before the log then leaves nobody told
// the abort by presumption, and the task hears its outcome only once the decision is durable.
typedef struct tran_remoteParticipant {
    uint32_t (*prepare)(void *arg);
    uint32_t (*decide)(void *arg, uint32_t commit);
    void (*release)(void *arg);
    void *arg;
    void (*send_commit)(void *arg);
} tran_remoteParticipant_t;
// Before the transaction's end begins. TRAN_STATUS_INVALID for a name of 0 or more than 64 bytes.
OMBRIX_EXPORT tran_status_t tran_AddRemoteParticipant(tran_tid_t tid, const void *name, uint32_t length,
                                                      const tran_remoteParticipant_t *participant);
// How many remote participants the transaction has (a replayed one's are those its record names), so that a
// resource manager can tell a unit of work that spans systems from a local one.
OMBRIX_EXPORT tran_status_t tran_CountRemoteParticipants(tran_tid_t tid, uint32_t *count);
// Tells the remote participant of that name the outcome of the unit of work of that global id, when it is
// no longer reachable through its session (its decide failed, or it was replayed). The results of decide;
// without a function a commit stays to be told (retried every second), an abort is left to presumption.
typedef uint32_t (*tran_remoteRecovery_t)(const void *name, uint32_t length, const void *gid,
                                          uint32_t gidLength, uint32_t commit);
OMBRIX_EXPORT tran_status_t tran_SetRemoteRecovery(tran_remoteRecovery_t fn);
// Non-zero: the process records each remote participant's unit of work itself before the participant is
// asked to prepare, and at its restart drops those of its earlier lives that tran_PresumedAborted names.
// A transaction whose service voted read-only and that no other system coordinates then logs no data
// before its remote participants are asked: a replay that finds nothing of it presumes the abort.
OMBRIX_EXPORT tran_status_t tran_SetRemotesRecorded(uint32_t recorded);
// 1 when the unit of work of that global id is one of this process's earlier lives (its application id, an
// epoch not this one's) that no replayed record names, once tran_Ready has begun: it is presumed aborted.
// Else 0.
OMBRIX_EXPORT uint32_t tran_PresumedAborted(const void *gid, uint32_t length);
// Asks the coordinator that tran_NameCoordinator named for the outcome of a replayed subordinate branch in
// doubt, on a toolkit thread from tran_Ready on, once a second until it answers or the branch is decided
// otherwise. The function may take the decision itself (tran_Decide) and answer it; TRAN_OUTCOME_COMMIT or
// TRAN_OUTCOME_ABORT is decided when it did not, TRAN_OUTCOME_UNKNOWN asks again.
enum : uint32_t { TRAN_OUTCOME_COMMIT = 0, TRAN_OUTCOME_ABORT = 1, TRAN_OUTCOME_UNKNOWN = 2 };
typedef uint32_t (*tran_coordinatorRecovery_t)(tran_tid_t tid, const void *name, uint32_t length);
OMBRIX_EXPORT tran_status_t tran_SetCoordinatorRecovery(tran_coordinatorRecovery_t fn);
// Told, at tran_Ready, of each replayed subordinate branch whose log holds the commit and that names its
// coordinator, with that name: its acknowledgement may have been lost with the process that committed, and
// the coordinator keeps the commit until it has one. Runs on a toolkit thread, without the engine's lock.
typedef void (*tran_committedNotice_t)(const void *coordinator, uint32_t length);
OMBRIX_EXPORT tran_status_t tran_SetCommittedNotice(tran_committedNotice_t fn);

// In doubt only: 1 commits, 0 aborts. A later or presumed outcome that differs is heuristic damage.
OMBRIX_EXPORT tran_status_t tran_ForceHeuristicOutcome(tran_tid_t tid, uint32_t commit);
// Told of a forced outcome of a subordinate that names its coordinator (tran_NameCoordinator), with that
// name, before the outcome is carried out, so that the coordinator can hear of it when it decides: false
// refuses the forced end (the branch stays in doubt). Runs under the engine's lock: it must not call the
// toolkit.
typedef bool (*tran_heuristicNotice_t)(const void *coordinator, uint32_t length, uint32_t commit);
OMBRIX_EXPORT tran_status_t tran_SetHeuristicNotice(tran_heuristicNotice_t fn);
// Outcome known (states 7, 8, 11, 12): gives up on participants not told yet (possible damage), runs what
// remains of the resolution and the Finished upcall, and forgets the transaction.
OMBRIX_EXPORT tran_status_t tran_ForciblyFinish(tran_tid_t tid);
// The Finished upcall runs before tran_End or tran_Abort returns.
OMBRIX_EXPORT tran_status_t tran_RequestPromptFinish(tran_tid_t tid);
// A text the caller releases with tran_StringDestroy; null without memory.
OMBRIX_EXPORT char *tran_TidToString(tran_tid_t tid);
OMBRIX_EXPORT void tran_StringDestroy(char *text);

// ---- callbacks ------------------------------------------------------------------------------------------
// Each runs once: after-resolution once the outcome is known and every participant was told (COMMITTED,
// READ-ONLY or ABORTED upcalls done), before-abort as the abort begins.
OMBRIX_EXPORT tran_status_t tran_CallAfterResolution(tran_tid_t tid, tran_resolutionCallback_t fn, void *arg);
OMBRIX_EXPORT tran_status_t tran_CallBeforeAbort(tran_tid_t tid, tran_resolutionCallback_t fn, void *arg);
// Runs at tran_Ready on a toolkit thread, before replayed work is resolved (at once there when later).
OMBRIX_EXPORT tran_status_t tran_CallDuringRestart(tran_restartCallback_t fn, void *arg);
// tid 0: for every transaction of the process.
OMBRIX_EXPORT tran_status_t tran_CallOnHeuristicDamage(tran_tid_t tid, tran_heuristicDamageCallback_t fn,
                                                       void *arg);
OMBRIX_EXPORT tran_status_t tran_DeclareReportableHeuristicDecisions(tran_tid_t tid, uint32_t level);

// ---- recovery service -----------------------------------------------------------------------------------
OMBRIX_EXPORT tran_status_t tran_RecRefuse(tran_recServiceId_t service, tran_tid_t tid);
OMBRIX_EXPORT tran_status_t tran_RecReadOnly(tran_recServiceId_t service, tran_tid_t tid);
// Before tran_Ready: hands back what the service logged: data the engine gave Write or Prepare, or one of
// the two outcome records. tid 0 takes the restart record. The engine copies the record.
OMBRIX_EXPORT tran_status_t tran_RecReplay(tran_recServiceId_t service, tran_tid_t tid,
                                           tran_logRecord_t record);
// flags must be 0. Null without memory.
OMBRIX_EXPORT tran_logRecord_t tran_LogRecordCons(const void *data, uint32_t length, uint32_t flags);
OMBRIX_EXPORT const void *tran_LogRecordData(tran_logRecord_t record);
OMBRIX_EXPORT uint32_t tran_LogRecordLength(tran_logRecord_t record);
OMBRIX_EXPORT void tran_LogRecordDestroy(tran_logRecord_t record); // the two outcome records stay
OMBRIX_EXPORT const tran_logRecord_t TRAN_LOG_RECORD_COMMIT;
OMBRIX_EXPORT const tran_logRecord_t TRAN_LOG_RECORD_ABORT;

// ---- properties, abort reasons, application ids -------------------------------------------------------
// Keys are made once per name and live as long as the process. The global identifier (one value of at most
// 32 bytes, unique in the region over time) is the engine's and cannot be added to. The abort-format
// property names, by its first value, the key that holds the reason of an abort; the engine's own reasons
// go under TRAN_PROPERTY_KEY_ABORT_DATA as a 4-byte reason.
OMBRIX_EXPORT const tran_propertyKey_t TRAN_PROPERTY_KEY_GLOBAL_IDENTIFIER;
OMBRIX_EXPORT const tran_propertyKey_t TRAN_PROPERTY_KEY_ABORT_FORMAT;
OMBRIX_EXPORT const tran_propertyKey_t TRAN_PROPERTY_KEY_ABORT_DATA;
OMBRIX_EXPORT tran_status_t tran_PropertyKeyCreate(const char *name, uint32_t length,
                                                   tran_propertyKey_t *key);
OMBRIX_EXPORT tran_status_t tran_PropertyValueCreate(const void *data, uint32_t length,
                                                     tran_propertyValue_t *value);
// Takes the value over, also when it fails.
OMBRIX_EXPORT tran_status_t tran_PropertyAdd(tran_tid_t tid, tran_propertyKey_t key,
                                             tran_propertyValue_t value);
// A copy of the key's values, released with tran_PropertyValueArrayDestroy; TRAN_STATUS_NO_PROPERTY when
// none.
OMBRIX_EXPORT tran_status_t tran_PropertyRetrieve(tran_tid_t tid, tran_propertyKey_t key,
                                                  tran_propertyValueArray_t **values);
OMBRIX_EXPORT uint32_t tran_PropertyValueLength(tran_propertyValue_t value);
OMBRIX_EXPORT const void *tran_PropertyValueData(tran_propertyValue_t value);
OMBRIX_EXPORT void tran_PropertyValueArrayDestroy(tran_propertyValueArray_t *values);
OMBRIX_EXPORT tran_status_t tran_AbortReason(tran_tid_t tid, uint32_t *reason);
OMBRIX_EXPORT const char *tran_AbortReasonToString(uint32_t reason); // static text, "" for none
// The format id of the toolkit's standard abort data (a reason word after it), which resource managers'
// server-side transactions are aborted with.
OMBRIX_EXPORT const uint8_t OMBRIX_STANDARD_FORMAT_UUID[16];
OMBRIX_EXPORT tran_status_t tran_AbortDataToReason(const void *data, uint32_t length, uint32_t *reason);
// 1 to 24 bytes; null otherwise. The engine keeps the one the application-id upcall gives.
OMBRIX_EXPORT tran_applId_t tran_ApplIdCreate(const void *data, uint32_t length);

// ---- thread binding ---------------------------------------------------------------------------------------
// A bound thread is certified: XA resource managers see the transaction on it (xa_start). Decertify
// suspends the thread's branches, Certify resumes them, End ends them.
OMBRIX_EXPORT int threadTid_Begin(tran_tid_t tid); // 1 bound, 0 refused (unknown, ending, or already bound)
OMBRIX_EXPORT tran_status_t threadTid_End(void);
OMBRIX_EXPORT tran_tid_t threadTid_Lookup(void); // 0 when unbound
OMBRIX_EXPORT tran_status_t threadTid_Certify(void);
OMBRIX_EXPORT tran_status_t threadTid_Decertify(void);
OMBRIX_EXPORT int threadTid_IsCertified(void);

// ---- XA service
// ---------------------------------------------------------------------------------------------
enum : tran_status_t {
    TMXA_STATUS_INVALID = 0x778B7001,
    TMXA_STATUS_NO_RMI = 0x778B7002,      // no such resource manager
    TMXA_STATUS_OPEN_FAILED = 0x778B7003, // xa_open refused: the resource manager stays closed
    TMXA_STATUS_NONE = 0x778B7008,        // nothing to list or to open
};
// Serialisation of a resource manager's calls: all calls, only xa_start/xa_end, one thread associated at a
// time, or none.
enum : uint32_t {
    TMXA_SERIALIZE_ALL_OPERATIONS = 0,
    TMXA_SERIALIZE_START_END = 1,
    TMXA_SERIALIZE_SINGLE_ASSOCIATION = 2,
    TMXA_SERIALIZE_MULTIPLE_ASSOCIATION = 3,
};
// tmxa_SetRMIOptions bit: after an XA error the resource manager is disabled (no new branches) until
// tmxa_EnableRMI; tmxa_ListRMIs lists the disabled ones.
enum : uint32_t { TMXA_OPTION_DISABLE_ON_ERROR = 0x1 };
OMBRIX_EXPORT tran_status_t tmxa_RegisterRMI(const char *openString, const char *closeString,
                                             struct xa_switch_t *xaSwitch, uint32_t serialize,
                                             uint32_t *rmid);
OMBRIX_EXPORT tran_status_t tmxa_SetRMIOptions(uint32_t rmid, uint32_t options);
OMBRIX_EXPORT tran_status_t tmxa_Init(void);
// xa_open of every registered resource manager; TMXA_STATUS_NONE when none is registered.
OMBRIX_EXPORT tran_status_t tmxa_OpenRMIs(void);
// Opens any that is still closed; TMXA_STATUS_OPEN_FAILED when one stays closed.
OMBRIX_EXPORT tran_status_t tmxa_check_for_RMOpen(void);
OMBRIX_EXPORT tran_status_t tmxa_CloseRMIs(void);
// The disabled resource managers: an array the caller gives back with tmxa_Free; TMXA_STATUS_NONE when none.
OMBRIX_EXPORT tran_status_t tmxa_ListRMIs(uint32_t *count, uint32_t **rmids);
OMBRIX_EXPORT tran_status_t tmxa_EnableRMI(uint32_t rmid); // opens it again when closed
OMBRIX_EXPORT void tmxa_Free(void *block);

// ---- transactional RPC set-up
// -------------------------------------------------------------------------------- Units of work stay local
// to the process: these calls check and keep the set-up.
typedef struct trpc_protseqVector {
    uint32_t count;
    unsigned char *protseq[1]; // count entries
} trpc_protseqVector_t;
enum : tran_status_t {
    TRPC_STATUS_INVALID = 0x77A1C001,
    TRPC_STATUS_NOT_INITIALISED = 0x77A1C002,
};
OMBRIX_EXPORT tran_status_t trpc_UseProtseqVector(const trpc_protseqVector_t *vector);
OMBRIX_EXPORT tran_status_t trpc_SetEnvironment(uint32_t nameService, uint32_t useProtseqs,
                                                const char *serverName, uint32_t w4, uint32_t w5);
OMBRIX_EXPORT tran_status_t trpc_Init(void);
OMBRIX_EXPORT tran_status_t trpc_Terminate(void);
