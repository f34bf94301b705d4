// Least bodies of the user-exit slots' status and call until the user exits are built: no slot is usable,
// so no exit is ever called.
#include "tas/pr/taspr.h"

#include <atomic>

KOVA_EXPORT int32_t TasPR_GLUEStatus(uint32_t) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TasPR_GLUEStatus");
    return 0;
}

KOVA_EXPORT uint32_t TasPR_GLUECallExit(uint32_t, void *) {
    KOVA_NOT_BUILT("TasPR_GLUECallExit");
    return 3;
}
