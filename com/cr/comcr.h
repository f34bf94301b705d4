// The routing transaction CRTE: the calls task control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA_Task;

// Task clean-up after CRTE (the task ended, or its process did).
KOVA_EXPORT void ComCR_CleanUp(TCA_Task *task);
