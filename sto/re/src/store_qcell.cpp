// Quickcell pools: fixed-size cells carved in order from segments of region storage and kept on a free list
// once given back. Each slot carries its pool and its segment in the two words before the cell, so a
// give-back finds its segment's free count without a search. The pool's mutex "QMV4807M" guards the free
// list, the carving state and the segments; region storage is taken and freed under it ("QMV4801M" after).
#include "sto/re/store.h"
#include "sto/re/store_faults.h"

#include "sto/re/src/store_halt.h"
#include "sto/re/src/store_qcell_int.h"
#include "sto/re/src/store_region.h"
#include "msg/msgids.h"

#include <algorithm>
#include <cstring>

namespace {

using storeqc::inRegionPool;
using storeqc::nextFree;
using storeqc::slotOf;

// A segment's bytes beyond its slots: its header and the pool word of the slot past the last.
constexpr uint32_t SEGMENT_EXTRA = sizeof(StoRE_QCSegment) + sizeof(StoRE_QCSlot);

void *cellOf(StoRE_QCSlot *slot) {
    return slot + 1;
}
StoRE_QCSlot *firstSlot(StoRE_QCSegment *segment) {
    return reinterpret_cast<StoRE_QCSlot *>(segment + 1);
}
StoRE_QCSlot *slotAfter(StoRE_QCSlot *slot, uint32_t stride) {
    return reinterpret_cast<StoRE_QCSlot *>(reinterpret_cast<char *>(slot) + stride);
}

// The walk of a pool's free list: each cell that claim takes (claim(cell) true) leaves the list, the others
// keep their order; a cell's link is read before claim sees it.
template <typename Claim> void takeFreeCells(StoRE_QCPool *pool, Claim claim) {
    RegionAddr *link = &pool->FreeList;
    while (*link) {
        void *cell = link->get();
        const RegionAddr next = nextFree(cell);
        if (claim(cell))
            *link = next;
        else
            link = &nextFree(cell);
    }
}

// True when segment, wholly free, stays with its constructed cells: the wholly free segments other than the
// newest, segment among them, then hold at most keepCells cells. Walked only when a segment comes back whole.
bool keptWhole(StoRE_QCPool *pool, StoRE_QCSegment *segment, uint32_t keepCells) {
    if (keepCells < segment->Cells) return false;
    uint64_t kept = segment->Cells;
    uint32_t seen = 0;
    for (StoRE_QCSegment *s = pool->Newest; s != nullptr && seen < pool->Segments; s = s->Next, ++seen)
        if (s != segment && s != pool->Newest.get() && s->FreeCells == s->Cells) kept += s->Cells;
    return kept <= keepCells;
}

} // namespace

bool storeqc::validPool(StoRE_QCPool *pool) {
    if (!inRegionPool(pool, sizeof *pool)) return false;
    StoRE_QCSegment *newest = pool->Newest;
    return inRegionPool(newest, SEGMENT_EXTRA) && firstSlot(newest)->Pool.get() == pool;
}

void *storeqc::takeFreeLocked(StoRE_QCPool *pool) {
    void *taken = pool->FreeList;
    if (taken == nullptr) return nullptr;
    pool->FreeList = nextFree(taken);
    slotOf(taken)->Segment->FreeCells -= 1;
    return taken;
}

bool storeqc::giveBackLocked(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                             uint32_t keepCells) {
    StoRE_QCSegment *segment = slotOf(cell)->Segment;
    if (!inRegionPool(segment, sizeof *segment) || segment->FreeCells >= segment->Cells) return false;
    nextFree(cell) = pool->FreeList;
    pool->FreeList = cell;
    segment->FreeCells += 1;
    if (segment->FreeCells == segment->Cells && !keptWhole(pool, segment, keepCells))
        StoRE_QCPoolDeAlloc(pool, destructor, argument, segment);
    return true;
}

