// Per-thread quickcell caches: a few cells of a few pools kept by the thread that gave them back, so that
// its next take needs no lock. The cache is a region block of the thread's own, touched by no other thread
// while its process lives; a process that cleans up after a dead one gives its caches back. Cells move
// out of a cache before they go on a free list and off a free list before they enter a cache, so a process
// killed in between loses a cell rather than handing one out twice. A flush, a thread's end, a clean-up or an
// entry made over for another pool has no destructor for its cells (a clean-up runs in another process): it
// puts them on the free list still constructed and frees no segment, since a cell with a condition would
// leave its mutex chained in freed storage. Such a segment goes once its cells are taken and given back with
// the destructor, or with the pool.
#include "sto/re/store.h"
#include "sto/re/store_faults.h"

#include "sto/re/src/store_qcell_int.h"
#include "sto/re/src/store_region.h"
#include "sto/re/src/store_threadcache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

using storeqc::slotOf;

constexpr uint32_t HALF = STORE_QCCACHE_CELLS / 2;

// The thread's view of its cache: the record, the mapping it was made in, the region pool's bounds then,
// and the entry last used, which a take or give-back of the same pool goes to straight away.
struct ThreadView {
    StoRE_QCCache *Cache;
    uint32_t Epoch;
    uintptr_t PoolBase, PoolSize;
    StoRE_QCPool *LastPool;
    StoRE_QCCacheEntry *LastEntry;
};
__thread ThreadView view __attribute__((tls_model("initial-exec"))) = {};

void forget() {
    view.Cache = nullptr;
    view.LastPool = nullptr;
    view.LastEntry = nullptr;
}

void forgetInChild() {
    forget(); // the parent's thread still owns the record
}

// The thread's cache of the current mapping, or null.
StoRE_QCCache *currentCache() {
    StoRE_QCCache *c = view.Cache;
    return c != nullptr && view.Epoch == storetc::Epoch() ? c : nullptr;
}

// The cache's entry of pool when it has one and the pool is still the one it was made for: the entry last
// used, else the one found among the few (a command takes and gives back cells of several pools in turn).
inline StoRE_QCCacheEntry *lastEntryOf(StoRE_QCPool *pool) {
    if (pool == nullptr || view.Epoch != storetc::Epoch()) return nullptr;
    StoRE_QCCacheEntry *e = view.LastEntry;
    if (pool != view.LastPool) {
        if (view.Cache == nullptr) return nullptr;
        e = nullptr;
        for (StoRE_QCCacheEntry &candidate : view.Cache->Entries)
            if (candidate.Pool.get() == pool) {
                e = &candidate;
                break;
            }
        if (e == nullptr) return nullptr;
    }
    if (e->Serial != std::atomic_ref<uint32_t>(pool->Mutex.Serial).load(std::memory_order_relaxed))
        return nullptr;
    view.LastPool = pool;
    view.LastEntry = e;
    return e;
}

bool sameMutexSerial(const StoRE_QCCacheEntry &e, StoRE_QCPool *pool) {
    return e.Serial == std::atomic_ref<uint32_t>(pool->Mutex.Serial).load(std::memory_order_relaxed);
}

// Gives back the n oldest cells of e (taken out of the cache first). tryOnly: only when the pool's mutex
// is free now (a thread that ends may hold it). False when nothing was given back.
bool giveBack(StoRE_QCPool *pool, StoRE_QCCacheEntry &e, uint32_t n, StoRE_QCDestructor destructor,
              void *argument, bool tryOnly, uint32_t keepCells = 0) {
    if (!storetc::LockForGiveBack(&pool->Mutex, tryOnly)) return false;
    void *cells[STORE_QCCACHE_CELLS];
    for (uint32_t i = 0; i < n; ++i)
        cells[i] = e.Cells[i].get();
    for (uint32_t i = n; i < e.Count; ++i)
        e.Cells[i - n] = e.Cells[i];
    e.Count -= n;
    for (uint32_t i = 0; i < n; ++i)
        if (!storeqc::giveBackLocked(pool, destructor, argument, cells[i], keepCells)) {
            SupPR_MutexUnlockFP(&pool->Mutex);
            StoRE_QCAbend(cells[i], 0);
            return true;
        }
    SupPR_MutexUnlockFP(&pool->Mutex);
    return true;
}

