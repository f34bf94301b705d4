// Units of work: the unit-of-work identity Tid and the two sections units of work keep in every task
// control area, the per-process one (mutexes and conditions of the task's unit of work, the recovery-service
// id, the transactional-RPC binding, the XA ring) and the per-transaction one (the task's current unit of
// work and the abort hand-shake). Laid out here, placed by task control's tasta.h.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "platform/toolkit/ombrix.h"

#include <cstdint>

// A unit of work's identity: the owning process's unique id and the toolkit's transaction id (0: null tid).
struct Tid {
    uint32_t ProcessId;
    uint32_t TranTid;
};
KOVA_LAYOUT_SIZE(Tid, 8);
#define TASLU_NULL_TRAN_TID 0u

struct TasLU_Transaction;
struct TasLU_XAInstance;

// TCAPerm's units-of-work section. The toolkit mutexes and conditions are process-local objects; LUWMutex
// guards CurrentTidValid, CurrentTid, CurrentTransaction and the waiter flags of the task section and is the
// mutex of LUWCond and ForceAbendCond; AbortMutex guards A167Pending and the abort words and is the mutex of
// AbortCond. Lock order: LUWMutex before AbortMutex.
struct TasLU_TCAPerm {
    drav_Mutex LUWMutex;
    drav_Cond LUWCond;        // the unit of work finished or was resolved
    drav_Cond ForceAbendCond; // a forced end finished
    uint32_t RecoveryServer;  // 1 while the process recovers a dead server's units of work
    uint32_t TSWorkRegistered;
    uint32_t PendingFinishes; // units of work found at process end whose Finished upcall is awaited
    uint16_t SecurityKey[3];  // set once at process start; only dumps show it
    uint16_t Reserved_106;
    drav_Mutex AbortMutex;
    drav_Cond AbortCond;         // an abort finished
    uint32_t RecoveryServiceId;  // the toolkit's recovery-service id of the process
    RegionPtr<char> TrpcBinding; // the transactional-RPC binding text (task-private storage), or null
    RegionPtr<TasLU_XAInstance> XAInstanceRing; // the most recently added XA instance, or null
};
KOVA_LAYOUT_SIZE(TasLU_TCAPerm, 176);
KOVA_LAYOUT_AT(TasLU_TCAPerm, AbortMutex, 108);
KOVA_LAYOUT_AT(TasLU_TCAPerm, RecoveryServiceId, 164);

// Abort phases (AbortPhase).
enum : uint32_t {
    TASLU_ABORT_NONE = 0,
    TASLU_ABORT_ANNOUNCED = 1,
    TASLU_ABORT_RUNNING = 2,
    TASLU_ABORT_DONE = 3
};

// TCA_Task's units-of-work section, cleared with the rest of TCA_Task between transactions. SyncpointActive
// and AsyncAborted are task words the syncpoint and the abort road keep here.
struct TasLU_TCATask {
    uint32_t CurrentTidValid;
    uint32_t ForceAbendActive;
    uint32_t FinishWaiter;
    uint32_t ForceAbendWaiter;
    uint32_t AbortedInSyncpoint;
    uint32_t HeuristicDamage;
    uint32_t TidOwner; // 1 when TasLU_Start began the toolkit transaction itself
    Tid CurrentTid;
    RegionPtr<TasLU_Transaction> CurrentTransaction;
    uint32_t AbendAfterSyncpoint;
    uint32_t A167Pending;
    uint32_t AbortAnnounced;
    uint32_t AbortPhase;
    uint32_t AbortThread; // toolkit thread id of the thread running the abort; 1 after a reset
    uint32_t AbortWaiter;
    uint32_t
        SyncpointActive;   // 1 while the task's own syncpoint works on its unit of work (or after it failed)
    uint32_t AsyncAborted; // 1 once the toolkit aborted the unit of work behind the task's back
    // The structure this process made last (the next unit of work before the task takes it), or null; set
    // and cleared under its bucket mutex, read without it.
    RegionPtr<TasLU_Transaction> MadeTransaction;
    uint32_t ServerTid; // the file server's transaction of the unit of work, when the region runs them
    // A finished structure the task's syncpoint left in its bucket for the next unit of work's creation to
    // end under the same hold of the bucket mutex, or null; set under LUWMutex, taken under the bucket mutex.
    RegionPtr<TasLU_Transaction> RetiredTransaction;
    uint32_t RetireArmed; // 1 while the task's syncpoint ends a unit of work that the next one follows
    // 1 while the task's syncpoint commits a unit of work that may vote read-only before its prepare.
    uint32_t VoteAheadArmed;
    // What the task's commits leave should its process die: Committing is 1 from the start of a commit until
    // its end (its outcome is not known from here while it is 1), CommitsDone counts the ones that committed.
    uint32_t Committing;
    uint32_t CommitsDone;
    uint8_t Reserved_100[1520 - 100];
};
KOVA_LAYOUT_SIZE(TasLU_TCATask, 1520);
KOVA_LAYOUT_AT(TasLU_TCATask, CurrentTid, 28);
KOVA_LAYOUT_AT(TasLU_TCATask, SyncpointActive, 64);
KOVA_LAYOUT_AT(TasLU_TCATask, MadeTransaction, 72);
KOVA_LAYOUT_AT(TasLU_TCATask, ServerTid, 76);
KOVA_LAYOUT_AT(TasLU_TCATask, RetiredTransaction, 80);
KOVA_LAYOUT_AT(TasLU_TCATask, VoteAheadArmed, 88);
KOVA_LAYOUT_AT(TasLU_TCATask, CommitsDone, 96);
