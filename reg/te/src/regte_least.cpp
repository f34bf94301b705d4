// The terminal class's run-time fronts while terminals are not built: the region knows no terminal, so
// every lookup finds none and a task runs without a principal facility.
#include "reg/dc/regdc.h"
#include "reg/te/regte.h"

#include <atomic>

namespace {
std::atomic<bool> said{false};
uint32_t none() {
    if (!said.exchange(true)) KOVA_NOT_BUILT("RegTE run-time fronts");
    return REGTE_ENOT_BUILT;
}
} // namespace

KOVA_EXPORT uint32_t RegTE_GetRun(const char *, RegTE_IEntry *) {
    return none();
}

KOVA_EXPORT uint32_t RegTE_GetPtrRun(const char *, RegTE_IEntry **entry, int32_t) {
    if (entry != nullptr) *entry = nullptr;
    return none();
}

KOVA_EXPORT uint32_t RegTE_DeltaRun(const char *, void *, int32_t) {
    return none();
}

KOVA_EXPORT uint32_t RegTE_EndUseRun(RegDC_UseControl_t *) {
    return none();
}

KOVA_EXPORT uint32_t RegTE_DeltaIEntry(RegTE_IEntry *, void *, int32_t) {
    return none();
}

KOVA_EXPORT uint32_t RegTE_DeltaUseIEntry(RegTE_IEntry *, void *, int32_t, RegDC_UseControl_t **use) {
    if (use != nullptr) *use = nullptr;
    return none();
}

// RETURN keeps the terminal's next transaction under this hold: the store's hold of a used entry, without
// the class's own trace and codes.
KOVA_EXPORT uint32_t RegTE_LockUsedIEntry(RegDC_UseControl_t *use) {
    KOVA_NOT_BUILT("RegTE_LockUsedIEntry");
    return use == nullptr || !use->IEntry ? REGTE_ENOT_BUILT : RegDC_LockUsedIEntry(REGDC_CLASS_TE, use);
}

KOVA_EXPORT uint32_t RegTE_UnlockUsedIEntry(RegDC_UseControl_t *use) {
    KOVA_NOT_BUILT("RegTE_UnlockUsedIEntry");
    return use == nullptr || !use->IEntry ? REGTE_ENOT_BUILT : RegDC_UnLockUsedIEntry(REGDC_CLASS_TE, use);
}
