// Quickcell internals shared by the pools' take and give-back and the threads' caches in front of them:
// slot arithmetic, the pool and address checks, and the locked step that puts one cell on the free list.
// Internal to region storage.
#pragma once

#include "sto/re/store.h"

#include "sto/re/src/store_region.h"

namespace storeqc {

inline StoRE_QCSlot *slotOf(void *cell) {
    return reinterpret_cast<StoRE_QCSlot *>(cell) - 1;
}
// A free cell's first word: the next free cell.
inline RegionAddr &nextFree(void *cell) {
    return *static_cast<RegionAddr *>(cell);
}
// StoMA_ChkAddr's test inline: every take and give-back makes it.
inline bool inRegionPool(const void *address, uint32_t length) {
    StoRE_RegionPoolDesc *d = StoRE_RegionPool();
    if (d == nullptr) return false;
    const PoolHandle *h = d->PoolHandle;
    return h != nullptr && StoMA_InPool(address, length, h->Base.word(), h->Size);
}
// A cell that names pool in its slot (the check a give-back makes before it locks anything).
inline bool namesPool(StoRE_QCPool *pool, void *cell) {
    return pool != nullptr && inRegionPool(slotOf(cell), sizeof(StoRE_QCSlot)) &&
           slotOf(cell)->Pool.get() == pool;
}
// A pool whose newest segment's first slot names it: the validity mark that ending a pool clears.
bool validPool(StoRE_QCPool *pool);
// With the pool's mutex held: takes the first free cell, or null when the free list is empty.
void *takeFreeLocked(StoRE_QCPool *pool);
// With the pool's mutex held: puts a cell that names pool on the free list and, when that frees its whole
// segment, offers the segment to StoRE_QCPoolDeAlloc unless the wholly free segments then hold at most
// keepCells cells. False, with nothing changed, when the cell's segment is not in the region pool or already
// has all its cells free (the caller unlocks and halts).
bool giveBackLocked(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                    uint32_t keepCells = 0);
// Gives back the calling thread's cached cells of pool, if it has any (StoRE_QCTerm's first step).
void dropThreadCache(StoRE_QCPool *pool);

} // namespace storeqc
