// Task control's eight statistics items in the region control area: {id, title, keep, value} each.
#pragma once

#include "kon/co/conco.h"

#include <cstring>

// Adds one to the value of item (0-7, in the section's order). The caller holds TaskMutex.
inline void TasTA_CountStat(uint32_t item) {
    uint32_t value = 0;
    std::memcpy(&value, ConCO_RCAptr->TaskStats + 16 * item + 12, 4);
    ++value;
    std::memcpy(ConCO_RCAptr->TaskStats + 16 * item + 12, &value, 4);
}
