// The distributed-transaction section of a task (in the back-end block of its task control area): the chain
// of its conversations and what EXTRACT PROCESS built for it. Layout only; zero at task start.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

struct ComDP_TaskArea {
    RegionAddr ConvList; // the first ComDP_ConvElem_t, newest first; null without conversations
    uint32_t Reserved_4;
    RegionAddr PipList;     // the PIP list in program form EXTRACT PROCESS handed out, or null
    uint32_t PipListLength; // its bytes
    uint32_t SignalRaised;  // 1 once a SIGNAL indication was given on any conversation
};
KOVA_LAYOUT_SIZE(ComDP_TaskArea, 20);
