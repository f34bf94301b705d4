// Conversations (the TCP/IP intersystem layer): what other modules already call. The module is not built
// yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// A process's start of the conversation layer (handle area and providers) under the fully qualified LU
// name fqluName.
KOVA_EXPORT void ComDL_TaskInit(const char *fqluName);
