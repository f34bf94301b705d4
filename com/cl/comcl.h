// Client installs: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Region start of client installs.
KOVA_EXPORT void ComCL_Init(void);

struct TCA_Task;
// Task clean-up of the client terminal of task.
KOVA_EXPORT void ComCL_CleanUpTerminal(TCA_Task *task);

struct RegCO_IEntry;
// Gives a connection definition the defaults of the connections that client installs make: no partner LU,
// gateway, listener, address or port, and the other attributes from the class's defaults.
KOVA_EXPORT void ComCL_SetDefaultCDAttributes(RegCO_IEntry *entry);
// The system id (4 characters and NUL) derived from a partner's name: a name beginning with "@" or "$" its
// first four characters, a one-character name that character four times, any other its first two and last
// two characters; upper-cased.
KOVA_EXPORT void ComCL_DeriveSysIdFromApplId(const char *Name, char *SysId);
