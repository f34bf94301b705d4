// Enumerating blocks by storage tag for the dump writers: the region chain newest first, then the task-shared
// descriptors bucket by bucket. No lock is taken, so each chain is walked for at most the entries it had when
// its walk began; the cursor belongs to the caller and carries the walk from call to call. A walk that must
// see every block holds the region pool's mutex instead.
#include "sto/re/store.h"

#include "sto/re/src/store_region.h"
#include "sup/pr/suppr_mutex.h"

#include <cstring>

// Finds blocks by the tag in the first eight bytes of their user area. StoRE_DoEnumSearch returns
// one match a call and leaves the steps along a single chain to StoRE_GetNextStruct, which moves
// the caller's cursor through the pointers it is given. When the region chain has no further
// match, the same call goes on into the task-shared buckets. StoRE_VisitRegionBlocks covers the
// region chain alone, in one pass under the mutex.
void *StoRE_GetNextStruct(int32_t phase, const char *tag, RegionAddr *current, uint16_t *count,
                          uint16_t *position) {
    INFTR_ENTRY_FINE(KOVA_COMP_STORE, "(%d, %.8s, %p, %p, %p)", phase, tag ? tag : "",
                     static_cast<void *>(current), static_cast<void *>(count), static_cast<void *>(position));
    if (tag == nullptr || current == nullptr || count == nullptr || position == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    while (*position < *count && *current) {
        const char *candidate;
        if (phase == STORE_ENUM_REGION) {
            const StoRE_BlockHeader *block = static_cast<StoRE_BlockHeader *>(current->get());
            candidate = reinterpret_cast<const char *>(block + 1);
            *current = block->Next.get();
        } else {
            const StoRE_TaskShDesc *desc = static_cast<StoRE_TaskShDesc *>(current->get());
            candidate = static_cast<const char *>(desc->Block.get());
            *current = desc->Next.get();
        }
        *position += 1;
        // The cursor is already past this entry, so the next call does not return it again. A
        // shorter tag must match up to its zero byte: "ABC" does not find "ABCD".
        if (candidate != nullptr && std::strncmp(candidate, tag, 8) == 0) {
            INFTR_EXIT_VOID();
            return const_cast<char *>(candidate);
        }
    }
    INFTR_EXIT_VOID();
    return nullptr;
}

KOVA_EXPORT void *StoRE_DoEnumSearch(const char *tag, StoRE_EnumCursor *cursor) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%.8s, %p)", tag ? tag : "", static_cast<void *>(cursor));
    if (tag == nullptr || cursor == nullptr || ConCO_RCAptr == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    const StoRE_RCA &s = ConCO_RCAptr->StoRE;
    // Clearing Start makes later calls resume; the caller sets it to 1 again for a new search.
    if (cursor->Start == 1) {
        cursor->Phase = STORE_ENUM_REGION;
        cursor->Current = s.RegionPool.ChainHead.get();
        cursor->Count = s.RegionPool.BlockCount;
        cursor->Position = 0;
        cursor->Bucket = 0;
        cursor->BucketCount = 0;
        cursor->Start = 0;
    }
    void *found = nullptr;
    if (cursor->Phase == STORE_ENUM_REGION) {
        found =
            StoRE_GetNextStruct(STORE_ENUM_REGION, tag, &cursor->Current, &cursor->Count, &cursor->Position);
        if (found == nullptr) {
            const StoRE_HashBucket *table = s.TaskShPool.HashTable;
            cursor->Phase = STORE_ENUM_TASKSHARED;
            cursor->Bucket = 0;
            // Without a table the count is 0, so the bucket loop is skipped and the search ends.
            cursor->BucketCount = table != nullptr ? s.TaskShPool.NumBuckets : 0;
            cursor->Current = cursor->BucketCount != 0 ? table[0].First : RegionAddr();
            cursor->Count = cursor->BucketCount != 0 ? table[0].Count : 0;
            cursor->Position = 0;
        }
    }
    if (found == nullptr && cursor->Phase == STORE_ENUM_TASKSHARED) {
        const StoRE_HashBucket *table = s.TaskShPool.HashTable;
        // A match leaves Bucket unchanged, as its chain may hold more. With 0, 2 and 1 matches in
        // three buckets, the first two calls return those of bucket 1, and the third uses that
        // chain up and moves on to bucket 2.
        while (cursor->Bucket < cursor->BucketCount) {
            found = StoRE_GetNextStruct(STORE_ENUM_TASKSHARED, tag, &cursor->Current, &cursor->Count,
                                        &cursor->Position);
            if (found != nullptr) break;
            cursor->Bucket += 1;
            if (cursor->Bucket < cursor->BucketCount) {
                cursor->Current = table[cursor->Bucket].First;
                cursor->Count = table[cursor->Bucket].Count;
                cursor->Position = 0;
            }
        }
        if (found == nullptr) cursor->Phase = STORE_ENUM_ENDED;
    }
    INFTR_EXIT_VOID();
    return found;
}

// The visitor runs with the mutex held, so others wanting it wait; returning 0 ends the walk.
void StoRE_VisitRegionBlocks(const char *tag, int32_t (*visit)(void *user, void *argument), void *argument) {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr || tag == nullptr || visit == nullptr) return;
    SupPR_MutexLockFP(&d->Mutex);
    StoRE_BlockHeader *b = d->ChainHead.get();
    for (uint32_t left = d->BlockCount; left != 0 && b != nullptr; --left, b = b->Next.get()) {
        char *user = reinterpret_cast<char *>(b + 1);
        // A block in a thread's cache has the cache's free tag over its first eight bytes, so a
        // search for its former tag passes it by.
        if (std::strncmp(user, tag, 8) == 0 && visit(user, argument) == 0) break;
    }
    SupPR_MutexUnlockFP(&d->Mutex);
}
