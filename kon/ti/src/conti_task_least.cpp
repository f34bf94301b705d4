// Until transient-data triggers are built no task was started by one.
#include "kon/ti/conti.h"

#include <atomic>

namespace {
std::atomic<bool> saidQueue{false};
}

KOVA_EXPORT uint32_t ConTI_GetQueueName(const TCA *, char *name) {
    if (!saidQueue.exchange(true)) KOVA_NOT_BUILT("ConTI_GetQueueName");
    name[0] = '\0';
    return CONTI_RC_NOT_TRIGGERED;
}
