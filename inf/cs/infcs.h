// Statistics control: what the definition classes call before a run-time delete and region control at start.
// The statistics recording it drives comes with this module's own issue.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Statistics categories of the definition classes' unsolicited records.
enum : uint32_t {
    INFCS_CATEGORY_FILES = 0x2,
    INFCS_CATEGORY_CONNECTIONS = 0x4,
    INFCS_CATEGORY_JOURNALS = 0x8,
    INFCS_CATEGORY_PROGRAMS = 0x20,
    INFCS_CATEGORY_TERMINALS = 0x400,
    INFCS_CATEGORY_TDQUEUES = 0x800,
    INFCS_CATEGORY_TRANSACTIONS = 0x1000,
};

// When statistics recording is active, writes the unsolicited statistics record of the resource Key of
// Category (its values are cleared as at an interval). A failure is logged, never returned.
KOVA_EXPORT void InfCS_CollectUnsol(uint32_t Category, const char *Key);
// Region start-up, shutdown and clean-up (called by region control).
// Region start of statistics control.
KOVA_EXPORT void InfCS_Init(void);
