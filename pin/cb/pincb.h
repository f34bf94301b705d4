// Object broker: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of object requests.
KOVA_EXPORT void PinCB_InitRegion(void);
// Clean-up of the object broker state of the dead server of tca.
KOVA_EXPORT void PinCB_ProcessCleanUp(TCA *tca);
