// Front-end programming interface conversations: the calls region control makes. The module is not built yet;
// its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Ends the calling process's FEPI conversations.
KOVA_EXPORT void ComLU_ApiExit(void);
