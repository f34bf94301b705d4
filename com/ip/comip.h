// TCP/IP intersystem communication: the calls region control makes. The module is not built yet; its bodies
// say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

struct TCA;

// Region start-up, shutdown and clean-up (called by region control).
// Region start of the TCP/IP listener area.
KOVA_EXPORT void ComIP_Initialise(void);
// Destroys the TCP/IP conversation blocks of the dead server of tca.
KOVA_EXPORT void ComIP_CleanUp(TCA *tca);
