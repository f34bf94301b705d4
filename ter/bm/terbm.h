// Screen mapping: map sets and the terminals' input/output areas built from them. Declared here for the
// storage manager, which caches map-set images; the bodies come with screen mapping's own issue.
#pragma once

#include "base/kovabase.h"

// After a purge removed cached map-set images: drops the references to them that the terminals' areas hold.
void TerBM_PurgeTIOA(void);
struct TCA;
// Detaches the screens of the terminals that the ended process of tca had attached.
KOVA_EXPORT void TerBM_DetachAll(TCA *tca);
