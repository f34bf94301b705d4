// The least the run of a task needs of interval control until it is built: no task is started by it (start
// type 0, no notification taken), and a start request that is checked and accepted but not kept (so CLAM's
// next run is not scheduled, and CLAM goes on).
#include "kon/ti/conti.h"

#include <atomic>

namespace {

std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("interval control's task services");
}

} // namespace

KOVA_EXPORT int32_t ConTI_GetStartType(void) {
    notBuilt();
    return 0;
}

KOVA_EXPORT uint32_t ConTI_NotifyAsyncStart(void) {
    notBuilt();
    return 1;
}

KOVA_EXPORT uint32_t ConTI_RequestRun(const char *tranId, int32_t hours, int32_t minutes, int32_t seconds,
                                      uint32_t) {
    if (tranId == nullptr || tranId[0] == '\0' || hours < 0 || minutes < 0 || seconds < 0)
        return CONTI_RC_REFUSED;
    const int64_t total = int64_t(hours) * 3600 + int64_t(minutes) * 60 + seconds;
    if (total >= CONTI_INTERVAL_LIMIT) return CONTI_RC_REFUSED;
    KOVA_NOT_BUILT("ConTI_RequestRun");
    return 0;
}
