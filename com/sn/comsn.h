// SNA listener and verbs: the calls other parts of the region make. The module is not built yet; its
// bodies say so.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The SNA listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComSN_StartListener(void);
// 1 when a listener definition of protocol SNA is installed, else 0.
KOVA_EXPORT int32_t ComSN_QueryLocalSNA(void);
