// The pool heap: the space of a pool behind its reserved head, with its header inside the pool so that a
// shared pool's heap serves every process at the same address. No lock: callers serialise each heap.
// Internal to the storage manager.
#pragma once

#include "sto/ma/stoma.h"

#include <cstdint>

// Lays the heap out in the pool [base, base + size) behind reserved bytes and stores its header through heap.
void StoMA_HeapInit(uint32_t size, void *base, uint32_t reserved, uint32_t kind,
                    RegionPtr<StoMA_HeapHeader> *heap);
// Heap return codes: 0 success, 1 to 10 the refusals (3: no free block large enough).
enum : uint32_t { STOMA_HEAP_NOROOM = 3 };
// Storage for n bytes; *result is the address, or null on any failure. Returns 0 or a heap code.
uint32_t StoMA_HeapMalloc(StoMA_HeapHeader *heap, uint32_t n, void **result);
uint32_t StoMA_HeapFree(StoMA_HeapHeader *heap, void *address);
// Resizes the block to n bytes; *result is the new address, or null on any failure.
uint32_t StoMA_HeapRealloc(StoMA_HeapHeader *heap, void *address, uint32_t n, void **result);
