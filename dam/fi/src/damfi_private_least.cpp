// The least of file control's part of a file definition in dumps: the dump writer of FRTEs is not built, so
// nothing is written for a definition.
#include "dam/fi/damfi.h"

#include <atomic>

namespace {

std::atomic<bool> said{false};

} // namespace

KOVA_EXPORT uint32_t DamFI_RegPrivateDump(const char *, void *) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("DamFI_RegPrivateDump: the dump of FRTEs");
    return 0;
}
