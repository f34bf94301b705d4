// What the per-thread caches of region storage (quickcells, region blocks) share: the mapping epoch that
// tells a cache of a region gone, and the search for the caches of a process that ended.
// Internal to region storage.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace storetc {

// Raised with every new region mapping of the process: a cache made before it belongs to a region gone.
extern std::atomic<uint32_t> MappingEpoch;

inline uint32_t Epoch() {
    return MappingEpoch.load(std::memory_order_relaxed);
}

// The region blocks tagged tag whose first word after the tag is processId, never this process's own: the
// caches of a process that ended. Found first and given back by the caller after, since freeing a block
// under the walk would cut it short.
std::vector<void *> CachesOf(const char *tag, uint32_t processId);

} // namespace storetc