uint32_t StoRE_QCInit(uint32_t initial, uint32_t cellSize, uint32_t growth, const char *tag,
                      StoRE_QCPool **pool) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%u, %u, %u, %.8s, %p)", initial, cellSize, growth, tag ? tag : "",
                static_cast<void *>(pool));
    // A cell must hold the free list's link; a stride must fit 32 bits.
    if (pool == nullptr || cellSize == 0 || cellSize > UINT32_MAX - 11) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    *pool = nullptr;
    void *block = nullptr;
    if (StoRE_RegionAllocate(sizeof(StoRE_QCPool), tag, KOVA_COMP_STORE, &block) != QMV_OK)
        INFTR_RETURN_RC(STORE_EQCSTORAGE);
    StoRE_QCPool *p = static_cast<StoRE_QCPool *>(block); // zero-filled, the tag in place
    SupPR_MutexInitOnce(&p->Mutex, SUPPR_MUTEXTYPE_NONCRUCIAL, StoRE_QCPool::MutexSignature);
    p->Stride = (cellSize + 8 + 3) & ~3u;
    p->Initial = initial;
    p->Growth = growth;
    p->CellSize = cellSize;
    p->Uncarved = initial;
    if (StoRE_QCPoolAlloc(p, initial) != QMV_OK) {
        // The mutex is chained in the region control area: it must not go with the freed block.
        SupPR_MutexTerminate(&p->Mutex);
        StoRE_RegionDeallocate(p, 1);
        INFTR_RETURN_RC(STORE_EQCSTORAGE);
    }
    *pool = p;
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t StoRE_QCPoolAlloc(StoRE_QCPool *pool, uint32_t cells) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", static_cast<void *>(pool), cells);
    if (pool == nullptr) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    const uint64_t bytes = uint64_t(cells) * pool->Stride + SEGMENT_EXTRA;
    if (bytes > UINT32_MAX) INFTR_RETURN_RC(STORE_ENOSTORAGE);
    void *block = nullptr;
    const uint32_t rc = StoRE_RegionAllocate(static_cast<uint32_t>(bytes), pool->Tag[0] ? pool->Tag : nullptr,
                                             KOVA_COMP_STORE, &block);
    if (rc != QMV_OK) INFTR_RETURN_RC(rc);
    StoRE_QCSegment *segment = static_cast<StoRE_QCSegment *>(block); // zero-filled: so is every cell
    segment->Next = pool->Newest;
    segment->Cells = cells;
    segment->FreeCells = 0;
    pool->Newest = segment;
    pool->Carve = firstSlot(segment);
    pool->Carve->Pool = pool;
    pool->Uncarved = cells;
    pool->Segments += 1;
    INFTR_RETURN_RC(QMV_OK);
}

uint32_t StoRE_QCCellPrep(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument, void **cell) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p)", static_cast<void *>(pool),
                reinterpret_cast<void *>(constructor), argument, static_cast<void *>(cell));
    if (pool == nullptr || cell == nullptr) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    *cell = nullptr;
    // A pool that may not grow has nothing to carve once its segments are used up.
    if (pool->Uncarved == 0 && (pool->Growth == 0 || StoRE_QCPoolAlloc(pool, pool->Growth) != QMV_OK))
        INFTR_RETURN_RC(STORE_EQCSTORAGE);
    StoRE_QCSlot *slot = pool->Carve;
    if (constructor != nullptr) {
        const uint32_t rc = constructor(cellOf(slot), pool->CellSize, argument);
        if (rc != QMV_OK) INFTR_RETURN_RC(rc); // the slot is offered again next time
    }
    StoRE_QCSlot *next = slotAfter(slot, pool->Stride);
    next->Pool = pool; // past the last slot this lands in the segment's spare bytes
    pool->Carve = next;
    pool->Uncarved -= 1;
    slot->Segment = pool->Newest;
    *cell = cellOf(slot);
    INFTR_RETURN_RC(QMV_OK);
}

int32_t StoRE_QCPoolDeAlloc(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument,
                            StoRE_QCSegment *segment) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p)", static_cast<void *>(pool),
                reinterpret_cast<void *>(destructor), argument, static_cast<void *>(segment));
    if (pool == nullptr || segment == nullptr) {
        StoRE_QCAbend(segment, 1401);
        INFTR_RETURN_RC(0);
    }
    // The newest segment is kept: cells are carved from it.
    if (segment == pool->Newest.get()) INFTR_RETURN_RC(0);
    StoRE_QCSegment *before = pool->Newest;
    while (before != nullptr && before->Next.get() != segment)
        before = before->Next;
    if (before == nullptr) {
        StoRE_QCAbend(segment, 1401);
        INFTR_RETURN_RC(0);
    }
    const char *first = static_cast<char *>(cellOf(firstSlot(segment)));
    const char *last = first + uint64_t(segment->Cells) * pool->Stride;
    takeFreeCells(pool, [&](void *cell) {
        return static_cast<char *>(cell) >= first && static_cast<char *>(cell) < last;
    });
    before->Next = segment->Next;
    pool->Segments -= 1;
    if (destructor != nullptr) {
        StoRE_QCSlot *slot = firstSlot(segment);
        for (uint32_t i = 0; i < segment->Cells; ++i, slot = slotAfter(slot, pool->Stride))
            destructor(cellOf(slot), pool->CellSize, argument);
    }
    StoRE_RegionDeallocate(segment, 1);
    INFTR_RETURN_RC(1);
}

