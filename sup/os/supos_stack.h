// The calling thread's stack: an address in the current frame, the extent in use, the return-address slot the
// debugging heap records, and the diagnostic facility's probe of the mapping that holds an address.
#pragma once

#include "base/kovabase.h"

#include <cstddef>

// Stores an address inside the caller's current stack frame.
KOVA_EXPORT void SupOS_StackAddress(void **address);
// Stores the current stack position (when address is given) and returns the size of the stack mapping from
// that position's page to its top: the part of the stack in use, 0 when it cannot be found.
KOVA_EXPORT size_t SupOS_Stack(void **address);
// Records, in the current program block of this process's task control area, the page of address and the
// size of its mapping from there on (the 64-bit words at 664 and 672, the second language-data pair), for the
// diagnostic facility's storage displays. Does nothing without a task control area, a current program or
// attached region memory.
KOVA_EXPORT void SupOS_CEDFdata(const void *address);
// The debugging heap's stack-walk hook: nothing to do on this platform.
KOVA_EXPORT void SupOS_StackWalkStub(void *a, void *b);
// The address of the slot that holds this call's return address: the caller's stack position, which the
// debugging heap records with each block.
KOVA_EXPORT void *SupOS_GetStackPosition(void);
