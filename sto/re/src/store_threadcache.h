// What the per-thread caches of region storage (quickcells, region blocks) share: the mapping epoch that
// tells a cache of a region gone, and the search for the caches of a process that ended.
// Internal to region storage.
#pragma once

#include "sup/pr/suppr_mutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace storetc {

// Raised with every new region mapping of the process: a cache made before it belongs to a region gone.
extern std::atomic<uint32_t> MappingEpoch;

inline uint32_t Epoch() {
    return MappingEpoch.load(std::memory_order_relaxed);
}

// Takes m, the mutex of what a cache gives back to. tryOnly (a thread that ends, which may hold it): only
// when it is free within a bounded number of tries; false when it was not taken.
bool LockForGiveBack(SupPR_Mutex *m, bool tryOnly);

// A new cache record of size bytes: a region block tagged tag, zero-filled, the calling process's and
// thread's ids in the two words after the tag; null when region storage has no room.
void *NewCache(uint32_t size, const char *tag);

// Whether a thread that ends may give its cache back: the region the cache was made in is still mapped.
bool RegionStillMapped();

// The region blocks tagged tag whose first word after the tag is processId, never this process's own: the
// caches of a process that ended. Found first and given back by the caller after, since freeing a block
// under the walk would cut it short.
std::vector<void *> CachesOf(const char *tag, uint32_t processId);

} // namespace storetc
