// Interval control: start requests (START and internal starts), the interval-control process, the start
// type and notifications of the tasks it starts, and the task's date and time.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;
struct TCA_Task;
struct PincaOptions;

// How interval control started a task (its program-interface start type).
enum : int32_t {
    CONTI_STARTTYPE_NONE = 0,
    CONTI_STARTTYPE_START_DATA = 1,
    CONTI_STARTTYPE_START = 2,
    CONTI_STARTTYPE_TRIGGERED = 3,
    CONTI_STARTTYPE_INTERNAL = 4,
    CONTI_STARTTYPE_FOOTPRINT = 5,
    CONTI_STARTTYPE_STARTUP = 6,
    CONTI_STARTTYPE_FEPI = 7,
};

// The program-interface start type of the current task: CONTI_STARTTYPE_NONE when interval control did not
// start it.
KOVA_EXPORT int32_t ConTI_GetStartType(void);
// An automatically started task begins: 0 when interval control accepted the notification.
KOVA_EXPORT uint32_t ConTI_NotifyAsyncStart(void);
// A task a caller's request started (through the RPC listener) begins: no element of the queue started it,
// so none is looked for, and an element due for the same transaction stays for the task it starts. 0.
KOVA_EXPORT uint32_t ConTI_NotifyCalledStart(void);
// The current local date and time as the EIB holds them: packed 0CYYDDD+ and 0HHMMSS+.
KOVA_EXPORT void ConTI_EIBDateTime(uint8_t date[4], uint8_t time[4]);
// Stores the current date and time into the task's EIB and, with withAbstime 1, the packed ABSTIME (local
// milliseconds since 1900) through the options' ABSTIME address.
KOVA_EXPORT void ConTI_GetDateTime(int32_t withAbstime, PincaOptions *options);
// ASKTIME (function code 4): QMV_OK.
KOVA_EXPORT uint32_t ConTI_Ask(PincaOptions *options);
// FORMATTIME (function code 22): QMV_OK, or QMV_CONDITION with ERROR for an ABSTIME that is negative or
// not packed decimal (no area written then).
KOVA_EXPORT uint32_t ConTI_Format(PincaOptions *options);
// Copies the terminated text into area, blanks after it up to width; no terminator. A text longer than
// width abends the task (A57A).
KOVA_EXPORT void ConTI_CopyPadded(const char *text, uint32_t width, char *area);

// A count of milliseconds since 1 January 1900 00:00, broken down by the Gregorian calendar.
struct ConTI_BrokenTime {
    int32_t Year;
    int32_t Month;      // 1-12
    int32_t DayOfMonth; // 1-31
    int32_t Hours;
    int32_t Minutes;
    int32_t Seconds;
    int32_t DayOfWeek;  // 0 Sunday to 6 Saturday
    uint16_t DayOfYear; // 1-366
    uint16_t Reserved;
    int32_t DayCount; // days since 1 January 1900, that day counting 1
};
KOVA_EXPORT void ConTI_Convert1900Time(uint64_t milliseconds, ConTI_BrokenTime *parts);

// Whether the task of tca holds ENQ locks (interval control keeps them in its per-task part). The caller
// holds tca's TCAMutex.
KOVA_EXPORT int32_t ConTI_HoldsEnqLocks(const TCA *tca);
// Whether the task of tca holds internal locks of region components (ConTI_Lock), as ConTI_HoldsEnqLocks.
KOVA_EXPORT int32_t ConTI_HoldsInternalLocks(const TCA *tca);

// The name of the transient-data queue whose trigger started the task of tca (start type 3) into name (5
// bytes): 0, or CONTI_RC_NOT_TRIGGERED.
enum : uint32_t { CONTI_RC_NOT_TRIGGERED = 0x3a0000du };
KOVA_EXPORT uint32_t ConTI_GetQueueName(const TCA *tca, char *name);

