// The forced end of a unit of work in doubt that the task's own syncpoint waits on: the call another
// system's executive makes while its branch waits for that system's decision.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The task's unit of work TranTid waits in doubt inside its own syncpoint for another system's decision:
// when someone force-purges the task (not a shutdown, nor the process ending itself: the restart asks that
// system), ends it as the transaction's InDoubt says, as the forced end does. 1 committed, 0 backed out, -1
// not ended (not purged, or the toolkit refused it).
KOVA_EXPORT int TasLU_EndInDoubtByForce(uint32_t TranTid);
