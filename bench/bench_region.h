// What the benchmarks that need region memory share: the region pool mapped at its base address, made by
// the process that measures and opened by the processes it starts, with the region control area at its
// start.
#pragma once

#include "kon/co/conco.h"
#include "sup/os/supos_shmem.h"

#include <cstdint>

namespace benchregion {

constexpr uint32_t kPoolSize = 1u << 20;

// Maps pool 31 of the region named by the environment (create: makes it) and points the region control
// area at it; false when it cannot.
inline bool mapPool(bool create) {
    void *user = nullptr;
    int32_t id = 0, error = 0;
    const uint32_t rc =
        create ? SupOS_SharedMemCreate(kPoolSize, reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase)),
                                       &user, SUPOS_POOL_REGION, &id, &error)
               : SupOS_SharedMemOpen(reinterpret_cast<void *>(uintptr_t(ConCO_RegionPoolBase) + 4), &user,
                                     SUPOS_POOL_REGION, SUPOS_POOL_REGION, &error);
    if (rc != 0) return false;
    ConCO_RCAptr = static_cast<RCA *>(user);
    ConCO_MemKey = 0;
    ConCO_MemAttached = 1;
    return true;
}

} // namespace benchregion
