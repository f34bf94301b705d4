// Monitoring definition (class MD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGMO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGMO_ENOT_BUILT 0x24A001FFu

// self-check of the class.
KOVA_EXPORT uint32_t RegMO_Introspect(int32_t Level);
