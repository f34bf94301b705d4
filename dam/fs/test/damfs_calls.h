// The calls of the structured file server client the backend's tests watch: this test program defines
// jorv_InitializeCache and jorv_Batch itself, notes each call and passes it on to the client unchanged.
#pragma once

#include "platform/jorv/jorv.h"

#include <cstdint>
#include <vector>

namespace damfstest {

struct CacheCall {
    jorv_ofd_t ofd;
    uint32_t count, reserved, flags;
    bool operator==(const CacheCall &) const = default;
};

// The calls since the last clear.
std::vector<CacheCall> &cacheCalls();
std::vector<uint32_t> &batchCounts(); // the request count of each jorv_Batch

inline void clearCalls() {
    cacheCalls().clear();
    batchCounts().clear();
}

} // namespace damfstest
