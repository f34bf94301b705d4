// A hold taken again on an entry that the caller held before, without the lookup of its key: for callers
// that hold the same few entries over and over (a temporary-storage queue's writes and reads).
#pragma once

#include "base/kovabase.h"

#include <cstdint>

// RegDC_GetPtrRun in quick mode on Entry, which a hold of the caller found in bucket Bucket under Key (the
// entry's stored key): QMV_OK with the same hold (released with RegDC_DeltaIEntry) while the entry is still
// in that bucket's chain under that key, found there on a pin of the bucket as a lookup finds it;
// REGDC_WENTRY_NOTFOUND with nothing held when it is not (deleted, or the store started anew), and the
// caller looks the key up.
KOVA_EXPORT uint32_t RegDC_GetPtrRunAgain(int32_t Class, const char *Key, const void *Bucket,
                                          const void *Entry);
