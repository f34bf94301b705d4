// The pool heap: the space of a pool behind its reserved head, with its header inside the pool so that a
// shared pool's heap serves every process at the same address. Free blocks form a Cartesian tree (by address
// from left to right, by size from top to bottom), so the root is the largest free block and a first fit is
// one walk down. No lock: callers serialise each heap. Internal to the storage manager.
#pragma once

#include "sto/ma/stoma.h"

#include <cstdint>

// A link to a free block; the block's size is kept only here. The null link is {0, 0}.
struct StoMA_TreeLink {
    RegionAddr Address;
    uint32_t Size;
};
KOVA_LAYOUT_SIZE(StoMA_TreeLink, 8);

// The first 16 bytes of a free block.
struct StoMA_FreeNode {
    StoMA_TreeLink Left;  // free blocks at lower addresses
    StoMA_TreeLink Right; // free blocks at higher addresses
};
KOVA_LAYOUT_SIZE(StoMA_FreeNode, 16);

// The heap header, at the pool's 16-byte boundary behind the reserved head (region memory for shared pools).
// The work words describe an operation in progress; this heap keeps that state on the stack and leaves them
// 0.
struct StoMA_HeapHeader {
    StoMA_TreeLink Root; // the largest free block; an allocation larger than Root.Size fails at once
    uint32_t Reserved;
    uint32_t BytesInUse; // block sizes of the allocated blocks, headers and rounding included
    uint32_t LowerBound; // address of the first block - 1
    uint32_t UpperBound; // address just past the last block
    uint32_t BlockCount; // allocated blocks
    uint32_t Current;
    uint32_t CurrentSize;
    uint32_t CurrentLink;
    uint32_t ParentLink;
    StoMA_TreeLink LowerPart;
    StoMA_TreeLink UpperPart;
    uint32_t Kind; // the pool kind
};
KOVA_LAYOUT_SIZE(StoMA_HeapHeader, 64);
KOVA_LAYOUT_AT(StoMA_HeapHeader, BytesInUse, 12);
KOVA_LAYOUT_AT(StoMA_HeapHeader, LowerBound, 16);
KOVA_LAYOUT_AT(StoMA_HeapHeader, BlockCount, 24);
KOVA_LAYOUT_AT(StoMA_HeapHeader, Kind, 60);

// An allocated block: this header, then the caller's bytes (the caller's address is the block + 8).
struct StoMA_BlockHeader {
    uint32_t PreviousSize;  // the requested size before the last resize
    uint32_t RequestedSize; // n: the block's size is (n + 23) rounded down to 16
};
KOVA_LAYOUT_SIZE(StoMA_BlockHeader, 8);

// Heap return codes.
enum : uint32_t {
    STOMA_HEAP_OK = 0,
    STOMA_HEAP_ZEROSIZE = 1,   // allocation of 0 bytes (also the answer of a resize to 0)
    STOMA_HEAP_OVERFLOW = 2,   // size + 23 does not fit 32 bits
    STOMA_HEAP_NOROOM = 3,     // no free block large enough (a resize keeps the old block)
    STOMA_HEAP_NULLADDR = 4,   // free of a null address
    STOMA_HEAP_BELOW = 5,      // address not above the heap's lower bound
    STOMA_HEAP_ABOVE = 6,      // address not below the heap's upper bound
    STOMA_HEAP_MISALIGNED = 7, // address not 8 more than a multiple of 16
    STOMA_HEAP_WRAPS = 8,      // the block's end wraps around
    STOMA_HEAP_BEYOND = 9,     // the block's end lies beyond the upper bound
    STOMA_HEAP_OVERLAP = 10,   // the block overlaps a free block: freed twice, or the heap is damaged
};

// The heap block size for a request of n bytes, or 0 when (n + 23) overflows.
inline uint32_t StoMA_HeapBlockSize(uint32_t n) {
    const uint32_t size = (n + 23u) & ~15u;
    return size < n ? 0 : size;
}

// Lays the heap out in the pool [base, base + size) behind reserved bytes and stores its header through heap;
// a pool too small for one block gets a heap without free blocks.
void StoMA_HeapInit(uint32_t size, void *base, uint32_t reserved, uint32_t kind,
                    RegionPtr<StoMA_HeapHeader> *heap);
// Storage for n bytes: *result is the lowest-addressed fitting block + 8, or null on any failure. Returns 0
// or a heap code; a failure changes nothing.
uint32_t StoMA_HeapMalloc(StoMA_HeapHeader *heap, uint32_t n, void **result);
// Returns the block at address to the heap, merged with the free blocks it touches. Returns 0 or a heap code;
// a refused free leaves the heap as it was.
uint32_t StoMA_HeapFree(StoMA_HeapHeader *heap, void *address);
// Resizes the block to n bytes, keeping min(old, n) bytes of its content; *result is the new address, or null
// on any failure. A null address allocates; n = 0 frees the block and answers STOMA_HEAP_ZEROSIZE. On any
// other failure the old block stays valid where it was.
uint32_t StoMA_HeapRealloc(StoMA_HeapHeader *heap, void *address, uint32_t n, void **result);
