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

// Whether the client of the client-install connection sysId still answers: non-zero when it does.
KOVA_EXPORT int32_t ComCL_CheckClient(const char *sysId);
