// Region block caches: a thread's cache of freed region blocks in front of the region pool.
#pragma once

#include "sto/re/store.h"

#include <cstdint>

// A thread's cache of freed region blocks by total size, for callers that allocate and free blocks of a few
// sizes often (StoRE_RegionAllocateCached, StoRE_RegionDeallocateCached): an allocation or free it can
// serve takes no lock. A cached block stays a block of the pool: on the chain, counted in the block count
// and the used figure, its guards intact, owner STORE_OWNER_CACHED and tag "QMV48RBF", so dumps and the
// self-check see it as it is and a search for its old tag no longer finds it. The statistics count the
// pool's own allocations and frees: a block taken from or put into a cache counts when it leaves the pool
// or goes back. Each thread's cache is a region block "QMV48RBC" with the process and thread ids, so that
// the blocks of a process that died can be given back (StoRE_BlockCacheCleanUp). Nothing is cached while
// the pool is short on storage or the live-mutex check of frees is on.
#define STORE_BLOCKCACHE_TAG "QMV48RBC"
#define STORE_BLOCKCACHE_FREE_TAG "QMV48RBF"
#define STORE_BLOCKCACHE_SIZES 8 // a transport buffer's several power-of-two sizes and an event element's
#define STORE_BLOCKCACHE_BLOCKS 8
#define STORE_BLOCKCACHE_LARGEST 8192u // total sizes above are never cached
#define STORE_OWNER_CACHED 0x80000030u // the owner word of a block kept in a cache: no component's number

struct StoRE_BlockCacheEntry {
    uint32_t TotalSize; // of every block here; 0: unused
    uint32_t Count;     // blocks in Blocks, the newest last
    RegionPtr<StoRE_BlockHeader> Blocks[STORE_BLOCKCACHE_BLOCKS];
};
KOVA_LAYOUT_SIZE(StoRE_BlockCacheEntry, 40);

struct StoRE_BlockCache {
    char Tag[8];      // "QMV48RBC", the block's storage tag
    uint32_t Process; // the owning process's id
    uint32_t Thread;  // the owning thread's kernel thread id
    StoRE_BlockCacheEntry Entries[STORE_BLOCKCACHE_SIZES];
};
KOVA_LAYOUT_SIZE(StoRE_BlockCache, 336);
KOVA_LAYOUT_AT(StoRE_BlockCache, Entries, 16);

// The exchange between the threads' caches: blocks that one thread frees and another takes (a receive thread
// takes a message's buffer, a task frees it) pass through it instead of the pool. Its record lies in the
// region pool right behind the load-data buckets (start-up makes that table longer by it), zeroed at start.
// A class is claimed for a total size by the first batched allocation of that size that finds its entry
// empty and is never given up; each slot holds one cached block (still a block of the pool, owner
// STORE_OWNER_CACHED) or 0, and is filled by compare-and-swap from 0 and emptied by an exchange with 0, so a
// block has one holder at a time and a process killed in between loses it rather than handing it out twice.
#define STORE_EXCHANGE_SIZES 16
#define STORE_EXCHANGE_SLOTS 16
#define STORE_EXCHANGE_BYTES 32768u // a class holds no more than this of its blocks' total sizes

struct StoRE_BlockExchange {
    uint32_t TotalSize[STORE_EXCHANGE_SIZES];                   // of each class's blocks; 0: unclaimed
    uint32_t Slots[STORE_EXCHANGE_SIZES][STORE_EXCHANGE_SLOTS]; // a class's line: region words of blocks
};
KOVA_LAYOUT_SIZE(StoRE_BlockExchange, 1088);

// StoRE_RegionAllocate through the calling thread's cache: a cached block of the same total size when it
// has one (zero-filled, tag and owner as asked), else a block from the pool. Codes as StoRE_RegionAllocate.
uint32_t StoRE_RegionAllocateCached(uint32_t size, const char *tag, uint32_t component, void **result);
// The same for a caller that allocates many blocks of one size and frees them elsewhere (another thread may
// free them): an empty entry is first filled with new blocks from the pool under one hold of its mutex, so
// that most allocations take no lock. Nothing is taken ahead while the pool is short on storage. cleared:
// how many of the first bytes come zero-filled, all of them unless less is asked (a caller that rounds its
// sizes up to a few needs only what it asked for cleared; the rest holds what the block held).
uint32_t StoRE_RegionAllocateBatched(uint32_t size, const char *tag, uint32_t component, void **result,
                                     uint32_t cleared = UINT32_MAX);
// StoRE_RegionDeallocate into the calling thread's cache; a full entry first puts its older half into the
// exchange when its size has a class there, and gives what finds no room back to the pool. A block that is
// not live (a cached one included: freed twice) is refused as StoRE_RegionDeallocate refuses it, halt as
// there.
uint32_t StoRE_RegionDeallocateCached(void *address, int32_t halt);
// Gives every block of the calling thread's cache back to the pool and frees the cache's block, and does the
// same with its task-shared block cache (StoRE_TaskShCacheFlush); then empties the exchange
// (StoRE_BlockExchangeDrain). A thread that ends gives its own cache back itself.
void StoRE_BlockCacheFlush(void);
// Gives back the blocks cached by the threads of a process that ended (processId: its process id) and frees
// their caches, task-shared block caches included. Run by the process that cleans up after it, never for a
// live process. Returns the number of caches given back.
uint32_t StoRE_BlockCacheCleanUp(uint32_t processId);
// Frees every descriptor that task-shared frees kept for later allocations (sto/re/src/store_taskshkeep.h)
// back to the region pool, when "QMV4802M" can be had at once (the caller may hold any other mutex). Returns
// how many were freed. Called before the region pool is short or full; a test that compares its
// figures calls it beside StoRE_BlockCacheFlush.
uint32_t StoRE_TaskShDropKept(void);
// Gives every block in the exchange back to the pool; returns how many. Called before the region pool is
// short or full, and by StoRE_BlockCacheFlush.
uint32_t StoRE_BlockExchangeDrain(void);
// The caches are forgotten with the quickcell caches when the process maps a region anew
// (StoRE_QCCacheForget).
