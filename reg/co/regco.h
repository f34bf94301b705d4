// Communications connection definitions (class CD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGCO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGCO_ENOT_BUILT 0x22A001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegCO_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegCO_Introspect(int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegCO_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