uint32_t StoRE_QCForEachCell(StoRE_QCPool *pool, uint32_t (*visit)(void *cell, void *argument),
                             void *argument) {
    if (pool == nullptr || !inRegionPool(pool, sizeof *pool)) return 0;
    uint32_t segments = 0;
    for (StoRE_QCSegment *s = pool->Newest; s != nullptr && segments < pool->Segments;
         s = s->Next, ++segments) {
        if (!inRegionPool(s, uint32_t(std::min<uint64_t>(UINT32_MAX,
                                                         SEGMENT_EXTRA + uint64_t(s->Cells) * pool->Stride))))
            return 0;
        StoRE_QCSlot *slot = firstSlot(s);
        for (uint32_t i = 0; i < s->Cells; ++i, slot = slotAfter(slot, pool->Stride))
            if (const uint32_t rc = visit(cellOf(slot), argument); rc != 0) return rc;
    }
    return 0;
}

uint32_t StoRE_QCTerm(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, int32_t force) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %d)", static_cast<void *>(pool),
                reinterpret_cast<void *>(destructor), argument, force);
    if (!storeqc::validPool(pool)) {
        StoRE_QCAbend(pool, 1201);
        INFTR_RETURN_RC(STORE_EQCINVALID);
    }
    storeqc::dropThreadCache(pool); // the caller's cached cells are free cells of the pool
    if (!force) {
        // Cells never carved count as in use.
        if (pool->Uncarved != 0) INFTR_RETURN_RC(STORE_EQCINUSE);
        for (StoRE_QCSegment *s = pool->Newest; s != nullptr; s = s->Next)
            if (s->FreeCells != s->Cells) INFTR_RETURN_RC(STORE_EQCINUSE);
    }
    firstSlot(pool->Newest)->Pool = nullptr;
    SupPR_MutexTerminate(&pool->Mutex);
    takeFreeCells(pool, [&](void *cell) {
        if (destructor != nullptr) destructor(cell, pool->CellSize, argument);
        return true;
    });
    for (StoRE_QCSegment *s = pool->Newest, *older; s != nullptr; s = older) {
        older = s->Next;
        StoRE_RegionDeallocate(s, 1);
    }
    StoRE_RegionDeallocate(pool, 1);
    INFTR_RETURN_RC(QMV_OK);
}

void StoRE_QCAbend(const void *address, uint32_t msn) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %u)", address, msn);
    const uint32_t site = msn == 0 ? 1301 : msn;
    SupER_Log(SUPER_CONSOLE, kova::msg::QMV048036E, site,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)));
    STORE_HALT_REGION(kova::msg::QMV048008E, site, "U4802", STORE_EQCINVALID,
                      msn == 0 ? "Invalid quickcell cellpointer being freed"
                               : "Invalid quickcell poolid being terminated");
    INFTR_RETURN_VOID();
}

uint32_t StoRE_QCGetCell(StoRE_QCPool *pool, StoRE_QCConstructor constructor, void *argument, void **cell) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p)", static_cast<void *>(pool),
                reinterpret_cast<void *>(constructor), argument, static_cast<void *>(cell));
    if (pool == nullptr || cell == nullptr) INFTR_RETURN_RC(STORE_EINVALIDREQ);
    *cell = nullptr;
    if (StoRE_AllocationFails()) INFTR_RETURN_RC(STORE_EQCSTORAGE);
    void *taken = nullptr;
    uint32_t rc = QMV_OK;
    SupPR_MutexLockFP(&pool->Mutex);
    taken = storeqc::takeFreeLocked(pool);
    if (taken == nullptr) rc = StoRE_QCCellPrep(pool, constructor, argument, &taken);
    SupPR_MutexUnlockFP(&pool->Mutex);
    if (rc == QMV_OK) *cell = taken;
    INFTR_RETURN_RC(rc);
}

void StoRE_QCFreeCell(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell) {
    StoRE_QCFreeCellKeeping(pool, destructor, argument, cell, 0);
}

void StoRE_QCFreeCellKeeping(StoRE_QCPool *pool, StoRE_QCDestructor destructor, void *argument, void *cell,
                             uint32_t keepCells) {
    INFTR_ENTRY(KOVA_COMP_STORE, "(%p, %p, %p, %p, %u)", static_cast<void *>(pool),
                reinterpret_cast<void *>(destructor), argument, cell, keepCells);
    // A cell of the pool names it in its slot; its segment cannot have more free cells than cells.
    if (!storeqc::namesPool(pool, cell)) {
        StoRE_QCAbend(cell, 0);
        INFTR_RETURN_VOID();
    }
    SupPR_MutexLockFP(&pool->Mutex);
    const bool given = storeqc::giveBackLocked(pool, destructor, argument, cell, keepCells);
    SupPR_MutexUnlockFP(&pool->Mutex);
    if (!given) StoRE_QCAbend(cell, 0);
    INFTR_RETURN_VOID();
}
