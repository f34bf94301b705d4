// Log and journals: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with DAMJO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "dam/jo/damjo_handle.h"
#include "reg/dc/regdc_rca.h"

#include <cstdint>

struct RegDC_WaitControl_t;

// The owner's failure while it is not built.
#define DAMJO_ENOT_BUILT 0x0C2001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamJO_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamJO_ValidDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t DamJO_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);
// ---- user journals (the journal commands and INQUIRE/SET JOURNALNUM) ----
enum : uint32_t {
    DAMJO_OPENSTATUS_CLOSED = 0,
    DAMJO_OPENSTATUS_OPEN = 1,
    DAMJO_EJOURNAL_FAILED = 0x0C200002u, // the definition or its queues could not be handled
    DAMJO_EDISKS_UNUSABLE = 0x0C200005u,
    DAMJO_ENO_JOURNAL = 0x0C200008u, // no journal of the key, or a refused change of one
};
// The journal's open status for an INQUIRE from a copy of its entry: *Status 1 open, 0 closed. 0.
KOVA_EXPORT uint32_t DamJO_GetOpenStatus(const void *IEntry, int32_t *Status);
// Opens journal Key (two digits): 0 when opened or already open, DAMJO_ENO_JOURNAL, DAMJO_EDISKS_UNUSABLE
// (it stays closed) or DAMJO_EJOURNAL_FAILED.
KOVA_EXPORT uint32_t DamJO_OpenJournal(const char *Key);
// Closes, or switches to its other disk, journal Key: a handler result with the current task's EIB set.
KOVA_EXPORT uint32_t DamJO_CloseJournal(const char *Key);
KOVA_EXPORT uint32_t DamJO_SwitchJournal(const char *Key);

// self-check of one entry.
KOVA_EXPORT uint32_t DamJO_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);

// Asks the log daemon for a checkpoint (0, 0).
KOVA_EXPORT void DamJO_NotifyLog(uint32_t a, uint32_t b);
// Self-check of the recovery log: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t DamJO_Introspect(uint32_t level);
// ---- the least recovery log service of units of work ----
// Each region process keeps its own log of the log manager (damjo_log.h): "KOVA_AS_<AppSrvId>_<applid>" in
// the region directory's "log", each record the 20-byte prefix and the payload under the writer's record
// type. A FORCE write is on disk before it returns. There are no archive chains, checkpoints or region-wide
// sequence numbers yet.
struct Tid;

// The 20-byte prefix of every record body.
struct DamJO_ASPrefix {
    uint32_t ModuleId;
    uint32_t ChainMode; // 0 the tid's chain, 1 ends the chain, 2 preserved record without a tid
    uint32_t RSN;
    uint32_t ProcessId;
    uint32_t TranTid;
};
KOVA_LAYOUT_SIZE(DamJO_ASPrefix, 20);

enum : uint32_t { DAMJO_WRITE_BUFFER = 0, DAMJO_WRITE_FORCE = 1 };
enum : uint32_t { DAMJO_ENO_PRESERVED = 0x0C400005u }; // the process's log preserves no record

// Registers moduleId for recovery-log checkpoints (process-local here).
KOVA_EXPORT void DamJO_Register(uint32_t moduleId);
// Creates the region's empty master log at a cold start (nothing to do for the least log).
KOVA_EXPORT void DamJO_ColdStart(void);
// Opens the calling process's own log. When a recovery of this AppSrvId is registered, the log of its
// previous owner is taken over: each of its records of module 16 goes to TasLU_ProcessLogRecord and its
// preserved record is kept; otherwise the log starts empty. Halts on failure.
KOVA_EXPORT void DamJO_InitRAS(void);
// Writes one record (buffers[0] is filled with the prefix; buffers 1..count are the payload) into the
// calling process's own log; handle receives its position. Halts (U2498) when the write fails.
KOVA_EXPORT void DamJO_WriteByTid(uint32_t moduleId, const Tid *tid, uint16_t recordType, uint32_t writeMode,
                                  uint32_t chainMode, uint16_t count, const void **buffers, uint32_t *lengths,
                                  DamJO_RecordHandle *handle);
