// Terminal definitions (class WD): the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with REGTE_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The owner's failure while it is not built.
#define REGTE_ENOT_BUILT 0x232001FFu

// Install at region start (Mode, Args).
KOVA_EXPORT uint32_t RegTE_Install(int32_t Mode, void *Args);
// self-check of the class.
KOVA_EXPORT uint32_t RegTE_Introspect(int32_t Level);
// one entry into a dump.
KOVA_EXPORT uint32_t RegTE_DumpCallBack(const char *Key, void *IEntry, void *DumpArg);
