// What the region block cache uses of the region block code: the sizes, the check of a live block, and the
// give-back of cached blocks under "QMV4801M". Internal to region storage.
#pragma once

#include "sto/re/store.h"
#include "sto/re/store_blockcache.h"
#include "sto/re/store_rca.h"

#include <cstdint>
#include <cstring>

namespace storeblk {

constexpr uint32_t HEADER = sizeof(StoRE_BlockHeader);

// The total size of a block for size user bytes (header, user area rounded up to 4, trailing guard); 0 when
// that, or the heap block around it, does not fit 32 bits.
inline uint32_t TotalSize(uint32_t size) {
    const uint64_t total = HEADER + ((uint64_t(size) + 3) & ~uint64_t(3)) + 4;
    return total + 8 + 15 > UINT32_MAX ? 0 : static_cast<uint32_t>(total);
}

// Writes tag (up to 8 characters, ending early at its zero) into the zero-filled user area.
inline void CopyTag(char *user, const char *tag) {
    std::memcpy(user, tag, strnlen(tag, 8));
}

inline StoRE_BlockHeader *HeaderOf(void *user) {
    return reinterpret_cast<StoRE_BlockHeader *>(static_cast<char *>(user) - HEADER);
}
inline char *UserOf(StoRE_BlockHeader *block) {
    return reinterpret_cast<char *>(block) + HEADER;
}

// Whether address is the user area of a live block of pool (a cached block is none), read without a lock.
bool IsLive(PoolHandle *pool, void *address);

// Whether the live-mutex check of frees is on (read by the first call of the process, then fixed).
bool CheckLocksOnFree();

// Moves the n oldest blocks of cache entry e (n at most its count) into out, the rest to its front.
inline void TakeOldest(StoRE_BlockCacheEntry &e, uint32_t n, StoRE_BlockHeader **out) {
    for (uint32_t i = 0; i < n; ++i)
        out[i] = e.Blocks[i];
    for (uint32_t i = n; i < e.Count; ++i)
        e.Blocks[i - n] = e.Blocks[i];
    e.Count -= n;
}

// Under "QMV4801M": takes the n oldest blocks out of cache entry e and gives them back to the region pool,
// as frees; one that is no longer a live block marked cached is left alone. tryOnly: only when the mutex
// is free now; false (e as it was) when it was not.
bool GiveBack(StoRE_BlockCacheEntry &e, uint32_t n, bool tryOnly);

// Under "QMV4801M": up to n new blocks of e's total size from the pool into cache entry e, marked cached as a
// freed block is, while the pool stays below its threshold. Counted as allocations as they leave the pool.
// Returns how many were added.
uint32_t Refill(StoRE_BlockCacheEntry &e, uint32_t n);

} // namespace storeblk
