// The signal set a child's start puts back to the default, apart from ombrix.h so that its users alone see
// the system's signal declarations.
#pragma once

#include "platform/toolkit/ombrix.h"

#include <csignal>

// The signals this process does not leave at their defaults (ignored or caught). Not simply every signal:
// one that a tool running the process keeps for itself (valgrind's) cannot be set, and the child would not
// start.
OMBRIX_EXPORT void drav_ChangedSignals(sigset_t *set);
