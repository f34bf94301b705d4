// Allocation wrappers: the operating-system layer's storage, taken from the storage manager in the name of
// component 58 and traced. They add nothing else: every result is the storage manager's code, unchanged.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Task-private storage of size bytes, not initialised; 0 and the block in *result, or task storage's code.
uint32_t SupOS_Allocate(uint32_t size, void **result);
// Resizes task storage *block to size bytes (*block receives the new address); 0 or task storage's code.
uint32_t SupOS_Reallocate(void **block, uint32_t size);
// Frees task storage; 0 or task storage's code.
KOVA_EXPORT uint32_t SupOS_Deallocate(void *block);

// Zero-filled region storage of size bytes tagged tag (or untagged, null); 0 and the block in *result, or
// StoRE_RegionAllocate's code with *result null.
KOVA_EXPORT uint32_t SupOS_AllocateRE(uint32_t size, const char *tag, void **result);
// Resizes the region block *block to size bytes, possibly moving it; 0, or StoRE_Reallocate's code with the
// block unchanged.
KOVA_EXPORT uint32_t SupOS_ReallocateRE(void **block, uint32_t size);
// Frees a region block. A block that is not one (or whose guards are overwritten) halts the region.
uint32_t SupOS_DeallocateRE(void *block);
