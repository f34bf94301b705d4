// A hold of an entry that its caller keeps installed by means of its own (file control's FRTEs of the task's
// unit of work, which keep the file open, and an open file cannot be discarded): the entry's lock and the
// hold's note in the task's own cell, without the look-up, the bucket's pin or a copy.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Holds IEntry, an entry of Class that the caller knows to stay installed at that address until the hold
// ends (nothing of the store checks it: an entry that could be discarded meanwhile must be held another
// way). QMV_OK with the entry's lock held, as RegDC_GetPtrRun holds it in quick mode; REGDC_ENO_MEMORY with
// nothing held when the task's own cell holds another claim or the process has no task (the caller holds
// the entry the usual way then).
KOVA_EXPORT uint32_t RegDC_HoldKept(int32_t Class, void *IEntry);
// Ends such a hold (quick: nothing is restored).
KOVA_EXPORT void RegDC_DeltaKept(int32_t Class, void *IEntry);
