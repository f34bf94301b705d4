// The read of one item by number that INQUIRE TSQUEUE needs, in its least form until temporary storage's
// queues are built: no queue exists. Tests put their own in front (DamTS_SetLocalReadStandIn).
#include "dam/ts/damts.h"

namespace {

DamTS_LocalReadFn standIn = nullptr;

} // namespace

KOVA_EXPORT void DamTS_SetLocalReadStandIn(DamTS_LocalReadFn Read) {
    standIn = Read;
}

KOVA_EXPORT uint32_t DamTS_LocalRead(const char *Queue, uint16_t Item, uint16_t Length, int32_t AccessCheck,
                                     void *Buffer, uint16_t *ItemLength, uint16_t *ItemCount) {
    if (standIn != nullptr) return standIn(Queue, Item, Length, AccessCheck, Buffer, ItemLength, ItemCount);
    KOVA_NOT_BUILT("DamTS_LocalRead");
    return DAMTS_ENOT_BUILT;
}
