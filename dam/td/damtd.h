// Transient data: the queues of the region (CSMT, CSZL, ...). What other modules call so far is the one
// write that message logging uses, which never logs itself so that a logged message cannot recurse into it.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc_rca.h"
#include "reg/td/regtd.h"
#include "sup/pr/suppr_cond.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

struct RegDC_WaitControl_t;

// ---- results: 0, an error 0x0B2000nn or a warning 0x0B4000nn ----
#define DAMTD_EIOERR 0x0B200001u
#define DAMTD_EQIDERR 0x0B200002u
#define DAMTD_ELENGERR 0x0B200003u
#define DAMTD_ENOTOPEN 0x0B200004u
#define DAMTD_ENOSPACE 0x0B200005u
#define DAMTD_EDISABLED 0x0B200008u
#define DAMTD_EQZERO 0x0B200009u
#define DAMTD_EQBUSY 0x0B20000Au
#define DAMTD_EFAILED 0x0B20000Bu // a storage request failed, or a lock wait ended in error
#define DAMTD_ENOSTORAGE DAMTD_EFAILED
#define DAMTD_ERECURSIVE_LOCK 0x0B20000Du
#define DAMTD_EDUP_FAIL 0x0B20000Eu
#define DAMTD_ERECORD_FAIL 0x0B20000Fu
#define DAMTD_ESAVEPTR_FAIL 0x0B200010u
#define DAMTD_EUSE_FAIL 0x0B200011u
#define DAMTD_EWRITE_FAIL 0x0B200016u
#define DAMTD_EBAD_QUEUE_TYPE 0x0B200018u
#define DAMTD_ENOFILE 0x0B200019u
#define DAMTD_ETIMEOUT 0x0B20001Au // a lock wait or a transient error's retries ran out of time
#define DAMTD_ELOCK_TIMEOUT DAMTD_ETIMEOUT
#define DAMTD_ECLOSE_FAIL 0x0B20001Bu
#define DAMTD_ETRIGGER_FAIL 0x0B20001Cu
#define DAMTD_ERESET_FAIL 0x0B20001Fu
#define DAMTD_WNOT_ENABLED 0x0B400006u
#define DAMTD_WEND_OF_FILE 0x0B40000Cu // the record readers' end of file; never leaves transient data
#define DAMTD_WNO_TASK 0x0B400013u
#define DAMTD_WTASK_EXITING 0x0B400014u
#define DAMTD_WSTOPPING 0x0B400015u
// Transient data's result when a queue cannot take the line.
#define DAMTD_QUEUE_NOT_AVAILABLE DAMTD_WNOT_ENABLED

// Writes the zero-terminated line to the transient-data queue named by the first four characters of queue
// ("CSMT" or "CSZL"). Returns 0 when written, else a transient-data code (DAMTD_QUEUE_NOT_AVAILABLE among
// others). Never calls SupER_Log.
KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *queue, const char *line);
// What DamTD_ErrorSafeWrite would answer now before it looks at a queue (and takes a lock), or 0 when it
// would go on to the queue.
KOVA_EXPORT uint32_t DamTD_ErrorWriteRefusal(void);
// Writes Length bytes of the region's own making to the extrapartition output queue Queue (fixed-length
// records padded), forced to disk when Commit; *Position (when given) gets the file position after it.
KOVA_EXPORT uint32_t DamTD_InternalWrite(const char *Queue, const void *Buffer, int16_t Length,
                                         int32_t Commit, uint32_t *Position);
// As DamTD_InternalWrite, not forced to disk, through the process's own descriptor of the queue's file, kept
// from one task to the next (records the region writes for itself at every task's end: monitoring).
KOVA_EXPORT uint32_t DamTD_ProcessWrite(const char *Queue, const void *Buffer, int16_t Length);
// Forces the extrapartition output queue's written data to disk unless Limit (nonzero) is already there.
KOVA_EXPORT uint32_t DamTD_Flush(const char *Queue, uint32_t Limit);
// The full name of an extrapartition file a definition names (Name, at most 128 bytes): a relative name lies
// in the region's data directory; an absolute one only under a directory the administrator lists in
// KOVA_TD_FILE_DIRS (colon-separated); a name with a ".." component is refused. 1 with Path set, else 0.
KOVA_EXPORT int32_t DamTD_FilePath(const char *Name, char *Path, uint32_t Size);
// Closes a user journal's queue: flushed, disabled and closed, then its definition deleted.
KOVA_EXPORT uint32_t DamTD_CloseJnlQueue(const char *Queue);

