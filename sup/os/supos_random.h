// The 30-bit random number of the terminal shell.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// A random number below 2^30, from two 15-bit draws of rand().
KOVA_EXPORT uint32_t SupPR_Random30(void);
