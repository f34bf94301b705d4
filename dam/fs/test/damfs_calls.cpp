// The watched client calls of damfs_calls.h: the backend's objects in this program call these, which note
// the call and go on to the client library's own.
#include "damfs_calls.h"

#include <dlfcn.h>

namespace damfstest {

std::vector<CacheCall> &cacheCalls() {
    static std::vector<CacheCall> calls;
    return calls;
}

std::vector<uint32_t> &batchCounts() {
    static std::vector<uint32_t> counts;
    return counts;
}

} // namespace damfstest

namespace {

template <typename F> F next(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

JORV_EXPORT jorv_status_t jorv_InitializeCache(jorv_ofd_t ofd, uint32_t count, uint32_t reserved,
                                               uint32_t flags) {
    static const auto real = next<jorv_status_t (*)(jorv_ofd_t, uint32_t, uint32_t, uint32_t)>(__func__);
    damfstest::cacheCalls().push_back({ofd, count, reserved, flags});
    return real(ofd, count, reserved, flags);
}

JORV_EXPORT jorv_status_t jorv_Batch(uint32_t count, const jorv_batchRequest_t *requests,
                                     uint32_t *position) {
    static const auto real =
        next<jorv_status_t (*)(uint32_t, const jorv_batchRequest_t *, uint32_t *)>(__func__);
    damfstest::batchCounts().push_back(count);
    return real(count, requests, position);
}
