// Per-thread caches of task-shared blocks taken ahead: an allocation that finds its thread's entry of its
// size empty takes a few more blocks under the same hold of "QMV4802M", and the thread's next allocations of
// that size take them with no lock. The cached blocks link through their own user area {tag, next block,
// descriptor} from the entry's first word. Only the owning thread takes from an entry (compare-and-swap of
// the first word) and fills it (under "QMV4802M"); any thread holding "QMV4802M" may empty it (an exchange
// of the first word with 0). So the first word is never set back to a block the owner saw while it takes
// one: its compare-and-swap fails once another emptied the entry, and it goes to the heap instead.
#include "sto/re/store_taskshcache.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/store_faults.h"
#include "sto/re/src/store_region.h"
#include "sto/re/src/store_tasksh_int.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/src/store_threadcache.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace storets;

// The user area of a cached block.
struct CachedBlock {
    char Tag[8];   // "QMV48TBF"
    uint32_t Next; // the next cached block of the entry, 0 at the end
    uint32_t Desc; // the block's descriptor
};
constexpr uint32_t SMALLEST = sizeof(CachedBlock) + END_TAG_SIZE;

struct ThreadView {
    StoRE_TaskShCache *Cache;
    uint32_t Epoch; // the mapping the cache was made in
};
__thread ThreadView view __attribute__((tls_model("initial-exec"))) = {};

void forgetInChild() {
    view.Cache = nullptr; // the parent's thread still owns the record
}

template <class T> T *at(uint32_t word) {
    return reinterpret_cast<T *>(uintptr_t(word));
}

std::atomic_ref<uint32_t> firstOf(StoRE_TaskShCacheEntry &e) {
    return std::atomic_ref<uint32_t>(e.First);
}

// The task-shared pool once it is set up, else null.
StoRE_TaskShPoolDesc *pool() {
    StoRE_RCA *s = ConCO_RCAptr != nullptr ? &ConCO_RCAptr->StoRE : nullptr;
    return s != nullptr && s->TaskShPool.PoolHandle != STOMA_NULLPOOL && s->TaskShPool.HashTable
               ? &s->TaskShPool
               : nullptr;
}

// The anchor of the caches' chain: the second slot behind the last bucket. {first cache, count}.
StoRE_HashBucket &anchorOf(StoRE_TaskShPoolDesc &t) {
    return t.HashTable[t.NumBuckets + 1];
}

uint32_t blocksAhead(uint32_t bytes) {
    const uint32_t fit = STORE_TASKSHCACHE_BYTES / bytes;
    return (fit < STORE_TASKSHCACHE_BLOCKS ? fit : STORE_TASKSHCACHE_BLOCKS) - 1;
}

inline StoRE_TaskShCache *currentCache() {
    StoRE_TaskShCache *c = view.Cache;
    return c != nullptr && view.Epoch == storetc::Epoch() ? c : nullptr;
}

inline StoRE_TaskShCacheEntry *entryOf(StoRE_TaskShCache *c, uint32_t bytes) {
    for (StoRE_TaskShCacheEntry &e : c->Entries)
        if (e.BlockSize == bytes) return &e;
    return nullptr;
}

// With "QMV4802M" held: the blocks of a list taken off an entry back to the heap. A block whose descriptor
// is no longer the cached one it names (a stray write) is left where it is.
uint32_t releaseList(StoRE_TaskShPoolDesc &t, uint32_t first, StoRE_TaskShDesc **unkept) {
    uint32_t released = 0;
    for (uint32_t word = first; word != 0;) {
        auto *b = at<CachedBlock>(word);
        word = b->Next;
        auto *d = at<StoRE_TaskShDesc>(b->Desc);
        RegionPtr<StoRE_TaskShDesc> *link = nullptr;
        if (FindDescriptor(t, b, &link) != d || d->Owner != STORE_OWNER_CACHED) continue;
        GiveToHeap(t, d, link);
        released += 1;
        if (!StoRE_TaskShKeep(t, d)) {
            d->Next = *unkept;
            *unkept = d;
        }
    }
    return released;
}

uint32_t emptyEntries(StoRE_TaskShPoolDesc &t, StoRE_TaskShCache *c, StoRE_TaskShDesc **unkept) {
    uint32_t released = 0;
    for (StoRE_TaskShCacheEntry &e : c->Entries)
        released += releaseList(t, firstOf(e).exchange(0, std::memory_order_acquire), unkept);
    return released;
}

// With "QMV4802M" held: c out of the chain of caches.
void unchain(StoRE_TaskShPoolDesc &t, StoRE_TaskShCache *c) {
    StoRE_HashBucket &a = anchorOf(t);
    for (RegionPtr<StoRE_TaskShCache> *link = reinterpret_cast<RegionPtr<StoRE_TaskShCache> *>(&a.First);
         *link; link = &(*link)->Next) {
        if (link->get() != c) continue;
        *link = c->Next.get();
        std::atomic_ref<uint16_t>(a.Count).store(uint16_t(a.Count - 1), std::memory_order_relaxed);
        return;
    }
}

