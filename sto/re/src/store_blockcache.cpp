// Per-thread region block caches: a few freed blocks of a few total sizes kept by the thread that freed
// them, so that its next allocation of that size needs no lock. The cache is a region block of the thread's
// own, touched by no other thread while its process lives; a process that cleans up after a dead one gives
// its caches back. A block is marked cached before it enters a cache and leaves the cache before it is
// given back or handed out, so a process killed in between loses a block rather than handing one out twice.
#include "sto/re/store_blockcache.h"

#include "sto/re/src/store_block_int.h"
#include "sto/re/src/store_blockexchange.h"
#include "sto/re/store_faults.h"
#include "sto/re/store_taskshcache.h"
#include "sto/re/src/store_region.h"
#include "sto/re/src/store_threadcache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr uint32_t HALF = STORE_BLOCKCACHE_BLOCKS / 2;

struct ThreadView {
    StoRE_BlockCache *Cache;
    uint32_t Epoch; // the mapping the cache was made in
};
__thread ThreadView view __attribute__((tls_model("initial-exec"))) = {};

void forgetInChild() {
    view.Cache = nullptr; // the parent's thread still owns the record
}

// The thread's cache of the current mapping, or null.
inline StoRE_BlockCache *currentCache() {
    StoRE_BlockCache *c = view.Cache;
    return c != nullptr && view.Epoch == storetc::Epoch() ? c : nullptr;
}

// The region pool when blocks may go into or come out of a cache now: started, not short on storage, and
// frees not checked for live mutexes.
inline StoRE_RegionPoolDesc *cachingPool() {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || d->PoolHandle == STOMA_NULLPOOL || d->Used >= d->Threshold ||
        storeblk::CheckLocksOnFree())
        return nullptr;
    return d;
}

inline StoRE_BlockCacheEntry *entryOf(StoRE_BlockCache *c, uint32_t total) {
    for (StoRE_BlockCacheEntry &e : c->Entries)
        if (e.TotalSize == total) return &e;
    return nullptr;
}

// Empties every entry and frees the cache's block; a cache left with blocks stays for a clean-up.
void emptyCache(StoRE_BlockCache *c, bool tryOnly) {
    bool empty = true;
    for (StoRE_BlockCacheEntry &e : c->Entries) {
        if (e.Count != 0 && !storeblk::GiveBack(e, e.Count, tryOnly)) {
            empty = false;
            continue;
        }
        e.TotalSize = 0;
        e.Count = 0;
    }
    if (empty) StoRE_RegionDeallocate(c, 0);
}

// A thread that ends gives its cache back, unless the region it was made in is gone or not accessible now
// (then a clean-up after the process gives it back).
struct ThreadEnd {
    ~ThreadEnd() {
        StoRE_BlockCache *c = currentCache();
        view.Cache = nullptr;
        if (c != nullptr && storetc::RegionStillMapped()) emptyCache(c, true);
    }
};
thread_local ThreadEnd threadEnd;

// The thread's cache, made on its first cached free; null when region storage has no room.
StoRE_BlockCache *cacheToUse() {
    if (StoRE_BlockCache *c = currentCache()) return c;
    view.Cache = nullptr;
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, forgetInChild); });
    auto *c =
        static_cast<StoRE_BlockCache *>(storetc::NewCache(sizeof(StoRE_BlockCache), STORE_BLOCKCACHE_TAG));
    if (c == nullptr) return nullptr;
    (void)&threadEnd; // constructed now, so that it runs when the thread ends
    view.Epoch = storetc::Epoch();
    view.Cache = c;
    return c;
}

// The entry for total in c, made when it has none (an unused entry, else the last one emptied).
StoRE_BlockCacheEntry &entryToFill(StoRE_BlockCache *c, uint32_t total) {
    if (StoRE_BlockCacheEntry *e = entryOf(c, total)) return *e;
    StoRE_BlockCacheEntry *unused = entryOf(c, 0);
    if (unused == nullptr) {
        unused = &c->Entries[STORE_BLOCKCACHE_SIZES - 1];
        storexch::PutOrGiveBack(*unused, unused->Count);
    }
    unused->TotalSize = total;
    return *unused;
}

