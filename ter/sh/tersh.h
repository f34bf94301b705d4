// Terminal shell: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with TERSH_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"

#include <cstdint>

// The owner's failure while it is not built.
#define TERSH_ENOT_BUILT 0x152001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t TerSH_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t TerSH_ValidDelete(const char *Key, void *IEntry);
// ProcessDelete: the entry is unchained; result not used.
KOVA_EXPORT uint32_t TerSH_ProcessDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t TerSH_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);

// A process's start: creates its RPC binding cache in the cache section of its task control area. 0.
KOVA_EXPORT uint32_t TerSH_InitCache(void *cache);
// Frees the RPC binding cache of an ended process (cache: the section in its task control area).
KOVA_EXPORT void TerSH_FreeCache(void *cache);
