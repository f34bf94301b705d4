// Allocation faults, for tests of failure paths: while armed, each region-block, task-shared, quickcell-cell
// and task-private allocation of the thread that armed it is counted, and the nth fails as it would in a
// full pool (a growing resize counts; a shrinking one, which cannot fail, does not). Off, an allocation pays
// one predictable branch on the process word StoRE_FaultCountdown. The thread caches are passed by while
// armed, so that every allocation reaches a counted path.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// While armed, the allocations of the arming thread left up to and including the failing one; else 0.
KOVA_EXTERN_DATA uint32_t StoRE_FaultCountdown;

// The armed path: true when this allocation is the one to fail (which disarms).
KOVA_EXPORT int32_t StoRE_FaultCountThis(void);

inline bool StoRE_FaultArmed() {
    return __builtin_expect(__atomic_load_n(&StoRE_FaultCountdown, __ATOMIC_RELAXED) != 0, 0);
}
// Called by each counted allocation before it takes anything: true when it must fail.
inline bool StoRE_AllocationFails() {
    return StoRE_FaultArmed() && StoRE_FaultCountThis() != 0;
}

// Arms: the nth allocation of the calling thread from now on fails, the others succeed; 0 disarms.
KOVA_EXPORT void StoRE_FaultArm(uint32_t nth);
// Whether the failure armed last has happened, and how many counted allocations it met up to then.
KOVA_EXPORT int32_t StoRE_FaultFired(void);
KOVA_EXPORT uint32_t StoRE_FaultSeen(void);
