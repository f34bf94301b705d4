// User definitions (class UD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGUS_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGUS_ENOT_BUILT 0x242001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegUS_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegUS_Introspect(int32_t Level);
