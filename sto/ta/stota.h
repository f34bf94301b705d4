// Task storage: blocks of a task's private pool or of the task-shared pool. Declared here for its callers;
// the bodies come with task storage's own issue (src/stota_notbuilt.cpp stands in until then).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Takes size bytes of task storage for owner component, from the task-shared pool when shared is nonzero,
// else from the task's private pool; its first 8 bytes the tag when tag is not null; every byte set to
// initialByte when initialise is nonzero. Returns 0 and the block in *result, or a storage return code with
// *result null.
KOVA_EXPORT uint32_t StoTA_TaskPrivateAllocate(const char *tag, uint32_t size, int32_t initialise,
                                               uint8_t initialByte, void **result, int32_t shared,
                                               uint32_t component);
// Resizes the task storage block *block to newSize bytes; *block receives its new address. Returns 0, or a
// return code with the block unchanged.
KOVA_EXPORT uint32_t StoTA_Reallocate(void **block, uint32_t newSize);
// Frees a block of task storage. Returns 0 or a return code.
KOVA_EXPORT uint32_t StoTA_Deallocate(void *block);
