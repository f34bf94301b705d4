// Temporary storage's queue syncpoint: without recoverable queue work there is nothing to prepare.
#include "dam/ts/damts.h"

KOVA_EXPORT uint32_t DamTS_QueueSyncpoint(void) {
    return 0;
}
