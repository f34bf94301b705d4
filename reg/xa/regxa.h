// XA resource manager definitions (class XAD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGXA_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGXA_ENOT_BUILT 0x23A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegXA_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegXA_Introspect(int32_t Level);
