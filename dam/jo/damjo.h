// Log and journals: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with DAMJO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "dam/jo/damjo_handle.h"
#include "dam/jo/damjo_log.h"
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
    DAMJO_ESTORAGE = 0x0C200002u,     // definition-store storage could not be obtained or released
    DAMJO_ENOT_OPEN = 0x0C200004u,    // a switch of a journal that is not open
    DAMJO_EOPEN_FAILED = 0x0C200005u, // the journal's files are not usable: it stays closed
    DAMJO_EINVALID = 0x0C200008u,     // no journal of the key, or a refused change of one
    DAMJO_EJOURNAL_FAILED = DAMJO_ESTORAGE,
    DAMJO_EDISKS_UNUSABLE = DAMJO_EOPEN_FAILED,
    DAMJO_ENO_JOURNAL = DAMJO_EINVALID,
    DAMJO_ECONDITION = 0x0C200003u,     // a journal command's validation set a condition
    DAMJO_WNOSPACE_RETRY = 0x0C400001u, // a no-space wait is done: write again
};
// The journal's files are usable (both writable or creatable, distinct, one current); empty file names
// get their defaults in the entry. 1 or 0.
KOVA_EXPORT int32_t DamJO_IsOpenValid(const char *Key, void *IEntry);
// Region start: opens every journal whose definition asks for it.
KOVA_EXPORT void DamJO_UsrJnlInit(void);
// The journal's open status for an INQUIRE from a copy of its entry: *Status 1 open, 0 closed. 0.
KOVA_EXPORT uint32_t DamJO_GetOpenStatus(const void *IEntry, int32_t *Status);
// Opens journal Key (two digits): 0 when opened or already open, DAMJO_ENO_JOURNAL, DAMJO_EDISKS_UNUSABLE
// (it stays closed) or DAMJO_EJOURNAL_FAILED.
KOVA_EXPORT uint32_t DamJO_OpenJournal(const char *Key);
// Closes, or switches to its other disk, journal Key: a handler result with the current task's EIB set.
KOVA_EXPORT uint32_t DamJO_CloseJournal(const char *Key);
KOVA_EXPORT uint32_t DamJO_SwitchJournal(const char *Key);

// JOURNAL and WAIT JOURNAL: QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND (abend code stored).
struct PincaOptions;
struct TCA_Task;
KOVA_EXPORT uint32_t DamJO_ECWrite(PincaOptions *Args);
KOVA_EXPORT uint32_t DamJO_ECSynchronise(PincaOptions *Args);
// Pins journal Key (two digits) for a command: QMV_OK with *IEntry held and locked, or DAMJO_ECONDITION with
// EIBRESP set (JIDERR, NOTAUTH, NOTOPEN) and nothing held.
KOVA_EXPORT uint32_t DamJO_ValidateUserJnl(PincaOptions *Args, const char *Key, void **IEntry);
// Sets EIBRESP to *Condition when one is given and releases the held journal of JournalKey.
KOVA_EXPORT void DamJO_RaiseCondInUserJnl(const uint32_t *Condition, TCA_Task *Task, const char *JournalKey);
// One step of a JOURNAL's wait while the file system is full (Count kept by the caller, from 0):
// DAMJO_WNOSPACE_RETRY after a minute's sleep, 0 when no wait is (any longer) in progress, QMV_ABEND with
// AKCS stored when the task's limit is passed.
KOVA_EXPORT uint32_t DamJO_HandleNoSpace(uint32_t Status, uint32_t Limit, PincaOptions *Args,
                                         uint32_t *Count);
// The journal category's statistics record of the region area's twelve items; interval output resets them.
KOVA_EXPORT uint32_t DamJO_ProduceStats(uint32_t Category, uint32_t Format, const char *Key, uint32_t Type);

// self-check of one entry.
KOVA_EXPORT uint32_t DamJO_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);

// Self-check of the recovery log: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t DamJO_Introspect(uint32_t level);
// The recovery log's row of the dump-function table: with 0 the region-wide area, its lists and the log
// manager; with 1 the calling process's area, chains, preserved record and JOURNAL buffer. 0, the first
// failing dump write's result, or 0x1A200008 when a list was found damaged.
KOVA_EXPORT uint32_t DamJO_Dump(int32_t part);

// ---- the recovery log: server logs, record sequence numbers, the log daemon, checkpoints, restart ----
// Each application server writes its own log "KOVA_AS_<AppSrvId>_<applid>" in the region directory's
// "log"; the log daemon owns the master log "KOVA_ML_<region>". Layouts are in damjo_rca.h.
struct Tid;
struct DamJO_LogName;
struct DamJO_RestartRecord;

