// Trace control inside each process (event 5 and its actions) and the toolkit's trace set-up: the calls that
// trace start and end make into them.
#pragma once

#include "sup/os/kovabase.h"

#include <cstdint>

// Event 5 handler: action in the low 16 bits of data, a value in the high 16 (4 ends the process's trace).
void InfTR_ControlAux(uint32_t data);
// Names the process to the toolkit's trace and applies the toolkit trace settings of the environment.
void InfTR_InitOmbrixTrace(const char *processName);

// Ring dumps. The region-wide number of the next ring dump (each call takes one).
KOVA_EXPORT uint32_t InfTR_GetNextDumpIndex(void);
// Posts trace-control action with value to every process whose process-type bit (InfTR_ProcTypeTable) is in
// processTypes.
KOVA_EXPORT void InfTR_TraceEventWithData(uint32_t action, uint32_t value, uint32_t processTypes);
// Writes this process's ring to ring dump number index; name is the dump's name, or null.
KOVA_EXPORT void InfTR_DumpRingBuffer(uint32_t index, const char *name);
