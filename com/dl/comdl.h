// Conversations (the TCP/IP intersystem layer): what other modules already call. The module is not built
// yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// A process's start of the conversation layer (handle area and providers) under the fully qualified LU
// name fqluName.
KOVA_EXPORT void ComDL_TaskInit(const char *fqluName);
// A process's end: releases its conversation handles and the providers' process state.
KOVA_EXPORT void ComDL_TaskCleanUp(void);

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the conversation handles.
KOVA_EXPORT void ComDL_RegionInit(void);
// Region end of the conversation layer.
KOVA_EXPORT void ComDL_RegionCleanUp(void);
