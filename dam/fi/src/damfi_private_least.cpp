// The least of file control's part of a file definition in dumps and self-checks until file control keeps
// run-time file entries: none is chained to a definition yet, so there is nothing to write or check.
#include "dam/fi/damfi.h"

#include <atomic>

namespace {

std::atomic<bool> said{false};

} // namespace

KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *, void *) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("DamFI_RegPrivateDump: no run-time file entries");
    return 0;
}

KOVA_EXPORT uint32_t DamFI_RegPrivateIntrospect(const char *, void *, int32_t) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("DamFI_RegPrivateIntrospect: no run-time file entries");
    return 0;
}
