// The toolkit's current time (drav_GetTime) in the forms the region's records stamp: seconds, nanoseconds,
// microseconds.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The current time in seconds since 1970.
KOVA_EXPORT uint32_t SupOS_ClockSeconds(void);
// The sub-second part of the current time in nanoseconds (a multiple of 1000).
KOVA_EXPORT uint32_t SupOS_ClockNanoSeconds(void);
// The time stamp of trace, symptom and message records: seconds since 1970 and nanoseconds.
KOVA_EXPORT void SupOS_ClockTimeNs(uint32_t *seconds, uint32_t *nanoseconds);
KOVA_EXPORT void SupOS_ClockTimeUs(uint32_t *seconds, uint32_t *microseconds);
