// Region control: the operations of region control (joining a process to its region, attach and detach,
// start-up, children, servers and shutdown, the restart file, the built-in transactions). The region control
// area and the control section are laid out in conco_rca.h; the process-wide words every layer reads are
// declared in base/procwords.h.
#pragma once

#include "base/kovabase.h"
#include "base/procwords.h"
#include "kon/co/conco_rca.h"
#include "platform/toolkit/ombrix.h"

#include <cstddef>
#include <cstdint>

struct RegRE_IEntry;
struct TCA;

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

// Process-wide words of region control beside those of base/procwords.h.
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
// In a region process other than the main one, once the main process has ended without ending the region
// (killed): says so and ends this process as a region halt does (ConCO_TerminateCleanly), within seconds
// even when its clean-up cannot finish.
void ConCO_MainProcessEnded(void) __attribute__((noreturn));

// The application manager's pool of servers.
KOVA_EXPORT void ConCO_StartServers(uint32_t count);
void ConCO_TerminateServers(void);
// Starts a recovery server for appSrvId (reserved already when alreadyReserved is 1), one more in the pool's
// ServerCount until its reaper takes it back: 0 or 0x0520000E.
KOVA_EXPORT uint32_t ConCO_CreateRecoveryServer(uint32_t appSrvId, int32_t alreadyReserved);
enum : uint32_t { CONCO_RC_NO_RECOVERY_SERVER = 0x0520000Eu };
