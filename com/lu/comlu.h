// Front-end programming interface conversations: the calls region control makes. The module is not built yet;
// its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Region start-up, shutdown and clean-up (called by region control).
// Ends the calling process's FEPI conversations.
KOVA_EXPORT void ComLU_ApiExit(void);

struct TCA;
// Whether the front-end programming interface is installed in the region (its listener has set the region
// section's installed flag): 1 or 0.
KOVA_EXPORT int32_t ComLU_FEPIIsInstalled(void);
// Cancels the FEPI wait of task taskNumber on behalf of the task of tca: non-zero when it cancelled one.
KOVA_EXPORT int32_t ComLU_FEPIApiCancel(TCA *tca, uint32_t taskNumber);