// The transaction that the trigger of queue (4 characters) started is gone: the queue may trigger again.
KOVA_EXPORT void DamTD_TriggeredTranExiting(const char *queue);

// The owner's failure while these are not built.
#define DAMTD_ENOT_BUILT 0x0B2001FFu

// ---- commands: QMV_OK, QMV_CONDITION (EIBRESP set) or QMV_ABEND (abend code stored) ----
struct PincaOptions;
KOVA_EXPORT uint32_t DamTD_Write(PincaOptions *Options);
KOVA_EXPORT uint32_t DamTD_Read(PincaOptions *Options);
KOVA_EXPORT uint32_t DamTD_Delete(PincaOptions *Options);
KOVA_EXPORT uint32_t DamTD_WriteOperator(PincaOptions *Options);
// Keeps a shipped READQ TD SET reply's Length bytes in the task's set buffer: *Address the copy.
KOVA_EXPORT uint32_t DamTD_SetSave(const void *Data, uint32_t Length, void **Address);
// Follows indirect queues from the pinned entry of Name: the first entry that is not indirect, still
// pinned, and its name (5 bytes). 0 or the definition store's failure (nothing pinned then).
KOVA_EXPORT uint32_t DamTD_DereferenceQueue(const char *Name, void *Entry, char *FinalName,
                                            void **FinalEntry);

// ---- the region area (a section of the RCA, zero at creation) ----
enum : uint32_t {
    DAMTD_MODULESTATE_STARTING = 0,
    DAMTD_MODULESTATE_STARTED = 1,
    DAMTD_MODULESTATE_ENABLED = 2,
    DAMTD_MODULESTATE_STOPPING = 3,
};
// Statistics items of the region.
enum : uint32_t {
    DAMTD_STAT_EP_READS = 0,
    DAMTD_STAT_EP_WRITES = 1,
    DAMTD_STAT_IP_READS = 2,
    DAMTD_STAT_IP_WRITES = 3,
    DAMTD_STAT_REMOTE_READS = 4,
    DAMTD_STAT_REMOTE_WRITES = 5,
    DAMTD_STAT_EMPTY_TRIGGER_PENDING = 6,
    DAMTD_STAT_TRIGGERS = 7,
    DAMTD_STAT_COUNT = 8,
};
struct DamTD_StatItem {
    uint32_t ItemId;
    uint32_t LabelId;
    uint32_t Reserved;
    uint32_t Count;
};
struct DamTD_RCA {
    char Tag[8]; // "QMV22RCA" once started
    uint32_t ModuleState;
    RegionAddr LGMasterHandle, PHMasterHandle, NRMasterHandle;
    SupPR_Mutex FileOpenMutex;
    SUPPR_MUTEX_SIGNATURE(FileOpenMutex, "QMV2202M");
    int32_t RestartFlag;
    DamTD_StatItem GlobalStats[DAMTD_STAT_COUNT]; // each Count added to atomically, outside StatsMutex
    SupPR_Mutex StatsMutex; // a report; its reset takes each Count with an atomic exchange
    SUPPR_MUTEX_SIGNATURE(StatsMutex, "QMV2201M");
    uint32_t IPQueueCount;
    uint32_t EPQueueSerial;
    SupPR_Mutex CountMutex; // IPQueueCount, EPQueueSerial
    SUPPR_MUTEX_SIGNATURE(CountMutex, "QMV2203M");
    SupPR_Mutex IndirectMutex; // every entry's IndirectRefCount
    SUPPR_MUTEX_SIGNATURE(IndirectMutex, "QMV2210M");
    RegionAddr CheckpointData;
    uint32_t CheckpointSize;
    int32_t CheckpointTaken;
    int32_t AllLogical;
};
KOVA_LAYOUT_SIZE(DamTD_RCA, 420);
KOVA_LAYOUT_AT(DamTD_RCA, FileOpenMutex, 24);
KOVA_LAYOUT_AT(DamTD_RCA, GlobalStats, 88);
KOVA_LAYOUT_AT(DamTD_RCA, StatsMutex, 216);
KOVA_LAYOUT_AT(DamTD_RCA, IndirectMutex, 344);
KOVA_LAYOUT_AT(DamTD_RCA, AllLogical, 416);
// The region's area (never null once region memory is attached).
KOVA_EXPORT DamTD_RCA *DamTD_Area(void);
// The statistics record of category DAMTD_STATS_CATEGORY (summary format only; the other formats write
// nothing): the eight counts, an interval report clearing them. 0, or INFST_EWRITE when it is not written.
#define DAMTD_STATS_CATEGORY 0x2CC19000u
KOVA_EXPORT uint32_t DamTD_ProduceStats(uint32_t Category, uint32_t Format, const char *Key,
                                        uint32_t OutputType);

