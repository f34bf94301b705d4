// Open listener: the calls region control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the open listener.
KOVA_EXPORT void ComOL_Initialise(void);
// Clean-up of the open-listener state of the dead server of tca.
KOVA_EXPORT void ComOL_ASTerminated(TCA *tca);
