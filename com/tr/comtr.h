// Transaction routing: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Starts the routing transaction CFTS once the region runs.
KOVA_EXPORT void ComTR_InitCFTS(void);
