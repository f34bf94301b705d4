// Region control's section of every task control area (TCAPerm.Control): the process's name, its count of
// region-memory attaches and the work item it runs. Layout only.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"

#include <cstdint>

// Region control's part of every task control area.
struct ConCO_TCA {
    char ProcessName[10];
    uint16_t NumAttaches;
    RegionAddr WorkItem;
};
KOVA_LAYOUT_SIZE(ConCO_TCA, 16);
