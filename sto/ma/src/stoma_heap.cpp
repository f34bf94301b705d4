// Pool heap operations: set-up, allocation, free and resize, with their checks and figures, over the
// free-block tree. Every refusal is found before anything is written, so a refused operation leaves the tree
// and the figures exactly as they were. No lock: callers serialise each heap.
#include "sto/ma/src/stoma_heap.h"

#include "inf/tr/inftr.h"
#include "sto/ma/src/stoma_debug.h"
#include "sto/ma/src/stoma_tree.h"
#include "sup/er/super.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint8_t *bytes(uint32_t address) {
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
}
StoMA_BlockHeader *header(uint32_t block) {
    return reinterpret_cast<StoMA_BlockHeader *>(bytes(block));
}
uint64_t roundUp16(uint64_t value) {
    return (value + 15) & ~uint64_t(15);
}

const char *kindName(uint32_t kind) {
    switch (kind) {
    case STOMA_TYPE_KOVA_RUNTIME:
        return "STOMA_TYPE_KOVA_RUNTIME";
    case STOMA_TYPE_TASK_SHARED:
        return "STOMA_TYPE_TASK_SHARED";
    case STOMA_TYPE_TASK_PRIVATE:
        return "STOMA_TYPE_TASK_PRIVATE";
    default:
        return "Unknown";
    }
}

// The checks of an allocated block's address, in their order; on success its block and block size.
uint32_t checkBlock(const StoMA_HeapHeader *heap, const void *address, uint32_t *block, uint32_t *size) {
    const uintptr_t p = reinterpret_cast<uintptr_t>(address);
    if (p <= heap->LowerBound) return p == 0 ? STOMA_HEAP_NULLADDR : STOMA_HEAP_BELOW;
    if (p >= heap->UpperBound) return STOMA_HEAP_ABOVE;
    if (p % 16 != 8) return STOMA_HEAP_MISALIGNED;
    const uint32_t b = static_cast<uint32_t>(p) - 8;
    const uint32_t s = (header(b)->RequestedSize + 23u) & ~15u; // may wrap: caught as a wrapping end
    if (b + s <= b) return STOMA_HEAP_WRAPS;
    if (b + s > heap->UpperBound) return STOMA_HEAP_BEYOND;
    *block = b;
    *size = s;
    return STOMA_HEAP_OK;
}

// Allocation without the tree check: *block receives the block (header included).
uint32_t allocate(StoMA_HeapHeader *heap, uint32_t n, uint32_t *block) {
    if (n == 0) return STOMA_HEAP_ZEROSIZE;
    const uint32_t need = StoMA_HeapBlockSize(n);
    if (need == 0) return STOMA_HEAP_OVERFLOW;
    if (need > heap->Root.Size) return STOMA_HEAP_NOROOM;
    *block = StoMA_TreeTake(heap, need);
    heap->BytesInUse += need;
    heap->BlockCount += 1;
    header(*block)->PreviousSize = 0;
    header(*block)->RequestedSize = n;
    return STOMA_HEAP_OK;
}

// Gives the checked block [block, block + size) back, merged with the free blocks it touches.
uint32_t release(StoMA_HeapHeader *heap, uint32_t block, uint32_t size) {
    const StoMA_Neighbours around = StoMA_TreeNeighbours(heap, block);
    if (StoMA_TreeOverlaps(around, block, size)) return STOMA_HEAP_OVERLAP;
    heap->BytesInUse -= size;
    if (heap->BlockCount > 0) heap->BlockCount -= 1;
    StoMA_TreeRelease(heap, around, block, size);
    return STOMA_HEAP_OK;
}

// Copies the saved bytes [from, from + length) of the old content back where they belong in the moved
// content of kept bytes: offset is their place in the content.
void restore(uint8_t *content, uint32_t kept, uint32_t offset, const uint8_t *saved, uint32_t length) {
    if (offset < kept) std::memcpy(content + offset, saved, std::min(length, kept - offset));
}

// A block grows (or keeps its size): the old block becomes free, merged with its free neighbours into one
// block M, and the request is served from the whole tree, lowest address first, so the content may move down
// into M or a lower block. The tree links written into M and into the rest of a block cut from M may fall on
// old content: those bytes are saved first and put back after the move.
uint32_t grow(StoMA_HeapHeader *heap, const StoMA_Neighbours &around, uint32_t block, uint32_t oldSize,
              uint32_t n, void **result) {
    StoMA_BlockHeader *old = header(block);
    const uint32_t oldN = old->RequestedSize;
    const uint32_t need = StoMA_HeapBlockSize(n);
    if (need == 0 || need > std::max(heap->Root.Size, StoMA_TreeMergedSize(around, block, oldSize))) {
        old->PreviousSize = oldN;
        return STOMA_HEAP_NOROOM;
    }
    uint8_t *content = bytes(block + 8);
    uint8_t front[8];
    std::memcpy(front, content, sizeof front);
    const StoMA_TreeLink merged = StoMA_TreeRelease(heap, around, block, oldSize);
    const uint32_t cut = merged.Address.word() + need; // the links of the rest, when the block goes at M
    const bool cutInside = merged.Address.word() < block && cut > block && cut < block + oldSize;
    uint8_t atCut[16];
    if (cutInside) std::memcpy(atCut, bytes(cut), sizeof atCut);

    const uint32_t moved = StoMA_TreeTake(heap, need);
    heap->BytesInUse += need - oldSize;
    header(moved)->PreviousSize = oldN;
    header(moved)->RequestedSize = n;
    uint8_t *to = bytes(moved + 8);
    if (to != content) std::memmove(to, content, oldN);
    restore(to, oldN, 0, front, sizeof front);
    if (cutInside) restore(to, oldN, cut - (block + 8), atCut, sizeof atCut);
    *result = to;
    return STOMA_HEAP_OK;
}

} // namespace

