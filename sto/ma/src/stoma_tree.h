// The free-block tree of a pool heap: a Cartesian tree ordered by address from left to right and by size from
// top to bottom, whose links live in the free blocks' own first 16 bytes. Every operation walks one path from
// the root. The caller serialises the heap and has checked what it passes. Internal to the storage manager.
#pragma once

#include "sto/ma/src/stoma_heap.h"

#include <cstdint>

// The free blocks around an address: Below starts below it (the highest such), Above at or over it (the
// lowest such); null links when there are none.
struct StoMA_Neighbours {
    StoMA_TreeLink Below;
    StoMA_TreeLink Above;
};

StoMA_Neighbours StoMA_TreeNeighbours(const StoMA_HeapHeader *heap, uint32_t address);
// Whether [start, start + size) overlaps one of its neighbours (a block freed twice, or a damaged heap).
bool StoMA_TreeOverlaps(const StoMA_Neighbours &around, uint32_t start, uint32_t size);
// The size of the free block that [start, start + size) would become, merged with the neighbours it touches.
uint32_t StoMA_TreeMergedSize(const StoMA_Neighbours &around, uint32_t start, uint32_t size);
// Puts the free range [start, start + size), which overlaps no free block, into the tree, merged with the
// neighbours it touches (around must be StoMA_TreeNeighbours of start); returns the merged block's link.
StoMA_TreeLink StoMA_TreeRelease(StoMA_HeapHeader *heap, const StoMA_Neighbours &around, uint32_t start,
                                 uint32_t size);
// Takes need bytes (a multiple of 16, at most the root's size) from the front of the lowest-addressed free
// block that holds them; the rest of that block stays free. Returns the address taken.
uint32_t StoMA_TreeTake(StoMA_HeapHeader *heap, uint32_t need);
// One tree of the nodes of two subtrees, every node of lower below every node of upper.
StoMA_TreeLink StoMA_JoinTrees(StoMA_TreeLink lower, StoMA_TreeLink upper);
