// Internal to the region-mutex code: the head of a chain and the one walk over a chain's members, shared by
// the chain operations, the recovery after dead holders and the dump.
#pragma once

#include "sup/pr/suppr_mutex.h"

#include <cstdint>

namespace suppr {

// The head of chain i, or null (after an A57A assertion with msn) when the process has no region control area.
SupPR_Mutex *mutexChainHead(uint32_t i, uint32_t msn);

// Visits from (a head or a member) and each record after it through Next until visit answers true; returns
// that record, or null at the end of the chain. The caller holds the chain's head, or knows that nobody
// relinks the chain meanwhile. visit may release the record it is given: Next is read afterwards, and a
// release leaves the links alone.
template <class Visit> SupPR_Mutex *walkMutexChain(SupPR_Mutex *from, Visit &&visit) {
    for (SupPR_Mutex *m = from; m != nullptr; m = m->Next)
        if (visit(m)) return m;
    return nullptr;
}

} // namespace suppr
