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

// A map-set image just read at its load address: checks it (eyecatcher "QMV62MAP", version 4) and relocates
// its internal pointers. 0, or non-zero when the image is not a valid map set.
KOVA_EXPORT uint32_t TerBM_FixUp(void *image);
// The self-check of a loaded map-set image: 0 when it is consistent, non-zero when damaged.
KOVA_EXPORT uint32_t TerBM_IntrospectMap(const void *image, uint32_t level);
// Writes a loaded map-set image into the current dump. 0, or non-zero on failure.
KOVA_EXPORT uint32_t TerBM_DumpMap(int32_t part, const void *image);
// Receives the input of facility (null: the task's principal facility): *data points at its first bytes and
// *length holds their number; an input longer than maxLength is a failure. 0, or non-zero on failure.
KOVA_EXPORT uint32_t TerBM_Converse(void *facility, void *into, uint16_t *length, void **data,
                                    uint16_t maxLength, int32_t flag1, int32_t flag2);
