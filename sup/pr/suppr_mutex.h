// Region mutexes: 60-byte records in region memory, each tied to a named system mutex (sup/os) and chained
// in one of five chains whose heads live in the region control area. Crucial mutexes switch thread
// cancellation off while held; the death of their holder halts the region.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

enum : uint32_t {
    SUPPR_MUTEXTYPE_UNINIT = 0,
    SUPOS_MUTEXTYPE_DELETED = 0,
    SUPPR_MUTEXTYPE_CRUCIAL = 1,
    SUPPR_MUTEXTYPE_NONCRUCIAL = 2,
    SUPPR_MUTEXTYPE_NAMED = 4,
    SUPPR_MUTEXTYPE_MASK = 0xF,
    SUPPR_MUTEX_ALTSECURITY = 0x20, // create the system mutex with security attributes of kind 8, not 9
    SUPPR_MUTEX_HANDOVER = 0x100,   // another thread of the owning process asked to release it
    SUPOS_MUTEX_UNOWNED = 0,
    SUPPR_MUTEX_CHAINS = 5,
};

struct SupPR_Mutex {
    uint32_t Type;
    uint32_t OwnerProcess; // application-server id of the owning process, 0 when free
    uint32_t OwnerThread;  // system thread id of the owner
    uint32_t Serial;       // names the system mutex; 0 after destruction
    uint32_t Handle;       // the owner's handle of the system mutex (a token, meaningful in that process)
    uint32_t LockCount;
    char Name[16];         // named mutexes: first 12 characters significant
    RegionPtr<SupPR_Mutex> Next;
    RegionPtr<SupPR_Mutex> Prev;
    char Signature[8]; // "QMV" + four digits + "M", not terminated
    RegionPtr<SupPR_Mutex> Shared; // in a copy of a named mutex: the chained record it copies
};
KOVA_LAYOUT_SIZE(SupPR_Mutex, 60);
KOVA_LAYOUT_AT(SupPR_Mutex, Name, 24);
KOVA_LAYOUT_AT(SupPR_Mutex, Next, 40);
KOVA_LAYOUT_AT(SupPR_Mutex, Signature, 48);
KOVA_LAYOUT_AT(SupPR_Mutex, Shared, 56);

#define SUPPR_MUTEX_TYPE_VALUE(m) ((m)->Type & SUPPR_MUTEXTYPE_MASK)
#define SUPPR_MUTEX_OWNER_VALUE(m) ((m)->OwnerProcess)

KOVA_EXPORT void SupPR_MutexPackageInit(void);
KOVA_EXPORT void SupPR_MutexInit(SupPR_Mutex *mutex, uint32_t type, const char *signature);
KOVA_EXPORT void SupPR_MutexInitOnce(SupPR_Mutex *mutex, uint32_t type, const char *signature);
KOVA_EXPORT void SupPR_MutexTerminate(SupPR_Mutex *mutex);
KOVA_EXPORT void SupPR_MutexLockFP(SupPR_Mutex *mutex);
KOVA_EXPORT int32_t SupPR_MutexTryLockFP(SupPR_Mutex *mutex);
KOVA_EXPORT void SupPR_MutexUnlockFP(SupPR_Mutex *mutex);
KOVA_EXPORT int32_t SupPR_MutexMatchName(SupPR_Mutex *mutex);

// ---- recovery and diagnostics ----

// SupPR_MutexNotDumped's answer for a record the dump must not write as a plain member.
#define SUPPR_MUTEX_NOT_DUMPED 0x1C20000Au

// After region process processId (its application-server id) died: releases the noncrucial mutexes it held;
// one of its crucial mutexes (a chain head included) halts the region (U5655); named ones are left to their
// next locker.
KOVA_EXPORT void SupPR_MutexCleanUp(uint32_t processId);
// Releases mutex, whose holder died; head, when not null, is the chain head the caller holds, released
// before a crucial record halts the region (U5655) or a record of an invalid type abends the task (A57A).
KOVA_EXPORT void SupPR_CleanupSingleMutex(SupPR_Mutex *mutex, SupPR_Mutex *head);
// Forced purge: releases every noncrucial mutex of the calling process; one another thread of the process
// holds gets a hand-over request instead. Crucial and named mutexes stay held.
KOVA_EXPORT void SupPR_NoncrucialMutexCleanUp(void);
// Checks the back links of the five chains; at the first broken one writes four lines naming text and the
// member to standard error and stops the calling thread for good, holding that chain's head.
KOVA_EXPORT void SupPR_MutexChainTest(const char *text);
// 0 when mutex may be written by the dump after previous; SUPPR_MUTEX_NOT_DUMPED when it is of type 0 or
// its chain meets it before previous (the chain loops).
KOVA_EXPORT uint32_t SupPR_MutexNotDumped(SupPR_Mutex *previous, SupPR_Mutex *mutex);
// The locking component's dump routine: taskDump nonzero writes records 3347 and 3353 (the memory share
// lock), 0 writes record 3347 and every chain record (3348; 3351 for the member where a chain loops, which
// ends the walk). Returns 0, or the dump writer's first failure.
KOVA_EXPORT uint32_t SupPR_Dump(int32_t taskDump);