// The 20-byte prefix of every record of a server log.
struct DamJO_ASPrefix {
    uint32_t ModuleId;  // 0 marks a marker record
    uint32_t ChainMode; // 0 the tid's chain, 1 ends the chain, 2 ends it and is the preserved record
    uint32_t RSN;
    uint32_t ProcessId; // the tid, first word
    uint32_t TranTid;
};
KOVA_LAYOUT_SIZE(DamJO_ASPrefix, 20);

enum : uint32_t { DAMJO_WRITE_BUFFER = 0, DAMJO_WRITE_FORCE = 1 };
enum : uint32_t {
    DAMJO_EBUFFER_SMALL = 0x0C400002u,       // DamJO_Read: the record does not fit the buffer
    DAMJO_NO_PRESERVED_RECORD = 0x0C400004u, // the server's log preserves no record
    DAMJO_MAX_RECORD_SIZE = 4194164u,        // no payload is larger: a log record's room less its prefix
};

// Registration of a module (16, 22, 23) at region start; halts on a second one, a fifth, or too late.
KOVA_EXPORT void DamJO_Register(uint32_t moduleId);
// 1 with *index its place when moduleId is registered.
KOVA_EXPORT int32_t DamJO_IsRegistered(uint32_t moduleId, uint16_t *index);
// The next record sequence number; every CheckpointInterval numbers the log daemon is asked for a checkpoint.
KOVA_EXPORT uint32_t DamJO_GetRsn(uint32_t *rsn);
// Sets the counter past the newest numbers of the old logs (emergency restart).
KOVA_EXPORT void DamJO_InitRsn(void);
// RSN order: signed while the counter is not negative, unsigned once it has passed 0x7FFFFFFF.
KOVA_EXPORT int32_t DamJO_IsOlderRsn(uint32_t a, uint32_t b);
KOVA_EXPORT int32_t DamJO_IsNewerRsn(uint32_t a, uint32_t b);
KOVA_EXPORT int32_t DamJO_IsEqualRsn(uint32_t a, uint32_t b);

// Writes one record (buffers[0] is filled with the prefix; buffers 1..count are the payload) into the
// calling server's own log; handle receives its RSN and LSN. Halts (U2498) when the write fails.
KOVA_EXPORT void DamJO_WriteByTid(uint32_t moduleId, const Tid *tid, uint16_t recordType, uint32_t writeMode,
                                  uint32_t chainMode, uint16_t count, const void **buffers, uint32_t *lengths,
                                  DamJO_RecordHandle *handle);
KOVA_EXPORT uint32_t DamJO_Write(uint32_t moduleId, uint16_t recordType, uint32_t writeMode,
                                 const void *buffer, uint32_t size, DamJO_RecordHandle *handle);
// The preserved-record slot's data, at least size bytes, RecordSize set to size.
KOVA_EXPORT uint8_t *DamJO_GrowRecordBuffer(uint32_t size, uint32_t moduleId);
// The preserved record: 0 with a pointer into the slot (past the prefix), or DAMJO_NO_PRESERVED_RECORD.
KOVA_EXPORT uint32_t DamJO_ReadPreservedRecord(void **data, uint32_t *size, uint32_t *recordType,
                                               uint32_t *moduleId);
// Reads the record at handle from the log of application server appSrvId: 0 with the data after the prefix
// at the start of buffer and its size, the record's tid, type and module id; DAMJO_EBUFFER_SMALL.
KOVA_EXPORT uint32_t DamJO_Read(uint32_t appSrvId, const DamJO_RecordHandle *handle, void *buffer,
                                uint32_t bufferSize, uint32_t *size, ::Tid *tid, uint32_t *recordType,
                                uint32_t *moduleId);
// 1 when all 12 bytes of the handle are 0.
KOVA_EXPORT int32_t DamJO_IsHandleNull(const DamJO_RecordHandle *handle);
// "<log directory>/<log name>" of the calling process's own log.
KOVA_EXPORT const char *DamJO_OwnLogPath(void);

// A cursor over a whole log with a region read buffer that grows for each record.
struct DamJO_CursorDescriptor {
    DamJO_LogCursor *LogCursor = nullptr;
    void *Buffer = nullptr;
    uint32_t BufferSize = 0;
    uint32_t RecordLength = 0;
    uint32_t RecordType = 0;
    DamJO_LSN Lsn = {0, 0};
    char LogName[200] = {};
};
KOVA_EXPORT void DamJO_OpenCursor(DamJO_LogHandle log, const char *logName, DamJO_LSN start, DamJO_LSN end,
                                  DamJO_CursorDescriptor *cursor);
// 0, DAMJO_LOG_END_OF_CURSOR at the end, or another log status.
KOVA_EXPORT uint32_t DamJO_ReadCursor(DamJO_CursorDescriptor *cursor);
KOVA_EXPORT void DamJO_CloseCursor(DamJO_CursorDescriptor *cursor);
KOVA_EXPORT void DamJO_ReadRestartRecord(DamJO_LogHandle log, const char *logName,
                                         DamJO_RestartRecord *record);