// Gives c's blocks back and frees it. tryOnly (a thread that ends, which may hold the mutex): only when
// "QMV4802M" is free now; else the cache stays, its blocks for a reclaim and itself for a clean-up.
void release(StoRE_TaskShCache *c, bool tryOnly) {
    StoRE_TaskShPoolDesc *t = pool();
    if (t == nullptr || !storetc::LockForGiveBack(&t->Mutex, tryOnly)) return;
    StoRE_TaskShDesc *unkept = nullptr;
    const uint32_t released = emptyEntries(*t, c, &unkept);
    unchain(*t, c);
    SupPR_MutexUnlockFP(&t->Mutex);
    FreeUnkept(unkept);
    StoRE_RegionDeallocate(c, 0);
    if (released != 0) StoRE_WakeTaskShWaiters(&ConCO_RCAptr->StoRE);
}

struct ThreadEnd {
    ~ThreadEnd() {
        StoRE_TaskShCache *c = currentCache();
        view.Cache = nullptr;
        if (c != nullptr && storetc::RegionStillMapped()) release(c, true);
    }
};
thread_local ThreadEnd threadEnd;

// The thread's cache, made and chained on its first use; null when region storage has no room.
StoRE_TaskShCache *cacheToUse(StoRE_TaskShPoolDesc &t) {
    if (StoRE_TaskShCache *c = currentCache()) return c;
    view.Cache = nullptr;
    static std::once_flag forkHandler;
    std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, forgetInChild); });
    auto *c =
        static_cast<StoRE_TaskShCache *>(storetc::NewCache(sizeof(StoRE_TaskShCache), STORE_TASKSHCACHE_TAG));
    if (c == nullptr) return nullptr;
    SupPR_MutexLockFP(&t.Mutex);
    StoRE_HashBucket &a = anchorOf(t);
    c->Next = static_cast<StoRE_TaskShCache *>(a.First.get());
    a.First = c;
    std::atomic_ref<uint16_t>(a.Count).store(uint16_t(a.Count + 1), std::memory_order_relaxed);
    SupPR_MutexUnlockFP(&t.Mutex);
    (void)&threadEnd; // constructed now, so that it runs when the thread ends
    view.Epoch = storetc::Epoch();
    view.Cache = c;
    return c;
}

// The entry for bytes in c, made when it has none (an unused entry, else the last one emptied).
StoRE_TaskShCacheEntry &entryToFill(StoRE_TaskShPoolDesc &t, StoRE_TaskShCache *c, uint32_t bytes) {
    if (StoRE_TaskShCacheEntry *e = entryOf(c, bytes)) return *e;
    StoRE_TaskShCacheEntry *e = entryOf(c, 0);
    if (e == nullptr) {
        e = &c->Entries[STORE_TASKSHCACHE_SIZES - 1];
        if (const uint32_t first = firstOf(*e).exchange(0, std::memory_order_acquire)) {
            StoRE_TaskShDesc *unkept = nullptr;
            SupPR_MutexLockFP(&t.Mutex);
            releaseList(t, first, &unkept);
            SupPR_MutexUnlockFP(&t.Mutex);
            FreeUnkept(unkept);
        }
    }
    e->BlockSize = bytes;
    return *e;
}

// The entry's first cached block, taken off it; null when it has none.
CachedBlock *take(StoRE_TaskShCacheEntry &e) {
    std::atomic_ref<uint32_t> first = firstOf(e);
    uint32_t word = first.load(std::memory_order_acquire);
    while (word != 0) {
        // A block another thread gave back meanwhile is still mapped: its word is read, the swap fails.
        const uint32_t next =
            std::atomic_ref<uint32_t>(at<CachedBlock>(word)->Next).load(std::memory_order_relaxed);
        if (first.compare_exchange_weak(word, next, std::memory_order_acquire, std::memory_order_acquire))
            return at<CachedBlock>(word);
    }
    return nullptr;
}

} // namespace

bool storets::AnyCaches(StoRE_TaskShPoolDesc &t) {
    return std::atomic_ref<uint16_t>(anchorOf(t).Count).load(std::memory_order_relaxed) != 0;
}

uint32_t storets::ReclaimLocked(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc **unkept) {
    uint32_t released = 0;
    for (StoRE_TaskShCache *c = static_cast<StoRE_TaskShCache *>(anchorOf(t).First.get()); c != nullptr;
         c = c->Next)
        released += emptyEntries(t, c, unkept);
    return released;
}