// Hands out the newest block of the non-empty entry e as a live block of component, zero-filled and tagged.
uint32_t handOut(StoRE_BlockCacheEntry &e, uint32_t total, const char *tag, uint32_t component, void **result,
                 uint32_t cleared = UINT32_MAX) {
    StoRE_BlockHeader *b = e.Blocks[--e.Count];
    char *user = storeblk::UserOf(b);
    // Header, links and trailing guard stay as the block had them in the cache.
    std::memset(user, 0, std::min(cleared, total - storeblk::HEADER - 4));
    if (tag != nullptr) storeblk::CopyTag(user, tag);
    b->Owner = component;
    *result = user;
    return QMV_OK;
}

} // namespace

uint32_t StoRE_RegionAllocateCached(uint32_t size, const char *tag, uint32_t component, void **result) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %u, %p)", size, tag ? tag : "", component,
                static_cast<void *>(result));
    StoRE_BlockCache *c = currentCache();
    const uint32_t total = storeblk::TotalSize(size);
    StoRE_BlockCacheEntry *e = c != nullptr && total != 0 ? entryOf(c, total) : nullptr;
    // Bad requests go the uncached way, which refuses them; so does every request while faults are armed.
    if (e == nullptr || e->Count == 0 || result == nullptr || (tag != nullptr && size < 8) ||
        cachingPool() == nullptr || StoRE_FaultArmed())
        INFTR_RETURN_RC(StoRE_RegionAllocate(size, tag, component, result));
    INFTR_RETURN_RC(handOut(*e, total, tag, component, result));
}

uint32_t StoRE_RegionAllocateBatched(uint32_t size, const char *tag, uint32_t component, void **result,
                                     uint32_t cleared) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %u, %p)", size, tag ? tag : "", component,
                static_cast<void *>(result));
    const uint32_t total = storeblk::TotalSize(size);
    StoRE_BlockCache *c = nullptr;
    if (total == 0 || total > STORE_BLOCKCACHE_LARGEST || result == nullptr || (tag != nullptr && size < 8) ||
        StoRE_FaultArmed() || cachingPool() == nullptr || (c = cacheToUse()) == nullptr)
        INFTR_RETURN_RC(StoRE_RegionAllocate(size, tag, component, result));
    StoRE_BlockCacheEntry &e = entryToFill(c, total);
    // What other threads freed of this size comes first; the pool only when the exchange has none.
    if (e.Count == 0 && storexch::Take(e) == 0 && storeblk::Refill(e, STORE_BLOCKCACHE_BLOCKS) == 0)
        INFTR_RETURN_RC(StoRE_RegionAllocate(size, tag, component, result));
    INFTR_RETURN_RC(
        handOut(e, total, tag, component, result, tag != nullptr ? std::max(cleared, 8u) : cleared));
}

uint32_t StoRE_RegionDeallocateCached(void *address, int32_t halt) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %d)", address, halt);
    StoRE_RegionPoolDesc *d = cachingPool();
    if (d == nullptr || !storeblk::IsLive(d->PoolHandle, address))
        INFTR_RETURN_RC(StoRE_RegionDeallocate(address, halt)); // which reports a bad one
    StoRE_BlockHeader *b = storeblk::HeaderOf(address);
    const uint32_t total = b->TotalSize;
    StoRE_BlockCache *c = total <= STORE_BLOCKCACHE_LARGEST ? cacheToUse() : nullptr;
    if (c == nullptr || c == address) INFTR_RETURN_RC(StoRE_RegionDeallocate(address, halt));
    StoRE_BlockCacheEntry &e = entryToFill(c, total);
    if (e.Count == STORE_BLOCKCACHE_BLOCKS) storexch::PutOrGiveBack(e, HALF);
    b->Owner = STORE_OWNER_CACHED;
    std::memcpy(address, STORE_BLOCKCACHE_FREE_TAG, 8);
    e.Blocks[e.Count++] = b;
    INFTR_RETURN_RC(QMV_OK);
}

void StoRE_BlockCacheFlush(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    StoRE_BlockCache *c = currentCache();
    view.Cache = nullptr;
    if (c != nullptr) emptyCache(c, false);
    StoRE_TaskShCacheFlush();
    StoRE_BlockExchangeDrain();
    INFTR_RETURN_VOID();
}

uint32_t StoRE_BlockCacheCleanUp(uint32_t processId) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u)", processId);
    const std::vector<void *> found = storetc::CachesOf(STORE_BLOCKCACHE_TAG, processId);
    for (void *c : found)
        emptyCache(static_cast<StoRE_BlockCache *>(c), false);
    INFTR_RETURN_RC(static_cast<uint32_t>(found.size()) + StoRE_TaskShCacheCleanUp(processId));
}