void StoMA_HeapInit(uint32_t size, void *base, uint32_t reserved, uint32_t kind,
                    RegionPtr<StoMA_HeapHeader> *heap) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%u, %p, %u, %s, %p)", size, base, reserved, kindName(kind),
                static_cast<void *>(heap));
    if (heap == nullptr) INFTR_RETURN_VOID();
    *heap = nullptr;
    const uint64_t poolStart = reinterpret_cast<uintptr_t>(base);
    const uint64_t poolEnd = poolStart + size;
    const uint64_t at = roundUp16(roundUp16(poolStart) + reserved);
    const uint64_t first = at + sizeof(StoMA_HeapHeader);
    if (base == nullptr || first > poolEnd || poolEnd > UINT32_MAX)
        INFTR_RETURN_VOID(); // no room for a header
    // The free space is what the pool holds behind its head, header and alignment, in whole 16-byte units.
    uint64_t space = uint64_t(size) >= uint64_t(reserved) + 80 ? size - reserved - 80 : 0;
    space = std::min(space, poolEnd - first) & ~uint64_t(15);

    StoMA_HeapHeader *h = reinterpret_cast<StoMA_HeapHeader *>(static_cast<uintptr_t>(at));
    std::memset(static_cast<void *>(h), 0, sizeof *h);
    h->LowerBound = static_cast<uint32_t>(first - 1);
    h->UpperBound = static_cast<uint32_t>(first + space);
    h->Kind = kind;
    if (space >= 16) {
        h->Root.Address = bytes(static_cast<uint32_t>(first));
        h->Root.Size = static_cast<uint32_t>(space);
        std::memset(bytes(static_cast<uint32_t>(first)), 0, sizeof(StoMA_FreeNode));
    }
    *heap = h;
    if (std::getenv("KOVA_DUMP_STORAGE_CHAIN") != nullptr) StoMA_TreeDumpInit();
    INFTR_RETURN_VOID();
}

uint32_t StoMA_HeapMalloc(StoMA_HeapHeader *heap, uint32_t n, void **result) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %u, %p)", static_cast<void *>(heap), n, static_cast<void *>(result));
    void *sink;
    if (result == nullptr) result = &sink;
    *result = nullptr;
    if (heap == nullptr) INFTR_RETURN_RC(STOMA_HEAP_NOROOM);
    if (StoMA_TreeCheckOn) StoMA_TreeDump(heap);
    uint32_t block = 0;
    const uint32_t rc = allocate(heap, n, &block);
    if (rc == STOMA_HEAP_OK) *result = bytes(block + 8);
    INFTR_RETURN_RC(rc);
}

uint32_t StoMA_HeapFree(StoMA_HeapHeader *heap, void *address) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %p)", static_cast<void *>(heap), address);
    if (heap == nullptr) INFTR_RETURN_RC(STOMA_HEAP_BELOW);
    if (StoMA_TreeCheckOn) StoMA_TreeDump(heap);
    uint32_t block = 0, size = 0;
    uint32_t rc = checkBlock(heap, address, &block, &size);
    if (rc == STOMA_HEAP_OK) rc = release(heap, block, size);
    INFTR_RETURN_RC(rc);
}

uint32_t StoMA_HeapRealloc(StoMA_HeapHeader *heap, void *address, uint32_t n, void **result) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %p, %u, %p)", static_cast<void *>(heap), address, n,
                static_cast<void *>(result));
    void *sink;
    if (result == nullptr) result = &sink;
    *result = nullptr;
    if (heap == nullptr) INFTR_RETURN_RC(STOMA_HEAP_NOROOM);
    if (reinterpret_cast<uintptr_t>(address) <= heap->LowerBound) {
        if (address == nullptr) INFTR_RETURN_RC(StoMA_HeapMalloc(heap, n, result));
        INFTR_RETURN_RC(STOMA_HEAP_BELOW);
    }
    if (n == 0) {
        const uint32_t rc = StoMA_HeapFree(heap, address);
        INFTR_RETURN_RC(rc != STOMA_HEAP_OK ? rc : STOMA_HEAP_ZEROSIZE);
    }
    uint32_t block = 0, oldSize = 0;
    const uint32_t rc = checkBlock(heap, address, &block, &oldSize);
    if (rc != STOMA_HEAP_OK) INFTR_RETURN_RC(rc);
    const StoMA_Neighbours around = StoMA_TreeNeighbours(heap, block);
    if (StoMA_TreeOverlaps(around, block, oldSize)) INFTR_RETURN_RC(STOMA_HEAP_OVERLAP);

    StoMA_BlockHeader *h = header(block);
    if (n >= h->RequestedSize) INFTR_RETURN_RC(grow(heap, around, block, oldSize, n, result));
    // Shrinking: the block stays; its tail goes back, merged with a free block that begins at the old end.
    const uint32_t newSize = StoMA_HeapBlockSize(n);
    if (newSize < oldSize) StoMA_TreeRelease(heap, around, block + newSize, oldSize - newSize);
    heap->BytesInUse -= oldSize - newSize;
    h->PreviousSize = h->RequestedSize;
    h->RequestedSize = n;
    *result = address;
    INFTR_RETURN_RC(STOMA_HEAP_OK);
}