// ---- the task's part (TCA_Task.TCA_DamTD, cleared for every transaction) ----
enum : uint16_t {
    DAMTD_TASKSTATE_NONE = 0,
    DAMTD_TASKSTATE_INITIALISED = 1,
    DAMTD_TASKSTATE_EXITING = 2,
    DAMTD_TASKSTATE_INACTIVE = 3,
};
struct TCA_DamTD {
    RegionAddr LGFileHandle, PHFileHandle, NRFileHandle;
    RegionAddr LGHookRecord, PHHookRecord;
    RegionAddr EPFileRecords; // DamTD_FileRecord chain, ascending by queue name
    RegionAddr SetBuffer;     // "QMV22SBU": 8-byte tag, then the data
    RegionAddr LockedQueue;   // the use control of the queue whose lock an operation of types 3-10 holds
    uint16_t SetBufferLength; // records are at most 32,767 bytes and a 12-byte key
    uint16_t TaskState;       // DAMTD_TASKSTATE_*
};
KOVA_LAYOUT_SIZE(TCA_DamTD, 36);
// The current task's part, or null in a process without a task control area.
KOVA_EXPORT TCA_DamTD *DamTD_TaskData(void);

// One open extrapartition file of the task (region storage).
struct DamTD_FileRecord {
    char Tag[8]; // "QMV22FIL"
    char QueueName[4];
    int32_t Descriptor; // this process's descriptor: only the owning task uses or closes it
    uint32_t EPSerial;
    RegionAddr Next;
};
KOVA_LAYOUT_SIZE(DamTD_FileRecord, 24);

// The work of a unit of work on recoverable intrapartition queues: a hook record per chain (logical,
// physical) anchored in the task's part, and a work record per queue, chained in descending name order.
struct DamTD_WorkRecord {
    char Tag[8];           // "QMV22WRK"
    uint32_t Type;         // DAMTD_OPERATIONTYPE_LG_* on the logical chain, PH_READ on the physical one
    uint32_t PointerMoved; // the unit of work moved a shadow pointer of the queue (back-out restores it)
    RegionPtr<RegDC_UseControl_t> UseControl;
    RegionPtr<DamTD_WorkRecord> Next;
};
KOVA_LAYOUT_SIZE(DamTD_WorkRecord, 24);
struct DamTD_HookRecord {
    char Tag[8];       // "QMV22LHK"
    uint32_t Anchored; // 1: the task's part holds it
    RegionPtr<DamTD_WorkRecord> FirstWorkRecord;
};
KOVA_LAYOUT_SIZE(DamTD_HookRecord, 16);
// Records the queue of UsePtr in the task's unit of work for operation types 0-3 (4-10 record nothing):
// 0, DAMTD_ERECORD_FAIL or QMV_ABEND.
KOVA_EXPORT uint32_t DamTD_MaybeAddWorkRecord(RegDC_UseControl_t *UsePtr, uint32_t OperationType);

// The task's set buffer of at least Length bytes, its first CopyLength bytes kept: the data area, or null
// (QMV022071E on the console) when no storage is left.
KOVA_EXPORT void *DamTD_AllocateSetBuffer(uint32_t Length, uint32_t CopyLength);

// Task start (Enable: the task writes through transient data) and the trigger's end.
KOVA_EXPORT void DamTD_TaskInit(int32_t Enable);

// ---- transient data's part of a queue definition's entry ----
// A queue lock: Id is the holding process's AppSrvId (0 free), taken and given back by compare-and-swap.
// A task that finds it held sleeps on Cond; Mutex guards that wait and its wake-up, and the sleeper sets
// DAMTD_LOCK_WAITERS in Id beside the holder so that the holder's give-back wakes it under Mutex.
struct DamTD_QueueLock {
    SupPR_Mutex Mutex;
    SupPR_Cond Cond;
    uint32_t Id;
};
KOVA_LAYOUT_SIZE(DamTD_QueueLock, 132);
#define DAMTD_LOCK_WAITERS 0x80000000u // never part of an AppSrvId