// The record this process's log preserves (the last written with chain mode 2): 0 with a copy the caller
// frees with free(), or DAMJO_ENO_PRESERVED.
KOVA_EXPORT uint32_t DamJO_ReadPreservedRecord(void **data, uint32_t *size, uint32_t *recordType,
                                               uint32_t *moduleId);
// Ends the archive chain of a tid's text (end 1) or opens it; nothing to do without archive chains.
KOVA_EXPORT void DamJO_UpdateChainTable(const char *chainId, const uint32_t *lsn, uint32_t end);
KOVA_EXPORT void DamJO_ManageArchiveTail(void);
// "<log directory>/<log name>" of the calling process's own log ("" before DamJO_InitRAS).
KOVA_EXPORT const char *DamJO_OwnLogPath(void);

// ---- restart: records read back, the master log's checkpoints and the previous run's logs ----
enum : uint32_t {
    DAMJO_EBUFFER_SMALL = 0x0C400002u, // DamJO_Read: the record does not fit the buffer
    DAMJO_MAX_RECORD_SIZE = 4194164u,  // no payload is larger: a log record's room less its prefix
};

// 1 when all 12 bytes of the handle are 0.
KOVA_EXPORT int32_t DamJO_IsHandleNull(const DamJO_RecordHandle *handle);
// 1 when RSN a is newer than RSN b: signed, unsigned once the region's counter has gone negative.
KOVA_EXPORT int32_t DamJO_IsNewerRsn(uint32_t a, uint32_t b);
// Reads the record at handle from the log of application server appSrvId (the caller's own log): 0 with the
// data after the 20-byte prefix at the start of buffer and its size, the record's tid, type and module id;
// DAMJO_EBUFFER_SMALL with *size the room needed. Any other failure halts the region.
KOVA_EXPORT uint32_t DamJO_Read(uint32_t appSrvId, const DamJO_RecordHandle *handle, void *buffer,
                                uint32_t bufferSize, uint32_t *size, ::Tid *tid, uint32_t *recordType,
                                uint32_t *moduleId);
// The log daemon's checkpoint of the master log: kind 1 at a shutdown that is not immediate, 0 otherwise.
// Every registered module gives its data (module 16: TasLU_Checkpoint).
KOVA_EXPORT void DamJO_Checkpoint(uint32_t kind);
// Reads the master log's last checkpoint and gives each module its data (module 16: TasLU_RestoreCheckpoint);
// *warmStart is 1 when that checkpoint was taken at a normal shutdown.
KOVA_EXPORT void DamJO_ProcessCheckpoints(int32_t *warmStart);
// The logs of the previous run's application servers: open, truncate, close; InitRsn sets the region's record
// sequence number above theirs; StartServersForRecovery starts a recovery server for each.
KOVA_EXPORT void DamJO_OpenOldLogs(void);
KOVA_EXPORT void DamJO_TruncateOldLogs(void);
KOVA_EXPORT void DamJO_InitRsn(void);
KOVA_EXPORT void DamJO_CloseOldLogs(void);
KOVA_EXPORT void DamJO_StartServersForRecovery(void);
// Hands the master log to the log daemon: waits until the daemon is ready, then wakes it.
KOVA_EXPORT void DamJO_ReleaseMasterLog(void);
// The region's application id as the recovery log keeps it in its region area: 19 bytes of text, NUL-padded,
// copied into applId. Region memory must be attached.
KOVA_EXPORT void DamJO_GetRegionApplId(char applId[19]);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the recovery log and the user journals.
KOVA_EXPORT void DamJO_InitRegion(void);
// Removes the log files of the server of tca that ended abnormally.
KOVA_EXPORT void DamJO_ASTerminated(TCA *tca);
// At the end of a server: closes its log and has the log daemon drop its log id (own 1: tca is the caller's).
KOVA_EXPORT void DamJO_ProcessExit(TCA *tca, int32_t own);
// The log daemon's whole main; returns after its stop command.
KOVA_EXPORT void DamJO_LogDaemon(void);
// Region shutdown: posts the stop command to the log daemon.
KOVA_EXPORT void DamJO_Shutdown(void);
