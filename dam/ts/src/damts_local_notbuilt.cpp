// The item writes and queue deletes of other components while temporary storage's queues are not built:
// a write is taken and kept nowhere, a delete finds no queue.
#include "dam/ts/damts.h"

KOVA_EXPORT uint32_t DamTS_LocalWrite(const char *, const void *, uint16_t, uint32_t, int32_t, int32_t,
                                      uint32_t, uint16_t *ItemPtr) {
    KOVA_NOT_BUILT("DamTS_LocalWrite");
    if (ItemPtr != nullptr) *ItemPtr = 1;
    return 0;
}

KOVA_EXPORT uint32_t DamTS_LocalDelete(const char *, int32_t) {
    KOVA_NOT_BUILT("DamTS_LocalDelete");
    return DAMTS_WQUEUE_NOTFOUND;
}
