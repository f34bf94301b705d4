// Log and journals: the services the definition store calls, as class callbacks. Their owner's module is not
// built yet; its bodies say so and fail with DAMJO_ENOT_BUILT.
#pragma once

#include "base/kovabase.h"
#include "reg/dc/regdc.h"

#include <cstdint>

// The owner's failure while it is not built.
#define DAMJO_ENOT_BUILT 0x0C2001FFu

// ProcessInsert: 0 accepts the new entry.
KOVA_EXPORT uint32_t DamJO_ProcessInsert(const char *Key, void *IEntry);
// ValidDelete: 0 allows the delete (bucket mutex held).
KOVA_EXPORT uint32_t DamJO_ValidDelete(const char *Key, void *IEntry);
// ProcessDelta: 0 accepts a committed change.
KOVA_EXPORT uint32_t DamJO_ProcessDelta(const char *Key, void *IEntry, void *Copy, RegDC_WaitControl_t *Wait,
                                        void *Status);
// self-check of one entry.
KOVA_EXPORT uint32_t DamJO_IntrospectRegData(const char *Key, void *IEntry, int32_t Level);

// The region's application id as the recovery log keeps it in its region area: 19 bytes of text, NUL-padded,
// copied into applId. Region memory must be attached.
KOVA_EXPORT void DamJO_GetRegionApplId(char applId[19]);
