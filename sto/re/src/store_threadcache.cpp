// The mapping epoch of the per-thread caches and the search for a dead process's caches.
#include "sto/re/src/store_threadcache.h"

#include "base/procwords.h"
#include "sto/re/store.h"
#include "sup/os/supos_shmem.h"

#include <cstring>
#include <sched.h>
#include <unistd.h>

std::atomic<uint32_t> storetc::MappingEpoch{1};

std::vector<void *> storetc::CachesOf(const char *tag, uint32_t processId) {
    std::vector<void *> found;
    if (processId == static_cast<uint32_t>(getpid())) return found;
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    while (void *block = StoRE_DoEnumSearch(tag, &cursor)) {
        if (cursor.Phase != STORE_ENUM_REGION) break; // only region blocks are caches
        uint32_t process = 0;
        std::memcpy(&process, static_cast<char *>(block) + 8, sizeof process);
        if (process == processId) found.push_back(block);
    }
    return found;
}

void *storetc::NewCache(uint32_t size, const char *tag) {
    void *block = nullptr;
    if (StoRE_RegionAllocate(size, tag, KOVA_COMP_STORE, &block) != QMV_OK) return nullptr;
    const uint32_t ids[2] = {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(gettid())};
    std::memcpy(static_cast<char *>(block) + 8, ids, sizeof ids);
    return block;
}

bool storetc::LockForGiveBack(SupPR_Mutex *m, bool tryOnly) {
    // A thread that ends may hold the mutex itself, so it never waits; but a pool that other threads use
    // heavily is often held for a moment, and a cache left at a thread's end stays out until its process
    // ends: it tries again a while.
    if (tryOnly) {
        for (int tries = 0; tries < 1000; ++tries) {
            if (SupPR_MutexTryLockFP(m) != 0) return true;
            sched_yield();
        }
        return false;
    }
    SupPR_MutexLockFP(m);
    return true;
}

bool storetc::RegionStillMapped() {
    return ConCO_RegionMemoryAttached() && SupOS_ShMemArray[SUPOS_POOL_REGION].MapHandle >= 0;
}