// Interval control's part in the end of a task or a process.
// Interrupts the DELAY the current task waits in (a purge).
KOVA_EXPORT void ConTI_CancelDelay(void);
// Deletes the DELAY element of task when its process has ended, and marks for deletion the elements that
// process was still setting up.
KOVA_EXPORT void ConTI_DeleteDelay(TCA_Task *task);
// The automatically started task of tca ends (normal 1) or its process ended (0): its element and start
// data are deleted or committed, a trigger is ended.
KOVA_EXPORT void ConTI_NotifyAsyncEnding(TCA *tca, int32_t normal);
// Marks the automatic-start element (null: the one matching termId and tranId) for deletion, ends a
// transient-data trigger and wakes the interval-control loop.
KOVA_EXPORT void ConTI_NotifyAsyncFail(void *element, const char *termId, const char *tranId);
// Removes the task of tca from any lock queue it waits in.
KOVA_EXPORT void ConTI_ReleaseLockWait(TCA *tca);
enum : int32_t { CONTI_LOCKTYPE_ENQ = 0, CONTI_LOCKTYPE_LOCK = 1 };
// ENQ (function code 18) and DEQ (14): QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_Enq(PincaOptions *options);
KOVA_EXPORT uint32_t ConTI_Deq(PincaOptions *options);
// Internal locks of region components, held until unlocked or the task ends. resource names the lock (length
// 1-255) or, with length 0, is the lock. lockOpt CONTI_LOCKOPT_WAIT waits as long as it takes;
// CONTI_LOCKOPT_TIMEOUT at most timeout seconds (0: not at all). QMV_OK, 0x3A00011 (length), 0x3A0000B (busy
// or timed out), 0x3A00009 (no storage) or QMV_ABEND. LockOnce does not count a lock the task holds again.
enum : uint32_t { CONTI_LOCKOPT_WAIT = 0, CONTI_LOCKOPT_TIMEOUT = 1 };
KOVA_EXPORT uint32_t ConTI_Lock(const void *resource, uint16_t length, uint32_t lockOpt, int32_t timeout);
KOVA_EXPORT uint32_t ConTI_LockOnce(const void *resource, uint16_t length, uint32_t lockOpt, int32_t timeout);
// One level of the task's internal lock: QMV_OK, 0x3A00011 or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_Unlock(const void *resource, uint16_t length);
// Releases every ENQ or LOCK lock (type) that task holds.
KOVA_EXPORT void ConTI_ReleaseAll(int32_t type, TCA_Task *task);

// RETRIEVE (71), DELAY (10) and CANCEL (6): QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_Retrieve(PincaOptions *options);
KOVA_EXPORT uint32_t ConTI_Delay(PincaOptions *options);
KOVA_EXPORT uint32_t ConTI_Cancel(PincaOptions *options);
// Cancels the first pending internal start of tranId: QMV_OK, 0x3A0000F (none), 0x3A00012 (no longer
// pending) or the start cancel's result.
KOVA_EXPORT uint32_t ConTI_CancelRun(const char *tranId);
// At a restart: rebuilds the element of the start-data queue named reqId (8 bytes, NUL-filled), or leaves a
// placeholder for CUBS to retry when the queue cannot be read. A damaged element halts the region.
KOVA_EXPORT void ConTI_RestoreICE(const char reqId[8]);
// CUBS, the built-in retry of unreadable start data (its arguments unused): QMV_OK or a failure code.
KOVA_EXPORT int32_t ConTI_CUBS(int32_t argc, char **argv);
// Task end: 1 when a backout left start data of a protected RETRIEVE to delete, which
// ConTI_AsyncProtEnding does (QMV_OK or QMV_ABEND).
KOVA_EXPORT int32_t ConTI_ProtectedRetrieveBackedOut(void);
KOVA_EXPORT uint32_t ConTI_AsyncProtEnding(TCA_Task *task);
// The terminal shell's questions and events (terminal ids compared on 4 characters): whether any element,
// or a protected expirable start, names the terminal (1 or 0); the terminal is ready (its waiting starts
// may go) or uninstalled (its waiting starts and triggers go with their data).
KOVA_EXPORT int32_t ConTI_ATIsQueued(const char *termId);
KOVA_EXPORT int32_t ConTI_ATIsProtected(const char *termId);
KOVA_EXPORT void ConTI_TerminalReady(const char *termId);
KOVA_EXPORT void ConTI_TerminalUninstalled(const char *termId);
// Transient data: a read emptied queue. 0 when it is the current task's trigger queue, else 0x3C00007.
KOVA_EXPORT uint32_t ConTI_NotifyQueueZero(const char *queue);
// The dump routine of interval control (kind 0: the region's structures, else the task's): 0, the dump
// writer's failure or 0x1A200008.
KOVA_EXPORT uint32_t ConTI_Dump(int32_t kind);
// Self-check of interval control: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t ConTI_Introspect(uint32_t level);
enum : uint32_t { CONTI_INTERVAL_LIMIT = 360000 }; // seconds: a start interval stays below it
// Schedules tranId as an internal start after hours:minutes:seconds (in all below CONTI_INTERVAL_LIMIT
// seconds), on terminal termId (null: none), for the trigger of transient-data queue trigQ (null: none), with
// startKind 2 and the 8-character reqId (null: a generated one). QMV_OK, 0x3A00003 (the interval),
// 0x3A00007 (the terminal), 0x3A00008 (the transaction), 0x3A00004 (the reqid is in use) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_RequestRun(const char *tranId, const char *termId, const char *trigQ,
                                      uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t startKind,
                                      const char *reqId);

