// Trace control inside each process (event 5 and its actions) and the toolkit's trace set-up: the calls that
// trace start and end make into them.
#pragma once

#include <cstdint>

// Event 5 handler: action in the low 16 bits of data, a value in the high 16 (4 ends the process's trace).
void InfTR_ControlAux(uint32_t data);
// Names the process to the toolkit's trace and applies the toolkit trace settings of the environment.
void InfTR_InitOmbrixTrace(const char *processName);
