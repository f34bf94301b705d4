// Until interval control's locks and triggers are built no task holds an ENQ lock and none was started by a
// transient-data trigger.
#include "kon/ti/conti.h"

#include <atomic>

namespace {
std::atomic<bool> saidEnq{false}, saidQueue{false};
}

KOVA_EXPORT int32_t ConTI_HoldsEnqLocks(const TCA *) {
    if (!saidEnq.exchange(true)) KOVA_NOT_BUILT("ConTI_HoldsEnqLocks");
    return 0;
}

KOVA_EXPORT uint32_t ConTI_GetQueueName(const TCA *, char *name) {
    if (!saidQueue.exchange(true)) KOVA_NOT_BUILT("ConTI_GetQueueName");
    name[0] = '\0';
    return CONTI_RC_NOT_TRIGGERED;
}