// The queue's kind as transient data fixed it at the install.
enum : int32_t {
    DAMTD_DESTTYPE_INTRA = 0,
    DAMTD_DESTTYPE_EXTRA = 1,
    DAMTD_DESTTYPE_INDIRECT = 2,
    DAMTD_DESTTYPE_REMOTE = 3,
};
// TDFlags.
enum : uint16_t {
    DAMTD_FLAG_VISITED = 0x0001,
    DAMTD_FLAG_SYSTEM = 0x0002,
    DAMTD_FLAG_DISABLED = 0x0004,
    DAMTD_FLAG_RESOLVED = 0x0008,
    DAMTD_FLAG_CLOSED = 0x0010,
};

struct DamTD_Private {
    char Tag[8]; // "QMV22PRV"
    int16_t IndirectRefCount;
    uint16_t TDFlags;
    int32_t DestType; // DAMTD_DESTTYPE_*
    union {
        struct {
            DamTD_QueueLock ReadLock, WriteLock;
            uint32_t ReadPointer, WritePointer;
            uint32_t ShadowReadPointer, ShadowWritePointer;
            uint32_t PHReadHolder;
            uint32_t TriggerPending;
            uint32_t ReadPointerSaved;
        } Intra;
        struct {
            DamTD_QueueLock ReadLock; // the queue's only lock
            uint32_t LastPosition;    // file position; 0 since the last close
            uint32_t SyncedPosition;
            uint32_t EPSerial; // the open generation of the queue's file
        } Extra;
        struct {
            RegionAddr Target;
        } Indirect;
    };
    // The queue locks' mutexes: those the start gives the queues it resolves, and those of a queue installed
    // later.
    SUPPR_MUTEX_SIGNATURE(IntraReadLockAtStart, "QMV2207M");
    SUPPR_MUTEX_SIGNATURE(IntraWriteLockAtStart, "QMV2208M");
    SUPPR_MUTEX_SIGNATURE(ExtraReadLockAtStart, "QMV2209M");
    SUPPR_MUTEX_SIGNATURE(ExtraReadLock, "QMV2211M");
    SUPPR_MUTEX_SIGNATURE(IntraReadLock, "QMV2212M");
    SUPPR_MUTEX_SIGNATURE(IntraWriteLock, "QMV2213M");
    uint32_t Reserved[2];
    uint32_t JournalQueueMark; // 1 for the queues of user journals
};
KOVA_LAYOUT_SIZE(DamTD_Private, 320);
KOVA_LAYOUT_AT(DamTD_Private, DestType, 12);
KOVA_LAYOUT_AT(DamTD_Private, Intra.WriteLock, 148);
KOVA_LAYOUT_AT(DamTD_Private, Intra.ReadPointer, 280);
KOVA_LAYOUT_AT(DamTD_Private, Intra.ReadPointerSaved, 304);
KOVA_LAYOUT_AT(DamTD_Private, Extra.LastPosition, 148);
KOVA_LAYOUT_AT(DamTD_Private, Extra.EPSerial, 156);
static_assert(sizeof(DamTD_Private) == sizeof(RegTD_IEntry::DamTDPrivate), "the entry holds the part whole");

inline DamTD_Private *DamTD_PrivateOf(RegTD_IEntry *IEntry) {
    return reinterpret_cast<DamTD_Private *>(IEntry->DamTDPrivate);
}
inline const DamTD_Private *DamTD_PrivateOf(const RegTD_IEntry *IEntry) {
    return reinterpret_cast<const DamTD_Private *>(IEntry->DamTDPrivate);
}

