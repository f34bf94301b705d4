// The pool heap allocator is not built yet: its operations say so and refuse, so that every pool works
// without a heap and every allocation from one fails as when the heap has no room.
#include "sto/ma/src/stoma_heap.h"

void StoMA_HeapInit(uint32_t, void *, uint32_t, uint32_t, RegionPtr<StoMA_HeapHeader> *heap) {
    KOVA_NOT_BUILT("StoMA_HeapInit");
    if (heap != nullptr) *heap = nullptr;
}

uint32_t StoMA_HeapMalloc(StoMA_HeapHeader *, uint32_t, void **result) {
    KOVA_NOT_BUILT("StoMA_HeapMalloc");
    if (result != nullptr) *result = nullptr;
    return STOMA_HEAP_NOROOM;
}

uint32_t StoMA_HeapFree(StoMA_HeapHeader *, void *) {
    KOVA_NOT_BUILT("StoMA_HeapFree");
    return STOMA_HEAP_NOROOM;
}

uint32_t StoMA_HeapRealloc(StoMA_HeapHeader *, void *, uint32_t, void **result) {
    KOVA_NOT_BUILT("StoMA_HeapRealloc");
    if (result != nullptr) *result = nullptr;
    return STOMA_HEAP_NOROOM;
}
