// The least of the conversion templates in dumps and self-checks until function shipping loads templates:
// no definition has one yet, so there is nothing to write or check.
#include "com/fs/comfs.h"

#include <atomic>

namespace {

std::atomic<bool> said{false};

} // namespace

KOVA_EXPORT uint32_t ComFS_FSCVDump(const char *, void *, int32_t) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("ComFS_FSCVDump: no templates are loaded");
    return 0;
}

KOVA_EXPORT uint32_t ComFS_FSCVIntrospect(const char *, void *, int32_t, int32_t) {
    if (!said.exchange(true)) KOVA_NOT_BUILT("ComFS_FSCVIntrospect: no templates are loaded");
    return 0;
}