// A front-end start of tranId on termId at once with length bytes of start data; reqIdOut (8 bytes) gets
// the generated reqid. Validation's or set-up's result.
KOVA_EXPORT uint32_t ConTI_RequestFEPIRun(const char *tranId, const char *termId, const void *data,
                                          uint16_t length, char reqIdOut[8]);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of interval control.
KOVA_EXPORT void ConTI_Startup(void);
// Starts the periodic interval-control scan CICE.
KOVA_EXPORT void ConTI_InitCICE(void);
// CICE, the built-in element scan (argument count 1, {transaction id, null}): QMV_OK.
KOVA_EXPORT int32_t ConTI_CICE(int32_t argc, char **argv);
// Wakes the interval-control process.
KOVA_EXPORT void ConTI_HBWakeup(int32_t reason);
// Thread body of the interval-control process: the scan for expired posts; runs until cancelled.
KOVA_EXPORT void ConTI_ScanForHandPosts(void *unused);
// The interval-control process's main thread: starts due elements until interval control is shut down.
KOVA_EXPORT void ConTI_StartTransactions(void);
// Region shutdown: stops the interval-control process.
KOVA_EXPORT void ConTI_Shutdown(void);

// The START command (function code 96): QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_RequestStart(PincaOptions *options);
// POST (function code 149) and WAIT EVENT (150): QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_RequestPost(PincaOptions *options);
KOVA_EXPORT uint32_t ConTI_RequestWaitEvent(PincaOptions *options);
// Where a CANCEL with SYSID or TRANSID runs: the shipped request's result, QMV_CONDITION (NOTAUTH) or
// CONTI_WLOCAL_REQUEST (0x3C00004) when it is this region's to do.
KOVA_EXPORT uint32_t ConTI_ShipCancel(PincaOptions *options);
// INQUIRE REQID (function code 153): QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND.
KOVA_EXPORT uint32_t ConTI_InqReqID(PincaOptions *options);

// Starts for other systems: automatic-initiate descriptors (AIDs) and what the remote scheduler takes out.
enum : uint32_t {
    CONTI_AIDTYPE_SCHEDULE = 0,
    CONTI_AIDTYPE_REMDEL = 1,
    CONTI_AIDTYPE_CANCEL = 2,
    CONTI_AIDTYPE_XCANCEL = 3,
    CONTI_AIDTYPE_FOOTPRINT = 5,
    CONTI_AIDTYPE_ALL = 6, // only to delete: every kind
};
enum : uint32_t {
    CONTI_SHIPREQ_FIRST = 0,
    CONTI_SHIPREQ_NEXT = 1,
    CONTI_SHIPREQ_ANY = 2,
    CONTI_SHIPREQ_PURGE = 3
};
enum : uint32_t { CONTI_SHIPRESP_RESTORE = 0, CONTI_SHIPRESP_REQUEUE = 1, CONTI_SHIPRESP_DONE = 2 };
// What the remote scheduler keeps of the element it took out; Terminal "EVLN": none was taken out.
struct ConTI_ShipContext {
    char TransId[5];
    char Terminal[5];
    uint32_t AIDType;
    char OrigSys[5];
    char TOSApplid[9];
    uint32_t IsAID; // 1: an AID rather than a shipped start
    void *ICE;
};
// QMV_OK, 0x3A00004 (no reqid is free) or QMV_ABEND. tranId, origSys and tosApplid may be null.
KOVA_EXPORT uint32_t ConTI_AddAID(const char *sysId, uint32_t aidType, const char *termId, const char *tranId,
                                  const char *origSys, const char *tosApplid);
// Removes the descriptors (with CONTI_AIDTYPE_ALL also the shipped starts) of sysId and termId; ones taken
// out are only marked. QMV_OK.
KOVA_EXPORT uint32_t ConTI_DeleteAID(const char *sysId, uint32_t aidType, const char *termId,
                                     const char *tranId);
// Removes what was not shipped within its age in hours (0: kept).
KOVA_EXPORT void ConTI_PurgeExpiredAIDs(uint16_t startAgeHours, uint16_t internalAgeHours);
// Takes out (request 0, 1), looks for (2) or drops (3) the elements for sysId; request 1 first settles the
// element taken out last by response. *last: 1 when nothing follows; *found: 1 when one was found. QMV_OK.
KOVA_EXPORT uint32_t ConTI_GetShippableICEs(const char *sysId, uint32_t request, uint32_t response,
                                            ConTI_ShipContext *context, uint32_t *last, uint32_t *found);