// ---- queue locks ----
// Operation types: the kind of queue access, which selects the lock, the work record and LockedQueue.
enum : uint32_t {
    DAMTD_OPERATIONTYPE_LG_READ = 0,
    DAMTD_OPERATIONTYPE_LG_WRITE = 1,
    DAMTD_OPERATIONTYPE_LG_BOTH = 2,
    DAMTD_OPERATIONTYPE_PH_READ = 3,
    DAMTD_OPERATIONTYPE_PH_WRITE = 4,
    DAMTD_OPERATIONTYPE_PH_BOTH = 5,
    DAMTD_OPERATIONTYPE_NR_READ = 6,
    DAMTD_OPERATIONTYPE_NR_WRITE = 7,
    DAMTD_OPERATIONTYPE_NR_BOTH = 8,
    DAMTD_OPERATIONTYPE_EP_READ = 9,
    DAMTD_OPERATIONTYPE_EP_WRITE = 10,
    // 11 and 12 take the read-side and write-side lock of an intrapartition queue whatever its state, 13
    // and 14 the lock of an extrapartition queue for SET.
    DAMTD_OPERATIONTYPE_IP_SET_READ = 11,
    DAMTD_OPERATIONTYPE_IP_SET_WRITE = 12,
    DAMTD_OPERATIONTYPE_EP_SET_READ = 13,
    DAMTD_OPERATIONTYPE_EP_SET_WRITE = 14,
    DAMTD_OPERATIONTYPE_SET_READ = DAMTD_OPERATIONTYPE_IP_SET_READ,
    DAMTD_OPERATIONTYPE_SET_WRITE = DAMTD_OPERATIONTYPE_IP_SET_WRITE,
};
// Takes the lock of OperationType of the queue UsePtr refers to for Owner, waiting at most Timeout
// seconds: 0 or one of the answers above.
KOVA_EXPORT uint32_t DamTD_Lock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner,
                                int32_t Timeout);
// Releases that lock when Owner holds it; harmless otherwise.
KOVA_EXPORT void DamTD_Unlock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner);
// The end of an operation: the locks of OperationType released and the use ended; the Maybe form keeps
// what the unit of work still needs.
KOVA_EXPORT void DamTD_ReleaseQueue(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner);
KOVA_EXPORT void DamTD_MaybeReleaseQueue(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner);
// One record to an extrapartition output queue / from an input queue; both end the use.
KOVA_EXPORT uint32_t DamTD_WriteEPQueue(RegDC_UseControl_t *UsePtr, const void *Buffer, int16_t Length,
                                        int32_t AllowShort, int32_t Synchronous, uint32_t *PositionOut);
KOVA_EXPORT uint32_t DamTD_ReadEPQueue(RegDC_UseControl_t *UsePtr, int32_t IntoOptionUsed, void **DataBufferP,
                                       int16_t *BufferLength);
// Intrapartition queue operations (they end the use).
KOVA_EXPORT uint32_t DamTD_WriteIPQueue(RegDC_UseControl_t *UsePtr, const void *Buffer, int16_t Length);
KOVA_EXPORT uint32_t DamTD_ReadIPQueue(RegDC_UseControl_t *UsePtr, int32_t IntoOptionUsed, void **DataBufferP,
                                       int16_t *BufferLength, int32_t NoSuspend);
KOVA_EXPORT uint32_t DamTD_DeleteIPQueue(RegDC_UseControl_t *UsePtr);
// Opens each of the three intrapartition queue files that is not open yet (StartType 0: a cold start,
// every file emptied); a file that fails or is not laid out for queue records stays closed after its
// messages.
KOVA_EXPORT void DamTD_OpenIPFiles(int32_t StartType);
// Makes sure the calling task holds a handle on the queue file of RecoveryType (216, 215 or 30), opening
// the files first when needed: 0, DAMTD_ENOFILE or DAMTD_EDUP_FAIL.
KOVA_EXPORT uint32_t DamTD_MaybeDupFileHandle(uint32_t RecoveryType);
// Deletes the records every installed intrapartition queue has read, but the last (CTDP's work).
KOVA_EXPORT void DamTD_CleanUp(void);
// Releases the queue locks the current task still owns on the queue of UsePtr after an abnormal end
// (NormalExit must be 0); the use stays.
KOVA_EXPORT void DamTD_CleanUpUseControl(RegDC_UseControl_t *UsePtr, int32_t NormalExit);
// Saves, in one switch batch, the read pointer of every logically recoverable queue the task's unit of
// work has read: 0 or DAMTD_ESAVEPTR_FAIL (the syncpoint then backs out).
KOVA_EXPORT uint32_t DamTD_Syncpoint(void);
// Makes sure the calling task holds an open descriptor of the extrapartition queue's file: 0 with *Fd and
// *Position, or nonzero after a message.
KOVA_EXPORT uint32_t DamTD_MaybeOpenEPFile(RegDC_UseControl_t *UsePtr, int32_t *Fd, uint32_t *Position);
// A new open generation for an extrapartition queue's file, from the region's counter.
KOVA_EXPORT uint32_t DamTD_NextEPSerial(void);

