// Until the user exits are built no exit is usable in any process.
#include "tas/pr/taspr.h"

#include <atomic>

KOVA_EXPORT uint32_t TasPR_GLUECall(uint32_t, void *) {
    static std::atomic<bool> saidCall{false};
    if (!saidCall.exchange(true)) KOVA_NOT_BUILT("TasPR_GLUECall");
    return 3;
}
