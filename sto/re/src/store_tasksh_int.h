// Task-shared storage's internal helpers, shared by its allocation and free (store_tasksh.cpp) and the
// threads' caches of its blocks (store_taskshcache.cpp). Internal to region storage.
#pragma once

#include "sto/re/store.h"
#include "sto/re/store_rca.h"
#include "sto/re/store_taskshcache.h"

#include <atomic>
#include <cstdint>

namespace storets {

constexpr char END_TAG[8] = {'Q', 'M', 'V', '4', '8', 'E', 'N', 'D'};
constexpr uint32_t END_TAG_SIZE = sizeof END_TAG;

inline uint32_t Word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// The block size for size bytes, 0 when it (or the heap block around it) would not fit 32 bits.
inline uint32_t BlockSize(uint32_t size) {
    return uint64_t(size) + END_TAG_SIZE + 23 > UINT32_MAX ? 0 : size + END_TAG_SIZE;
}

inline char *EndTagOf(void *block, uint32_t size) {
    return static_cast<char *>(block) + size - END_TAG_SIZE;
}

inline StoRE_HashBucket &BucketOf(StoRE_TaskShPoolDesc &t, const void *block) {
    return t.HashTable[(Word(block) / 4) % t.BucketModulus];
}

// The count of tasks waiting for task-shared storage, changed under "QMV4803M" and read by frees without
// it: the third slot behind the last bucket (start-up makes the table three slots longer than its buckets).
inline std::atomic_ref<uint16_t> WaitersOf(StoRE_TaskShPoolDesc &t) {
    return std::atomic_ref<uint16_t>(t.HashTable[t.NumBuckets + 2].Count);
}

// The descriptor of block in its bucket, and the link that points at it; null when there is none.
StoRE_TaskShDesc *FindDescriptor(StoRE_TaskShPoolDesc &t, const void *block,
                                 RegionPtr<StoRE_TaskShDesc> **link);

// Puts d at the head of its block's bucket and keeps the longest-chain statistics.
void PushDescriptor(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d);

// With "QMV4802M" held: block, bytes long from the heap, live under descriptor d for owner: its end tag
// written, d in its bucket, counted as allocated.
void Hash(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d, void *block, uint32_t bytes, uint32_t owner);

// With "QMV4802M" held: the live block of descriptor d (link: the word that points at d) back to the heap,
// counted as freed, its descriptor out of its bucket.
void GiveToHeap(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc *d, RegionPtr<StoRE_TaskShDesc> *link);

// With "QMV4802M" held: every thread's cached blocks back to the heap; their descriptors kept, or those
// that cannot be linked through Next onto *unkept for FreeUnkept once the mutex is released. Returns how
// many blocks went back.
uint32_t ReclaimLocked(StoRE_TaskShPoolDesc &t, StoRE_TaskShDesc **unkept);

// With "QMV4802M" held: blocks of the entry's size taken ahead into the empty entry e, each with a kept
// descriptor, while the pool stays clear of its threshold.
void FillAhead(StoRE_TaskShPoolDesc &t, StoRE_TaskShCacheEntry &e);

// With no mutex held: frees the descriptors of a list that ReclaimLocked made.
void FreeUnkept(StoRE_TaskShDesc *list);

// Whether any thread has a cache, read without "QMV4802M" (a hint its holder confirms).
bool AnyCaches(StoRE_TaskShPoolDesc &t);

// StoRE_TaskSharedAllocate; with fill, a cacheable request whose thread cache entry is empty: blocks of the
// same size are taken ahead into it under the same hold of "QMV4802M". Only the first clear bytes of the
// block are zeroed (at most up to its end tag).
uint32_t Allocate(uint32_t size, const char *tag, void **result, int32_t wait, uint32_t owner,
                  StoRE_TaskShCacheEntry *fill, uint32_t clear = UINT32_MAX);

} // namespace storets
