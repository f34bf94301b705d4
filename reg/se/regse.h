// Security: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGSE_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGSE_ENOT_BUILT 0x16A001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t RegSE_ProcessInsert(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t RegSE_ProcessDelete(const char *Key, void *IEntry);
