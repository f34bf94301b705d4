// Function shipping's data conversion: the conversion templates loaded for definitions. Declared here for
// the storage manager, which frees a deleted program definition's template; the bodies come with function
// shipping's own issue.
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// Takes a use of the loaded conversion template of a newly inserted definition (ClassCode 2 for TS queues).
KOVA_EXPORT void PinCV_ProcessInsert(const char *Key, void *IEntry, int32_t ClassCode);
// Frees the loaded conversion template of a definition being deleted (ClassCode 5 for programs).
KOVA_EXPORT void PinCV_ProcessDelete(const char *Key, void *IEntry, int32_t ClassCode);