// Record lsn into *buffer (region storage, grown as needed); *sizeOut its length.
KOVA_EXPORT uint32_t DamJO_ReadMarkerRecord(DamJO_LogHandle log, const char *logName, DamJO_LSN lsn,
                                            uint32_t bufferSizeIn, void **buffer, uint32_t *sizeOut);

// The log daemon's whole main; returns after its stop command.
KOVA_EXPORT void DamJO_LogDaemon(void);
// Commands: 0 checkpoint, 1 add the caller's log (returns once on disk), 2 delete appSrvId's log (returns
// once dropped), 3 stop the daemon (returns once it has stopped).
KOVA_EXPORT void DamJO_NotifyLog(uint32_t appSrvId, uint32_t command);
// 1 when id is on the list of server logs in use, *link then the link that points to its entry.
KOVA_EXPORT int32_t DamJO_IsIdListed(uint32_t id, RegionPtr<DamJO_LogName> **link);
KOVA_EXPORT uint32_t DamJO_AddIdToList(uint32_t id);
KOVA_EXPORT uint32_t DamJO_DelIdFromList(uint32_t id);
// The short-on-space function every opener of a log hands the log manager.
KOVA_EXPORT void DamJO_Callback(uint32_t reason);

// Checkpoints (the log daemon's thread): type 0 periodic, 1 at a shutdown that is not immediate.
KOVA_EXPORT void DamJO_Checkpoint(uint32_t type);
// Restart: finds the latest complete checkpoint, gives each module its data and rebuilds the list of server
// logs; *warmStart 1 when that checkpoint was taken at a normal shutdown.
KOVA_EXPORT uint32_t DamJO_ProcessCheckpoints(int32_t *warmStart);
KOVA_EXPORT uint32_t DamJO_ProcessStartCkpt(const void *buffer, uint32_t length, uint32_t *typeOut);
// The end of restart (the replayed units of work resolved): old logs compare with the newest checkpoint
// again, and the log daemon is asked for a checkpoint.
KOVA_EXPORT void DamJO_RestartEnded(void);
// Hands the master log to the log daemon once it waits for it.
KOVA_EXPORT void DamJO_ReleaseMasterLog(void);

// Archive chains: called after (UpdateChainTable) and before (ManageArchiveTail) every record a server
// writes.
KOVA_EXPORT uint32_t DamJO_UpdateChainTable(const char *chainId, const uint32_t *lsn, uint32_t endChain);
KOVA_EXPORT uint32_t DamJO_ManageArchiveTail(void);
KOVA_EXPORT uint32_t DamJO_WriteMarker(uint32_t rsn, DamJO_LSN lsn, DamJO_LogHandle log, const char *logName,
                                       DamJO_LSN *lsnOut);
// The previous run's server logs, on the list restart rebuilt.
KOVA_EXPORT void DamJO_OpenOldLogs(void);
KOVA_EXPORT void DamJO_TruncateOldLogs(void);
KOVA_EXPORT void DamJO_CloseOldLogs(void);
KOVA_EXPORT void DamJO_StartServersForRecovery(void);
// Replays the calling server's own log, an old log of its id: module 16's newer records go to units of work.
KOVA_EXPORT void DamJO_ProcessOldLogs(DamJO_LogName *entry);
// Empties a log: opened here (alreadyOpen 0), handle (handlePassed 1) or the caller's own.
KOVA_EXPORT void DamJO_TruncateLogFile(const char *logName, int32_t alreadyOpen, int32_t handlePassed,
                                       DamJO_LogHandle handle);
// The region's applid (the region definition's, at most 8 characters) as 19 bytes of text, NUL-padded,
// copied into applId: it names the server logs and begins the toolkit's application ids.
KOVA_EXPORT void DamJO_GetRegionApplId(char applId[19]);

struct TCA;

// Region start-up, server start and end, clean-up and shutdown (called by region control and units of work).
KOVA_EXPORT void DamJO_InitRegion(void);
KOVA_EXPORT void DamJO_InitLog(void);
// The calling server's own log, opened and checked; an old log of its id is replayed, else it is registered.
KOVA_EXPORT void DamJO_InitRAS(void);
KOVA_EXPORT void DamJO_WriteRestart(DamJO_RestartRecord *record, DamJO_LogHandle log, const char *logName);
// Cold start: a new run id, the master log emptied.
KOVA_EXPORT void DamJO_ColdStart(void);
// Frees the log descriptor of the server of tca that ended (its files stay for recovery).
KOVA_EXPORT void DamJO_ASTerminated(TCA *tca);
// At the end of a server: closeOwnLog 1 closes its log and drops its log id; 0 leaves both for recovery.
KOVA_EXPORT void DamJO_ProcessExit(TCA *tca, int32_t closeOwnLog);
// Region shutdown: the log daemon's stop command.
KOVA_EXPORT void DamJO_Shutdown(void);
