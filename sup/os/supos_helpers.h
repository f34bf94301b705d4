// Two stack helpers of the storage manager's debugging heap, and the 30-bit random number of the terminal
// shell.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// The debugging heap's stack-walk hook: nothing to do on this platform.
KOVA_EXPORT void SupOS_StackWalkStub(void *a, void *b);
// The address of the slot that holds this call's return address: the caller's stack position, which the
// debugging heap records with each block.
KOVA_EXPORT void *SupOS_GetStackPosition(void);
// A random number below 2^30, from two 15-bit draws of rand().
KOVA_EXPORT uint32_t SupPR_Random30(void);
