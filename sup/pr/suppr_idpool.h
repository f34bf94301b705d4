// Unique-id pools: integers of a fixed inclusive range handed out so that no two holders have one at the
// same time, shared by every process of the region under the pool's noncrucial mutex. One in-use slot per id
// covers only the lowest part of the range reached so far; the slot table grows one slot at a time.
#pragma once

#include "base/kovabase.h"
#include "base/regionptr.h"
#include "sup/pr/suppr_mutex.h"

#include <cstdint>

enum : uint32_t {
    SUPPR_IDPOOL_NO_STORAGE = 0x1C200006u,   // no region storage for the header or the table
    SUPPR_IDPOOL_BAD_ID = 0x1C200011u,       // id in use or outside the table; a size that is not larger
    SUPPR_IDPOOL_EXHAUSTED = 0x1C200012u,    // every id of the range is in use, or the table cannot grow
    SUPPR_IDPOOL_INCONSISTENT = 0x05200001u, // introspection found a fault (each one was logged)
};

// The slot table: a region block tagged "QMV56IPP", this header followed by PoolSize 32-bit slots (1: id
// PoolRangeStart + i in use, 0: free).
struct SupPR_UniqIdTable {
    char Signature[8];  // "QMV56IPP"
    int32_t RangeStart; // copy of the header's PoolRangeStart
};
KOVA_LAYOUT_SIZE(SupPR_UniqIdTable, 12);

inline int32_t *SupPR_UniqIdSlots(SupPR_UniqIdTable *table) {
    return reinterpret_cast<int32_t *>(table + 1);
}
// Bytes of a table of slots slots; 64 bits, so that a size that does not fit 32 is seen as such.
inline uint64_t SupPR_UniqIdTableBytes(int32_t slots) {
    return sizeof(SupPR_UniqIdTable) + 4 * uint64_t(slots);
}

// The pool header, a region block tagged "QMV56IPH". The saved state of a pool is the words at 68 to 84.
struct UniqIdPool {
    char Signature[8]; // "QMV56IPH"
    SupPR_Mutex Mutex; // noncrucial guards everything below and the table
    SUPPR_MUTEX_SIGNATURE(Mutex, "QMV5602M");
    int32_t NextIndex; // slot where the next search starts
    int32_t HighIndex; // highest slot ever reached; the slots above it are free
    int32_t PoolRangeStart;
    int32_t PoolRangeEnd;
    int32_t PoolSize; // slots in the table
    RegionPtr<SupPR_UniqIdTable> Table;
};
KOVA_LAYOUT_SIZE(UniqIdPool, 92);
KOVA_LAYOUT_AT(UniqIdPool, Mutex, 8);
KOVA_LAYOUT_AT(UniqIdPool, NextIndex, 68);
KOVA_LAYOUT_AT(UniqIdPool, HighIndex, 72);
KOVA_LAYOUT_AT(UniqIdPool, PoolRangeStart, 76);
KOVA_LAYOUT_AT(UniqIdPool, PoolRangeEnd, 80);
KOVA_LAYOUT_AT(UniqIdPool, PoolSize, 84);
KOVA_LAYOUT_AT(UniqIdPool, Table, 88);

// Whether NextIndex and HighIndex lie in the table (a pool made with no slots: both 0).
inline bool SupPR_UniqIdIndexesValid(const UniqIdPool *pool) {
    if (pool->PoolSize == 0) return pool->NextIndex == 0 && pool->HighIndex == 0;
    return 0 <= pool->NextIndex && pool->NextIndex <= pool->HighIndex && pool->HighIndex < pool->PoolSize;
}

// Every call that takes a pool (and the get for its result word) halts the region (U5701) when the pointer
// is null; introspection and the dumps answer 0 instead.

// Makes a pool over [PoolRangeStart, PoolRangeEnd] with a table of InitialPoolSize slots. A range that is not
// 0 <= start <= end, or an initial size that is negative or above end - start, halts the region. Returns 0
// and the pool in *UniqIdPool; SUPPR_IDPOOL_NO_STORAGE with *UniqIdPool null and nothing left allocated.
KOVA_EXPORT uint32_t SupPR_CreateUniqIdPool(int32_t PoolRangeStart, int32_t PoolRangeEnd,
                                            int32_t InitialPoolSize, UniqIdPool **result);
// Hands out the next free id, searching on from the slot after the last one handed out. Returns 0 and *Id;
// SUPPR_IDPOOL_EXHAUSTED (range used up, or the table could not grow) with the pool unchanged.
KOVA_EXPORT uint32_t SupPR_GetIdFromPool(UniqIdPool *pool, int32_t *Id);
// Marks Id in use without moving the search. Never grows the table. Returns 0; SUPPR_IDPOOL_BAD_ID when Id
// is in use or outside the table.
KOVA_EXPORT uint32_t SupPR_ReserveIdInPool(UniqIdPool *pool, int32_t Id);
// Frees Id (freeing a free one is no fault). Returns 0; SUPPR_IDPOOL_BAD_ID when Id is outside the table.
KOVA_EXPORT uint32_t SupPR_ReleaseIdToPool(UniqIdPool *pool, int32_t Id);
// The caller holds pool->Mutex. Makes the table NewPoolSize slots, the new ones free. Returns 0;
// SUPPR_IDPOOL_BAD_ID when NewPoolSize is not above PoolSize; SUPPR_IDPOOL_NO_STORAGE (pool unchanged).
KOVA_EXPORT uint32_t SupPR_GrowUniqIdPool(int32_t NewPoolSize, UniqIdPool *pool);
// Restart: gives a freshly made pool of the same range the saved header words of old (a header image):
// the table grows to the saved size, the search position, the range and a higher HighIndex are taken. The
// slots stay free: the caller reserves the ids still held. A saved state that cannot be taken (the table
// cannot grow, or the words contradict each other) halts the region.
KOVA_EXPORT void SupPR_RecoverUniqIdPoolState(const UniqIdPool *OldUniqIdPoolState, UniqIdPool *pool);
// Ends the pool: its mutex, its table and its header. Nobody may use it any more.
KOVA_EXPORT void SupPR_TerminateUniqIdPool(UniqIdPool *pool);
// Mode 0: checks the header and the table and logs every fault found (nothing is changed); returns 0 or
// SUPPR_IDPOOL_INCONSISTENT. Any other mode, or a null pool: 0 without looking.
KOVA_EXPORT uint32_t SupPR_IntrospectUniqIdPool(int32_t mode, UniqIdPool *pool);
// Part of a system dump: writes the header (record 3349) and the table of pool, or, when pool does not lie
// in region storage, of every header found there. Takes no lock. Returns 0 or the dump writer's code.
KOVA_EXPORT uint32_t SupPR_DumpUniqIdPool(UniqIdPool *pool);
// Writes pool's table (record 3352), or when its address is not trusted a 3350 record for every table found
// in region storage. Takes no lock. Returns 0 or the dump writer's code.
KOVA_EXPORT uint32_t SupPR_DumpPoolTable(UniqIdPool *pool);