// Empties e: its cells back to a pool that still is the one the entry was made for, else dropped.
bool emptyEntry(StoRE_QCCacheEntry &e, bool tryOnly) {
    StoRE_QCPool *pool = e.Pool;
    if (pool != nullptr && e.Count != 0 && storeqc::validPool(pool) && sameMutexSerial(e, pool) &&
        !giveBack(pool, e, e.Count, nullptr, nullptr, tryOnly, UINT32_MAX))
        return false;
    e.Pool = nullptr;
    e.Count = 0;
    if (view.LastEntry == &e) view.LastPool = nullptr;
    return true;
}

// Gives every cell back and frees the cache's block; a cache left with cells stays for a clean-up.
void emptyCache(StoRE_QCCache *c, bool tryOnly) {
    bool empty = true;
    for (StoRE_QCCacheEntry &e : c->Entries)
        empty = emptyEntry(e, tryOnly) && empty;
    if (empty) StoRE_RegionDeallocate(c, 0);
}

// A thread that ends gives its cache back, unless the region it was made in is gone or not accessible
// now (then a clean-up after the process gives it back).
struct ThreadEnd {
    ~ThreadEnd() {
        StoRE_QCCache *c = currentCache();
        forget();
        if (c != nullptr && storetc::RegionStillMapped()) emptyCache(c, true);
    }
};
thread_local ThreadEnd threadEnd;

// The thread's cache, made on its first cached call; null when region storage has no room.
StoRE_QCCache *cacheToUse() {
    if (StoRE_QCCache *c = currentCache()) return c;
    forget();
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, forgetInChild); });
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(StoRE_QCCache), STORE_QCCACHE_TAG, KOVA_COMP_STORE, &block) != QMV_OK)
        return nullptr;
    StoRE_QCCache *c = static_cast<StoRE_QCCache *>(block); // zero-filled, the tag in place
    c->Process = static_cast<uint32_t>(getpid());
    c->Thread = static_cast<uint32_t>(gettid());
    (void)&threadEnd; // constructed now, so that it runs when the thread ends
    const PoolHandle *regionPool = StoRE_RegionPool()->PoolHandle;
    view.PoolBase = regionPool->Base.word();
    view.PoolSize = regionPool->Size;
    view.Epoch = storetc::Epoch();
    view.Cache = c;
    return c;
}

StoRE_QCCacheEntry &remember(StoRE_QCPool *pool, StoRE_QCCacheEntry &e) {
    view.LastPool = pool;
    view.LastEntry = &e;
    return e;
}

// The entry of pool in c, made when it has none (an unused entry, else the last one emptied). An entry of
// a pool that ended since is dropped.
StoRE_QCCacheEntry &entryOf(StoRE_QCCache *c, StoRE_QCPool *pool) {
    StoRE_QCCacheEntry *unused = nullptr;
    for (StoRE_QCCacheEntry &e : c->Entries) {
        if (e.Pool.get() == pool) {
            if (sameMutexSerial(e, pool)) return remember(pool, e);
            e.Pool = nullptr;
            e.Count = 0;
        }
        if (!e.Pool && unused == nullptr) unused = &e;
    }
    if (unused == nullptr) {
        unused = &c->Entries[STORE_QCCACHE_POOLS - 1];
        emptyEntry(*unused, false);
    }
    unused->Pool = pool;
    unused->Serial = std::atomic_ref<uint32_t>(pool->Mutex.Serial).load(std::memory_order_relaxed);
    return remember(pool, *unused);
}

// A cell of the region pool that names pool in its slot, checked against the bounds the view keeps.
inline bool namesPoolFast(StoRE_QCPool *pool, void *cell) {
    StoRE_QCSlot *slot = slotOf(cell);
    return StoMA_InPool(slot, sizeof *slot, view.PoolBase, view.PoolSize) && slot->Pool.get() == pool;
}

// Takes the newest cached cell; null when the entry is empty.
inline void *popCell(StoRE_QCCacheEntry &e) {
    return e.Count != 0 ? e.Cells[--e.Count].get() : nullptr;
}

