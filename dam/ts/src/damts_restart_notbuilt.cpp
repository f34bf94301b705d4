// Temporary storage's checkpoint and recovery at region start, not built yet.
#include "dam/ts/damts.h"

KOVA_EXPORT void DamTS_Recover(void) {
    KOVA_NOT_BUILT("DamTS_Recover");
}

KOVA_EXPORT uint32_t DamTS_Checkpoint(void **data, uint32_t *length, uint32_t, int32_t *freeIt) {
    KOVA_NOT_BUILT("DamTS_Checkpoint");
    *data = nullptr;
    *length = 0;
    *freeIt = 0;
    return 0;
}

KOVA_EXPORT void DamTS_RestoreCheckpoint(const void *, uint32_t, uint32_t) {
    KOVA_NOT_BUILT("DamTS_RestoreCheckpoint");
}
