// Interval control's lock table: the lock resource of a held or awaited lock, the wait token of a task that
// waits for one, the wait pair a task sleeps on (also DELAY's alarm context), and the primitives on them.
// The caller of the primitives holds the bucket's mutex unless it says otherwise.
#pragma once

#include "kon/ti/src/conti_area.h"
#include "tas/ta/tasta_tca.h"

#include <cstdint>

enum : uint32_t {
    CONTI_ELOCK_CORRUPT = 0x3A00002u,
    CONTI_ELOCK_NOMEMORY = 0x3A00009u,
    CONTI_ELOCK_WT_NOT_FREED = 0x3A0000Au,
    CONTI_ELOCK_BUSY = 0x3A0000Bu,
    CONTI_ELOCK_TIMEDOUT = 0x3A0000Cu,
    CONTI_ELOCK_NOT_IN_BUCKET = 0x3A0000Fu,
    CONTI_ELOCK_LENGTH = 0x3A00011u,
    CONTI_WLOCK_NONE = 0x3C00003u,
};

// A mutex and a condition to sleep on, and whether the last wait ended by time-out.
struct ConTI_WaitPair {
    SupPR_Mutex Mutex;
    SUPPR_MUTEX_SIGNATURE(AlarmMutex, "QMV0702M"); // Mutex of a DELAY's alarm context
    SupPR_Cond Cond;
    uint32_t TimedOut;
};
KOVA_LAYOUT_SIZE(ConTI_WaitPair, 132);
KOVA_LAYOUT_AT(ConTI_WaitPair, Cond, 60);
KOVA_LAYOUT_AT(ConTI_WaitPair, TimedOut, 128);

struct ConTI_WT;

// A lock's name copy, or for an address lock (Length 0) an 8-byte block with the whole address: program
// areas lie above 4 GiB, so their low words alone would make unrelated locks collide.
struct ConTI_LR {
    char Tag[8]; // "QMV07LR"
    RegionAddr Resource;
    uint16_t Length;
    uint16_t Reserved_14;
    uint32_t LockType;
    uint32_t Owner; // application-server id of the holder
    uint16_t NumLocks;
    uint16_t Reserved_26;
    RegionPtr<ConTI_WT> Waiters;
    RegionPtr<ConTI_LR> Next;
};
KOVA_LAYOUT_SIZE(ConTI_LR, 36);
KOVA_LAYOUT_AT(ConTI_LR, Resource, 8);
KOVA_LAYOUT_AT(ConTI_LR, LockType, 16);
KOVA_LAYOUT_AT(ConTI_LR, NumLocks, 24);
KOVA_LAYOUT_AT(ConTI_LR, Waiters, 28);
KOVA_LAYOUT_AT(ConTI_LR, Next, 32);

struct ConTI_WT {
    char Tag[8]; // "QMV07WT"
    uint32_t Owner;
    uint32_t LockType;
    ConTI_WaitPair Pair; // its mutex
    SUPPR_MUTEX_SIGNATURE(Pair, "QMV0701M");
    RegionPtr<ConTI_WT> Next;
};
KOVA_LAYOUT_SIZE(ConTI_WT, 152);
KOVA_LAYOUT_AT(ConTI_WT, Pair.Mutex, 16);
KOVA_LAYOUT_AT(ConTI_WT, Pair.Cond, 76);
KOVA_LAYOUT_AT(ConTI_WT, Next, 148);

// A lock is named by resource (its name, length 1-255) or is the address resource itself (length 0).
uint32_t ConTI_HashLR(const void *resource, uint16_t length);
uint32_t ConTI_NewLR(const void *resource, uint16_t length, uint32_t lockType, uint32_t bucket);
ConTI_LR *ConTI_GetLR(const void *resource, uint16_t length, uint32_t bucket, uint32_t lockType);
uint32_t ConTI_DelLR(ConTI_LR *lr, uint32_t bucket);
uint32_t ConTI_NewWT(ConTI_LR *lr, uint32_t lockType, ConTI_WT **token);
uint32_t ConTI_DelWT(ConTI_WT *token, ConTI_LR *lr);
// The lock's name or address as the bytes a trace record or a copy carries; *size their count.
const void *ConTI_LockBytes(const ConTI_LR *lr, uint16_t *size);
void ConTI_TraceLR(int16_t length, const void *resource, uint32_t baseId, uint32_t value);
void ConTI_TraceWT(uint32_t baseId, int16_t length, const void *resource, uint16_t holder, uint16_t waiter,
                   uint32_t extra);
uint32_t ConTI_IntrospectLR(uint32_t level, const ConTI_LR *lr);
uint32_t ConTI_IntrospectWT(uint32_t level, const ConTI_WT *token);
// Takes each bucket's mutex in turn.
uint32_t ConTI_IntrospectHTE(uint32_t level);

// The task lock area, in the task control area's per-task part: its holder id, the registrations that
// release its locks, its counts by type and the lock it waits for.
struct ConTI_TaskLocks {
    uint32_t LockOwner;
    uint32_t SyncRegistered;
    uint32_t EnqCount;
    uint32_t ExitRegistered;
    uint32_t LockCount;
    RegionPtr<ConTI_LR> WaitLR;
};
KOVA_LAYOUT_SIZE(ConTI_TaskLocks, 24);
inline ConTI_TaskLocks &ConTI_LocksOf(TCA_Task &task) {
    static_assert(sizeof task.ConTI_TaskLocks == sizeof(ConTI_TaskLocks));
    return *reinterpret_cast<ConTI_TaskLocks *>(task.ConTI_TaskLocks);
}

// The lock routine (bucket mutex taken here): QMV_OK, 0x3A00009, 0x3A0000B (busy), 0x3A0000C (timed out) or
// QMV_ABEND. once: a lock the task holds is not counted again.
uint32_t ConTI_GenLock(uint32_t lockType, const void *resource, uint16_t length, uint32_t lockOpt,
                       int32_t timeout, bool once);
// One level of the calling task's lock: QMV_OK, 0x3C00003 (no such lock) or QMV_ABEND.
uint32_t ConTI_ReleaseOne(uint32_t lockType, const void *resource, uint16_t length);
// One level (all: every level) of lr held by the task of area; a freed lock goes to its first waiter or
// away. The caller holds the bucket's mutex. QMV_OK or QMV_ABEND.
uint32_t ConTI_ReleaseLR(ConTI_LR *lr, uint32_t bucket, ConTI_TaskLocks *area, bool all);
// Every lock of lockType of the task of area: QMV_OK or QMV_ABEND.
uint32_t ConTI_ReleaseAllOf(uint32_t lockType, ConTI_TaskLocks *area);

// The wait pair: sleeps at most seconds (lockFirst: the pair's mutex is taken here, else the caller holds
// it); 0 (TimedOut tells how it ended) or QMV_ABEND. The mutex is free again on return.
uint32_t ConTI_Wait(ConTI_WaitPair *pair, uint32_t seconds, int32_t lockFirst);
// Wakes the task waiting on the pair, if any.
void ConTI_InterruptWait(ConTI_WaitPair *pair);