void storets::FillAhead(StoRE_TaskShPoolDesc &t, StoRE_TaskShCacheEntry &e) {
    uint32_t bytes = e.BlockSize;
    if (bytes < SMALLEST || StoRE_FaultArmed()) return;
    uint32_t first = firstOf(e).load(std::memory_order_relaxed);
    for (uint32_t n = blocksAhead(bytes); n > 0; --n) {
        // Clear of the threshold by an entry's bytes, so that what is cached never makes the pool short.
        if (uint64_t(t.Used) + STORE_TASKSHCACHE_BYTES >= t.Threshold || StoRE_TaskShNoneKept(t)) break;
        void *block = StoMA_Alloc(t.PoolHandle, &bytes);
        if (block == nullptr) break;
        StoRE_TaskShDesc *d = StoRE_TaskShTakeKept(t);
        auto *b = static_cast<CachedBlock *>(block);
        std::memcpy(b->Tag, STORE_TASKSHCACHE_FREE_TAG, sizeof b->Tag);
        b->Next = first;
        b->Desc = Word(d);
        Hash(t, d, block, bytes, STORE_OWNER_CACHED);
        first = Word(block);
    }
    firstOf(e).store(first, std::memory_order_release);
}

void storets::FreeUnkept(StoRE_TaskShDesc *list) {
    while (list != nullptr) {
        StoRE_TaskShDesc *next = list->Next;
        list->Guard = 0;
        StoRE_RegionDeallocate(list, 0);
        list = next;
    }
}

uint32_t StoRE_TaskSharedAllocateBatched(uint32_t size, const char *tag, void **result, uint32_t owner) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %.8s, %p, %u)", size, tag ? tag : "", static_cast<void *>(result),
                owner);
    const uint32_t bytes = BlockSize(size);
    StoRE_TaskShPoolDesc *t = nullptr;
    StoRE_TaskShCache *c = nullptr;
    // Bad requests go the uncached way, which refuses them; so does every request while faults are armed.
    if (bytes < SMALLEST || bytes > STORE_TASKSHCACHE_LARGEST || result == nullptr ||
        (tag != nullptr && size < 8) || StoRE_FaultArmed() || (t = pool()) == nullptr ||
        (c = cacheToUse(*t)) == nullptr)
        INFTR_RETURN_RC(Allocate(size, tag, result, 0, owner, nullptr));
    StoRE_TaskShCacheEntry *e = entryOf(c, bytes);
    if (CachedBlock *b = e != nullptr ? take(*e) : nullptr) {
        auto *d = at<StoRE_TaskShDesc>(b->Desc);
        // Cleared up to the end tag, which stays from the fill.
        std::memset(b, 0, bytes - END_TAG_SIZE);
        if (tag != nullptr) std::memcpy(b, tag, strnlen(tag, 8));
        std::atomic_ref<uint32_t>(d->Owner).store(owner, std::memory_order_relaxed);
        StoRE_BlockEvent(STORE_OP_ALLOCATED, STORE_EVENT_TASKSHARED_POOL, bytes, b, false);
        *result = b;
        INFTR_RETURN_RC(QMV_OK);
    }
    INFTR_RETURN_RC(Allocate(size, tag, result, 0, owner, e != nullptr ? e : &entryToFill(*t, c, bytes)));
}

uint32_t StoRE_TaskShCacheReclaim(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    StoRE_TaskShPoolDesc *t = pool();
    if (t == nullptr || !AnyCaches(*t)) INFTR_RETURN_RC(0);
    StoRE_TaskShDesc *unkept = nullptr;
    SupPR_MutexLockFP(&t->Mutex);
    const uint32_t released = ReclaimLocked(*t, &unkept);
    SupPR_MutexUnlockFP(&t->Mutex);
    FreeUnkept(unkept);
    if (released != 0) StoRE_WakeTaskShWaiters(&ConCO_RCAptr->StoRE);
    INFTR_RETURN_RC(released);
}

void StoRE_TaskShCacheFlush(void) {
    INFTR_ENTRY(KOVA_COMP_STORE, "()");
    StoRE_TaskShCache *c = currentCache();
    view.Cache = nullptr;
    if (c != nullptr) release(c, false);
    INFTR_RETURN_VOID();
}

uint32_t StoRE_TaskShCacheCleanUp(uint32_t processId) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u)", processId);
    StoRE_TaskShPoolDesc *t = pool();
    if (t == nullptr || processId == static_cast<uint32_t>(getpid()) || !AnyCaches(*t)) INFTR_RETURN_RC(0);
    std::vector<StoRE_TaskShCache *> gone;
    StoRE_TaskShDesc *unkept = nullptr;
    uint32_t released = 0;
    SupPR_MutexLockFP(&t->Mutex);
    for (StoRE_TaskShCache *c = static_cast<StoRE_TaskShCache *>(anchorOf(*t).First.get()); c != nullptr;
         c = c->Next)
        if (c->Process == processId) gone.push_back(c);
    for (StoRE_TaskShCache *c : gone) {
        released += emptyEntries(*t, c, &unkept);
        unchain(*t, c);
    }
    SupPR_MutexUnlockFP(&t->Mutex);
    FreeUnkept(unkept);
    for (StoRE_TaskShCache *c : gone)
        StoRE_RegionDeallocate(c, 0);
    if (released != 0) StoRE_WakeTaskShWaiters(&ConCO_RCAptr->StoRE);
    INFTR_RETURN_RC(static_cast<uint32_t>(gone.size()));
}
