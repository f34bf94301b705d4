// Until the security manager keeps the task's security block no key mask is recorded for a user.
#include "reg/se/regse.h"

#include <atomic>

namespace {
std::atomic<bool> saidKeyMask{false};
}

KOVA_EXPORT uint64_t RegSE_TaskKeyMask(void) {
    if (!saidKeyMask.exchange(true)) KOVA_NOT_BUILT("RegSE_TaskKeyMask");
    return 0;
}
