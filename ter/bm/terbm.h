// Screen mapping: map sets and the terminals' input/output areas built from them. Declared here for the
// storage manager, which caches map-set images; the bodies come with screen mapping's own issue.
#pragma once

#include "base/kovabase.h"

// After a purge removed cached map-set images: drops the references to them that the terminals' areas hold.
void TerBM_PurgeTIOA(void);

struct TCA;
// Detaches the ending task of tca from its screen-mapping buffers.
KOVA_EXPORT void TerBM_DetachAll(TCA *tca);
// Self-check of the terminal buffers: 0, 0x5200001 or 0x5400001.
KOVA_EXPORT uint32_t TerBM_Introspect(uint32_t level);
// Attaches the terminal buffer of the current task's principal facility to the task (mode 0): 0 on success.
KOVA_EXPORT uint32_t TerBM_Attach(int32_t mode);
// Puts a task's initial input data into the TIOA of the terminal whose use control is use and sets its AID:
// 0 on success.
KOVA_EXPORT uint32_t TerBM_Write(void *use, const void *data, uint16_t length);
