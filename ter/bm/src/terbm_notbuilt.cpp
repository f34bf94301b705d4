// Screen mapping comes with its own issue: until then no terminal area refers to a map set, so there is
// nothing to drop, and the call says that it is not built.
#include "ter/bm/terbm.h"

#include <atomic>

void TerBM_PurgeTIOA(void) {
    KOVA_NOT_BUILT("TerBM_PurgeTIOA");
}

KOVA_EXPORT void TerBM_DetachAll(TCA *) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) KOVA_NOT_BUILT("TerBM_DetachAll");
}

KOVA_EXPORT uint32_t TerBM_Attach(int32_t) {
    KOVA_NOT_BUILT("TerBM_Attach");
    return 0x13A001FFu;
}
