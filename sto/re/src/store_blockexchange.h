// The exchange between the threads' region block caches (sto/re/store_blockcache.h): a freed block reaches
// the thread that takes its size next without passing the pool. Internal to region storage.
#pragma once

#include "sto/re/store_blockcache.h"

#include <cstdint>

namespace storexch {

// Takes the n oldest blocks out of e and puts them into the exchange when e's size has a class there; what
// finds no slot (or every block when it has none) is given back to the pool under "QMV4801M".
void PutOrGiveBack(StoRE_BlockCacheEntry &e, uint32_t n);

// Fills the empty entry e with blocks of its size from the exchange, claiming a class for the size when it
// has none and one is free. Returns how many it took.
uint32_t Take(StoRE_BlockCacheEntry &e);

} // namespace storexch
