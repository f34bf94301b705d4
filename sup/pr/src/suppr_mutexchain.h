// Internal to the region-mutex code: the head of a chain shared by the chain operations, the recovery after
// dead holders and the dump (the walk over a chain is SupPR_WalkMutexChain).
#pragma once

#include "sup/pr/suppr_mutex.h"

#include <cstdint>

namespace suppr {

// The head of chain i, or null (after an A57A assertion with msn) when the process has no region control
// area.
SupPR_Mutex *mutexChainHead(uint32_t i, uint32_t msn);

// The heavy chain checks (suppr_chaincheck.cpp), on only with KOVA_CHECKLOCKS_ON_FREE.
bool chainChecksOn();
// With head held: false, after a report of the first broken back link and the stack to standard error,
// when a member of head's chain does not link back to the member before it. when and subject name the
// operation that looks.
bool checkMutexChain(SupPR_Mutex *head, const char *when, const SupPR_Mutex *subject);

} // namespace suppr
