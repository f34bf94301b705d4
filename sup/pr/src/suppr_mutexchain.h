// Internal to the region-mutex code: the head of a chain shared by the chain operations, the recovery after
// dead holders and the dump (the walk over a chain is SupPR_WalkMutexChain).
#pragma once

#include "sup/pr/suppr_mutex.h"

#include <cstdint>

namespace suppr {

// The head of chain i, or null (after an A57A assertion with msn) when the process has no region control
// area.
SupPR_Mutex *mutexChainHead(uint32_t i, uint32_t msn);

} // namespace suppr