// A process may put its own locks and file open in front of transient data's (null members keep transient
// data's; null restores all).
struct DamTD_StandIns {
    uint32_t (*Lock)(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner, int32_t Timeout);
    void (*Unlock)(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner);
    uint32_t (*MaybeOpenEPFile)(RegDC_UseControl_t *UsePtr, int32_t *Fd, uint32_t *Position);
};
KOVA_EXPORT void DamTD_SetStandIns(const DamTD_StandIns *StandIns);

// Class callbacks the definition store runs.
// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamTD_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamTD_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t DamTD_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t DamTD_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

// The recovery log's checkpoint of transient data (type 0 periodic, 1 the final one): 0 with the data
// (*length bytes; *freeIt 1 when the checkpoint frees it), or 0x0B200000 when storage cannot be had; and
// its restore at restart (no data: the region had no checkpoint). Invalid data halts the region (U2265).
KOVA_EXPORT uint32_t DamTD_Checkpoint(void **data, uint32_t *length, uint32_t type, int32_t *freeIt);
KOVA_EXPORT void DamTD_RestoreCheckpoint(const void *data, uint32_t length, uint32_t type);
// Start-up recovery of transient data (in CAIN's task).
KOVA_EXPORT void DamTD_Recover(void);
// The rebuild of the pointers of every intrapartition queue of RecoveryType (216, 215 or 30) from its queue
// file: 0 or DAMTD_ERESET_FAIL. Its two steps: the write pointers from each queue's last record
// (*RecordsRestored 1 when one was found or a pointer set back; 0, DAMTD_EFAILED or DAMTD_ERESET_FAIL), and
// the read pointers from the saved read-pointer records (0, DAMTD_EFAILED or DAMTD_ERESET_FAIL).
KOVA_EXPORT uint32_t DamTD_ResetQPointers(uint32_t RecoveryType);
KOVA_EXPORT uint32_t DamTD_ResetWritePtrs(uint32_t RecoveryType, int32_t *RecordsRestored);
KOVA_EXPORT uint32_t DamTD_ResetReadPtrs(uint32_t RecoveryType);
// CTDP, the built-in transaction that deletes the records the intrapartition queues have read, after it
// requested its own next run (its arguments are only traced): QMV_OK.
KOVA_EXPORT int32_t DamTD_CTDP(int32_t argc, char **argv);
// Transient data's part of a task's end (normalExit 0 after a purge).
KOVA_EXPORT void DamTD_CallOnExit(int32_t normalExit);
// Self-check of transient data's part of a queue definition's entry: 0 or 0x5200001 after its messages.
KOVA_EXPORT uint32_t DamTD_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);
// Self-check of transient data: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t DamTD_Introspect(uint32_t level);
// Moves the ended server's logical and physical hook records (tca's task) into the recovery-server block's
// LogicalTDWork and PhysicalTDWork and clears them in the task.
struct TCA;
struct TasLU_RSInfo;
KOVA_EXPORT void DamTD_TransferWorkRecords(TCA *tca, TasLU_RSInfo *block);
// Restart: takes back the block's queue work into the recovering server's task and registers it with its
// unit of work tid, whose end commits or backs it out.
struct Tid;
KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid);
KOVA_EXPORT void DamTD_Abort(const Tid *tid, void *hook);
KOVA_EXPORT void DamTD_PHQAbort(const Tid *tid, void *hook);
// The end of a unit of work's logical queue work (hook: the logical hook record): the committed pointers
// moved, the trigger tested, the queues released; and of its physical reads, the same at commit and abort:
// the read pointers saved in one switch batch and the queues released.
KOVA_EXPORT void DamTD_Commit(const Tid *tid, void *hook);
KOVA_EXPORT void DamTD_PHQCommit(const Tid *tid, void *hook);
KOVA_EXPORT void DamTD_ProcessPHWorkRecords(const Tid *tid, void *hook);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of transient data.
KOVA_EXPORT void DamTD_Initialise(void);
// Transient-data writes are allowed from here on.
KOVA_EXPORT void DamTD_Enable(void);
// Transient-data writes end at shutdown.
KOVA_EXPORT void DamTD_Disable(void);
// Releases the queue locks the dead server of tca held and backs out its task's unprepared units of work
// (prepared ones stay locked for the recovery server).
KOVA_EXPORT void DamTD_CleanUpLocks(TCA *tca);
