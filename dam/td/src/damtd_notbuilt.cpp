// Transient-data operations whose bodies come with the transient-data queues: calls here say that they are
// not built and fail as a queue that cannot take the line.
#include "dam/td/damtd.h"

KOVA_EXPORT uint32_t DamTD_ErrorSafeWrite(const char *, const char *) {
    KOVA_NOT_BUILT("DamTD_ErrorSafeWrite");
    return DAMTD_QUEUE_NOT_AVAILABLE;
}
