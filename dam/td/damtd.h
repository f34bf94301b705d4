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

// Transient data's result when a queue cannot take the line.
#define DAMTD_QUEUE_NOT_AVAILABLE 0x0B400006u

// Writes the zero-terminated line to the transient-data queue named by the first four characters of queue
// ("CSMT" or "CSZL"). Returns 0 when written, else a transient-data code (DAMTD_QUEUE_NOT_AVAILABLE among
// others). Never calls SupER_Log.
KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *queue, const char *line);

// The transaction that the trigger of queue (4 characters) started is gone: the queue may trigger again.
KOVA_EXPORT void DamTD_TriggeredTranExiting(const char *queue);

// The owner's failure while these are not built.
#define DAMTD_ENOT_BUILT 0x0B2001FFu

// ---- transient data's part of a queue definition's entry ----
// A queue lock: held while Id (the holding process's AppSrvId, 0 free) is tested or changed; waiters sleep
// on Cond.
struct DamTD_QueueLock {
    SupPR_Mutex Mutex;
    SupPR_Cond Cond;
    uint32_t Id;
};
KOVA_LAYOUT_SIZE(DamTD_QueueLock, 132);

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
    uint32_t JournalReserve[3]; // the journals' counts and mark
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
// Operation types of a lock request: 11 and 12 take the read-side and write-side lock of an intrapartition
// queue whatever its state, 13 and 14 the lock of an extrapartition queue for SET.
enum : uint32_t {
    DAMTD_OPERATIONTYPE_SET_READ = 11,
    DAMTD_OPERATIONTYPE_SET_WRITE = 12,
    DAMTD_OPERATIONTYPE_EP_SET_READ = 13,
    DAMTD_OPERATIONTYPE_EP_SET_WRITE = 14,
};
// Lock answers: the owner holds the lock already; the wait timed out; the wait ended without the lock.
#define DAMTD_ERECURSIVE_LOCK 0x0B20000Du
#define DAMTD_ELOCK_TIMEOUT 0x0B20000Bu
#define DAMTD_ELOCK_ABANDONED 0x0B20001Au
// Takes the lock of OperationType of the queue UsePtr refers to for Owner, waiting at most Timeout
// seconds: 0 or one of the answers above.
KOVA_EXPORT uint32_t DamTD_Lock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner,
                                int32_t Timeout);
// Releases that lock when Owner holds it; harmless otherwise.
KOVA_EXPORT void DamTD_Unlock(RegDC_UseControl_t *UsePtr, uint32_t OperationType, uint32_t Owner);
// Makes sure the calling task holds an open descriptor of the extrapartition queue's file: 0 with *Fd and
// *Position, or nonzero after a message.
KOVA_EXPORT uint32_t DamTD_MaybeOpenEPFile(RegDC_UseControl_t *UsePtr, int32_t *Fd, uint32_t *Position);
// A new open generation for an extrapartition queue's file, from the region's counter.
KOVA_EXPORT uint32_t DamTD_NextEPSerial(void);

// Until transient data's queues are built, its locks are granted at once, the file open fails and the
// serial counts in this process. A process may put its own in front of them (null members keep the least
// ones; null restores all).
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

// Start-up recovery of transient data.
KOVA_EXPORT void DamTD_Recover(void);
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
// Restart: takes back the block's queue work for the recovering server's unit of work tid, and backs out the
// logical or physical queue work of tid in a hook record (a unit of work that never reached the toolkit).
struct Tid;
KOVA_EXPORT void DamTD_RestoreTDQsForIndoubtLUW(TasLU_RSInfo *block, const Tid *tid);
KOVA_EXPORT void DamTD_Abort(const Tid *tid, void *hook);
KOVA_EXPORT void DamTD_PHQAbort(const Tid *tid, void *hook);

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of transient data.
KOVA_EXPORT void DamTD_Initialise(void);
// Transient-data writes are allowed from here on.
KOVA_EXPORT void DamTD_Enable(void);
// Transient-data writes end at shutdown.
KOVA_EXPORT void DamTD_Disable(void);
// Releases the queue locks the dead server of tca held.
KOVA_EXPORT void DamTD_CleanUpLocks(TCA *tca);
