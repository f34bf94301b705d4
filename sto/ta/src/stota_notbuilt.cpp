// Task storage comes with its own issue: until then every call says that it is not built and fails with
// task storage's "no storage" code (component 47, error 1), so callers take their failure paths.
#include "sto/ta/stota.h"

namespace {
constexpr uint32_t STOTA_NOT_BUILT = 0x17A00001u;
}

KOVA_EXPORT uint32_t StoTA_TaskPrivateAllocate(const char *, uint32_t, int32_t, uint8_t, void **result, int32_t,
                                               uint32_t) {
    KOVA_NOT_BUILT("StoTA_TaskPrivateAllocate");
    if (result != nullptr) *result = nullptr;
    return STOTA_NOT_BUILT;
}

KOVA_EXPORT uint32_t StoTA_Reallocate(void **, uint32_t) {
    KOVA_NOT_BUILT("StoTA_Reallocate");
    return STOTA_NOT_BUILT;
}

KOVA_EXPORT uint32_t StoTA_Deallocate(void *) {
    KOVA_NOT_BUILT("StoTA_Deallocate");
    return STOTA_NOT_BUILT;
}
