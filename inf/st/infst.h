// Statistics: what other modules already call. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// An application server's start: fills the statistics producer table of its task control area.
KOVA_EXPORT void InfST_InitAS(void);
