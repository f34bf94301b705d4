// The terminal shell's life cycle: its pauses and rounds (a test may shorten them) and the region start's
// per-terminal set-up.
#pragma once

#include "ter/sh/tersh.h"

#include "platform/toolkit/ombrix.h"

namespace tersh {

struct timings {
    drav_Time KillPause;     // between the starts of two shutdown workers
    drav_Time RecoveryPause; // between the starts of two recovery pings
    drav_Time Round;         // one polling round of the shutdown and of the recovery's end
};
timings &lifeTimings();

} // namespace tersh

// Region start: every terminal with a net name gets its run-time resources; a failure halts the region
// (U1101).
KOVA_EXPORT void TerSH_SetUpRegion(void);
