// Task-shared block caches: a thread's blocks of the task-shared pool taken ahead for its next allocations.
#pragma once

#include "sto/re/store.h"

#include <cstdint>

// A thread that allocates many task-shared blocks of a few sizes (temporary storage's items) takes them
// through StoRE_TaskSharedAllocateBatched: when its cache has none of the size, the allocation takes a few
// more from the heap under the same hold of "QMV4802M", and the next allocations of that size take one of
// them with no lock. A cached block stays a live block of the pool: in its bucket with its descriptor, in
// the used figure and the allocations item (counted as it leaves the heap), its end tag in place, its
// descriptor's owner STORE_OWNER_CACHED and its tag "QMV48TBF", so dumps and the self-check show it as it is,
// a search for a tag does not find it and a free of it is refused. Frees go to the heap as before.
// Nothing is taken ahead that would bring the pool near its threshold, while an allocation fault is armed or
// without a kept descriptor; an allocation that would leave the pool short on storage, or finds no room,
// first takes every thread's cached blocks back (StoRE_TaskShCacheReclaim). Each thread's cache is a region
// block "QMV48TSC" with its process and thread ids, chained from the slot behind the kept descriptors'.
#define STORE_TASKSHCACHE_TAG "QMV48TSC"
#define STORE_TASKSHCACHE_FREE_TAG "QMV48TBF"
#define STORE_TASKSHCACHE_SIZES 4
#define STORE_TASKSHCACHE_BLOCKS 16u
#define STORE_TASKSHCACHE_LARGEST 1024u // block sizes above are never cached
#define STORE_TASKSHCACHE_BYTES 4096u   // of blocks an entry takes ahead at most

struct StoRE_TaskShCacheEntry {
    uint32_t BlockSize; // of every block here (size asked for + 8); 0: unused
    uint32_t First;     // the first cached block's address, 0 when none; they link through their user area
};
KOVA_LAYOUT_SIZE(StoRE_TaskShCacheEntry, 8);

struct StoRE_TaskShCache {
    char Tag[8];                       // "QMV48TSC", the block's storage tag
    uint32_t Process;                  // the owning process's id
    uint32_t Thread;                   // the owning thread's kernel thread id
    RegionPtr<StoRE_TaskShCache> Next; // the next thread's cache, chained under "QMV4802M"
    uint32_t Reserved;
    StoRE_TaskShCacheEntry Entries[STORE_TASKSHCACHE_SIZES];
};
KOVA_LAYOUT_SIZE(StoRE_TaskShCache, 56);
KOVA_LAYOUT_AT(StoRE_TaskShCache, Entries, 24);

// StoRE_TaskSharedAllocate with wait 0 through the calling thread's cache: a cached block of the same size
// when it has one (zeroed, tag, end tag and owner as asked), else a block from the pool, with more of its
// size taken ahead. Codes as StoRE_TaskSharedAllocate with wait 0.
uint32_t StoRE_TaskSharedAllocateBatched(uint32_t size, const char *tag, void **result, uint32_t owner);
// Gives every block of every thread's cache back to the heap (the caches stay). Returns how many. Called by
// allocations before the pool is short or when it has no room; tests that compare figures call it.
uint32_t StoRE_TaskShCacheReclaim(void);
// Gives the calling thread's cached blocks back and frees its cache; a thread that ends does this itself.
void StoRE_TaskShCacheFlush(void);
// Gives back the cached blocks of the threads of a process that ended and frees their caches (never the
// calling process's own). Returns how many caches were given back.
uint32_t StoRE_TaskShCacheCleanUp(uint32_t processId);
