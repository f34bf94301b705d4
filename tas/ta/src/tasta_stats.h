// Task control's eight statistics items in the region control area: {id, title, keep, value} each, changed
// only under TaskMutex.
#pragma once

#include "kon/co/conco.h"

#include <cstdint>

struct TasTA_StatItem {
    uint32_t Id;
    uint32_t Title; // message id of the item's title
    uint32_t Keep;  // nonzero: a report-and-reset leaves the value
    uint32_t Value;
};
KOVA_LAYOUT_SIZE(TasTA_StatItem, 16);
enum : uint32_t { TASTA_STAT_ITEMS = 8 };

inline TasTA_StatItem *TasTA_StatItems() {
    static_assert(sizeof ConCO_RCAptr->TaskStats == TASTA_STAT_ITEMS * sizeof(TasTA_StatItem));
    return reinterpret_cast<TasTA_StatItem *>(ConCO_RCAptr->TaskStats);
}

// Adds one to the value of item (0-7, in the section's order). The caller holds TaskMutex.
inline void TasTA_CountStat(uint32_t item) {
    SUPPR_ASSERT_HELD(&ConCO_RCAptr->TaskMutex);
    ++TasTA_StatItems()[item].Value;
}

// Lays the items out with their ids and titles, keep flags and values 0 (TasTA_Init).
void TasTA_InitStats(void);