// Whether cell is in the entry already: given back twice, it would go to two takers.
inline bool holds(const StoRE_QCCacheEntry &e, void *cell) {
    for (uint32_t i = 0; i < e.Count; ++i)
        if (e.Cells[i].get() == cell) return true;
    return false;
}

} // namespace

uint32_t StoRE_QCGetCellCached(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument,
                               void **cell) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p)", static_cast<void *>(pool),
                reinterpret_cast<void *>(constructor), argument, static_cast<void *>(cell));
    if (StoRE_FaultArmed()) INFTR_RETURN_RC(StoRE_QCGetCell(pool, constructor, argument, cell));
    if (StoRE_QCCacheEntry *last = lastEntryOf(pool); last != nullptr && cell != nullptr)
        if (void *cached = popCell(*last)) {
            *cell = cached;
            INFTR_RETURN_RC(QMV_OK);
        }
    StoRE_QCCache *c = pool != nullptr && cell != nullptr && pool->Growth != 0 ? cacheToUse() : nullptr;
    if (c == nullptr) INFTR_RETURN_RC(StoRE_QCGetCell(pool, constructor, argument, cell));
    StoRE_QCCacheEntry &e = entryOf(c, pool);
    if (e.Count == 0) {
        // Half a cache of free cells at once; with none free, one carved cell for the caller.
        uint32_t rc = QMV_OK;
        void *carved = nullptr;
        SupPR_MutexLockFP(&pool->Mutex);
        while (e.Count < HALF)
            if (void *taken = storeqc::takeFreeLocked(pool))
                e.Cells[e.Count++] = taken;
            else
                break;
        if (e.Count == 0) rc = StoRE_QCCellPrep(pool, constructor, argument, &carved);
        SupPR_MutexUnlockFP(&pool->Mutex);
        if (e.Count == 0) {
            *cell = rc == QMV_OK ? carved : nullptr;
            INFTR_RETURN_RC(rc);
        }
    }
    *cell = popCell(e);
    INFTR_RETURN_RC(QMV_OK);
}

void StoRE_QCFreeCellCached(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                            uint32_t keepCells) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p, %u)", static_cast<void *>(pool),
                reinterpret_cast<void *>(destructor), argument, cell, keepCells);
    if (StoRE_QCCacheEntry *last = lastEntryOf(pool);
        last != nullptr && last->Count < STORE_QCCACHE_CELLS && namesPoolFast(pool, cell)) {
        if (holds(*last, cell))
            StoRE_QCAbend(cell, 0);
        else
            last->Cells[last->Count++] = cell;
        INFTR_RETURN_VOID();
    }
    StoRE_QCCache *c = storeqc::namesPool(pool, cell) && pool->Growth != 0 ? cacheToUse() : nullptr;
    if (c == nullptr) {
        StoRE_QCFreeCellKeeping(pool, destructor, argument, cell, keepCells); // which checks the cell
        INFTR_RETURN_VOID();
    }
    StoRE_QCCacheEntry &e = entryOf(c, pool);
    if (holds(e, cell)) {
        StoRE_QCAbend(cell, 0);
        INFTR_RETURN_VOID();
    }
    if (e.Count == STORE_QCCACHE_CELLS) giveBack(pool, e, HALF, destructor, argument, false, keepCells);
    e.Cells[e.Count++] = cell;
    INFTR_RETURN_VOID();
}

void StoRE_QCCacheFlush(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    StoRE_QCCache *c = currentCache();
    forget();
    if (c != nullptr) emptyCache(c, false);
    INFTR_RETURN_VOID();
}

uint32_t StoRE_QCCacheCleanUp(uint32_t processId) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u)", processId);
    const std::vector<void *> found = storetc::CachesOf(STORE_QCCACHE_TAG, processId);
    for (void *c : found)
        emptyCache(static_cast<StoRE_QCCache *>(c), false);
    INFTR_RETURN_RC(static_cast<uint32_t>(found.size()));
}

void StoRE_QCCacheForget(void) {
    storetc::MappingEpoch.fetch_add(1, std::memory_order_relaxed);
    forget();
}

void storeqc::dropThreadCache(StoRE_QCPool *pool) {
    StoRE_QCCache *c = currentCache();
    if (c == nullptr) return;
    for (StoRE_QCCacheEntry &e : c->Entries)
        if (e.Pool.get() == pool) emptyEntry(e, false);
}
