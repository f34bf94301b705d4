// Remote scheduling: the calls interval control makes. The module is not built yet; its bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Starts the remote scheduler CRSR for the system SysId, or schedules it, so that the starts queued for that
// system are shipped. Interval control passes 1 for How.
KOVA_EXPORT void ComRS_RunCRSR(const char *SysId, int32_t How);
// Asks region SysId to reset what this region shipped to it (the surrogates of its terminals there).
KOVA_EXPORT uint32_t ComRS_Remreset(const char *SysId);
