// The task's claim on its region code: one word of the task control area (TCA.InRegionOwner), changed by a
// compare-and-swap, which says which thread of the process may act on the running task.
//
//   0      free: the task thread runs application code or waits outside the region (a converse, a
//          partner's syncpoint), or no task runs.
//   T      the task thread T runs region code. Only T moves 0 -> T (task start, entering region code, back
//          from a wait) and T -> 0 (leaving region code, going to a wait, task end).
//   R      another thread of the process (the event responder) has claimed the task to end it: task end on
//          a responder takes it only from 0 (a task in region code is not touched), process shutdown on
//          the event responder takes it from anyone; the end step of a forced purge and the shutdown's
//          exit give back what the calling thread holds. While R holds it the task thread's entry into
//          region code takes nothing and goes on, and its return from a wait waits for the word to be
//          free.
//
// The word belongs to the process: no other process writes it (a dead process's area is freed whole), and
// a dump or INQUIRE reads one word. A holder may claim again through these calls: each thread counts its own
// depth. TasTA_SetState is a state, not a level: its entry takes the claim only when free and its way out
// gives it back whole.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// Takes the claim when it is free or the caller's already (one level deeper); 1 when the caller holds it
// now, 0 when another thread does.
KOVA_EXPORT int32_t TasTA_TryClaimRegionCode(TCA *tca);
// Waits until no other thread holds the claim, then takes it.
KOVA_EXPORT void TasTA_ClaimRegionCode(TCA *tca);
// Gives one level of the caller's claim back; nothing when the caller does not hold it.
KOVA_EXPORT void TasTA_ReleaseRegionCode(TCA *tca);
// Gives the caller's claim back whole, however deep (the task's end).
KOVA_EXPORT void TasTA_EndRegionCode(TCA *tca);
// Takes the claim over from whichever thread holds it (process shutdown on the event responder).
KOVA_EXPORT void TasTA_SeizeRegionCode(TCA *tca);
// Whether the calling thread holds the claim.
KOVA_EXPORT bool TasTA_RegionCodeIsMine(const TCA *tca);
