// The transaction class's run-time fronts over the definition store, as far as scheduling and the run of a
// task need them until the class's own fronts come.
#include "reg/tr/regtr.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
void notBuilt() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("RegTR run-time fronts");
}
} // namespace

KOVA_EXPORT uint32_t RegTR_GetRun(const char *TranId, RegTR_IEntry *copy) {
    notBuilt();
    return RegDC_GetRun(REGDC_CLASS_TR, TranId, copy);
}

KOVA_EXPORT uint32_t RegTR_UseRun(const char *TranId, RegDC_UseControl_t **use) {
    notBuilt();
    return RegDC_UseRun(REGDC_CLASS_TR, TranId, use);
}

KOVA_EXPORT uint32_t RegTR_EndUseRun(RegDC_UseControl_t *use) {
    notBuilt();
    return RegDC_EndUseRun(use);
}

KOVA_EXPORT uint32_t RegTR_LockUsedIEntry(RegDC_UseControl_t *use) {
    notBuilt();
    return RegDC_LockUsedIEntry(REGDC_CLASS_TR, use);
}

KOVA_EXPORT uint32_t RegTR_UnlockUsedIEntry(RegDC_UseControl_t *use) {
    notBuilt();
    return RegDC_UnLockUsedIEntry(REGDC_CLASS_TR, use);
}
