// The front-end programming interface's section of the per-transaction part of the task control area
// (TCA_Task.TasFE_Cursors): the positions of the task's INQUIRE browses. Layout only.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Each cursor is all zero while no browse of its kind runs, all blanks once started and all 0xFF at the
// end; in between it holds the key last returned.
struct FEPIBrowseCursors {
    char Connection[16]; // NodeName, then TargetName
    char Node[8];
    char Target[8];
    char Pool[8];
    char PropertySet[8];
};
KOVA_LAYOUT_SIZE(FEPIBrowseCursors, 48);
