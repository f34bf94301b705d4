// Program control: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with TASPR_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define TASPR_ENOT_BUILT 0x07A001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t TasPR_RDOAddProgram(const char *Key, void *IEntry);

// Whether the user exit of slot (TasPR_GLUE_EIMap's slot index) is enabled for the region, loaded in this
// process and the current task has its exit header buffer: 1 or 0.
KOVA_EXPORT int32_t TasPR_GLUEExitReady(uint32_t slot);
