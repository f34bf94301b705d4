// Listener definitions (class LD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGLI_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGLI_ENOT_BUILT 0x25A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegLI_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegLI_Introspect(int32_t Level);
