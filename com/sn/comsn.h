// SNA listener and verbs: the calls other parts of the region make. The module is not built yet; its
// bodies say so.
#pragma once

#include "base/kovabase.h"

// The SNA listener process's main: runs the listener until the listener manager stops it.
KOVA_EXPORT void ComSN_StartListener(void);
