// Raw storage from a pool's heap, with leak records while a heap-dump block exists. No lock here: every
// caller holds its own mutex around all operations on one pool, so that one heap is never used by two
// threads or processes at once.
#include "sto/ma/stoma.h"
#include "base/regionptr.h"

#include "inf/tr/inftr.h"
#include "sto/ma/src/stoma_error.h"
#include "sto/ma/src/stoma_heap.h"
#include "sto/ma/src/stoma_heapdump.h"
#include "sup/er/super.h"

namespace {

// Trace payload of one allocation, handed to INFTR_EVENT as raw bytes. Pointers go in as 32-bit
// words through RegionWord, and Pad is spelled out so that no unset filler bytes reach the trace.
struct AllocEvent {
    uint32_t Size;
    uint32_t Handle;
    uint16_t Failed;
    uint16_t Pad;
    uint32_t Address;
};
// 4 + 4 + 2 + 2 + 4 bytes: a change of layout stops the build here.
static_assert(sizeof(AllocEvent) == 16);

struct FreeEvent {
    uint32_t Address;
    uint32_t Handle;
    uint16_t Failed;
    uint16_t Pad;
};
static_assert(sizeof(FreeEvent) == 12);

// OldSize is the caller's figure, not one read back from the heap.
struct ReallocEvent {
    uint32_t OldAddress;
    uint32_t OldSize;
    uint32_t Handle;
    uint16_t Failed;
    uint16_t Pad;
    uint32_t NewSize;
    uint32_t NewAddress;
};
static_assert(sizeof(ReallocEvent) == 24);

} // namespace

// Null means a null argument, which leaves no event, or a heap error, which is reported and traced
// with Failed set to 1.
void *StoMA_Alloc(PoolHandle *handle, const uint32_t *size) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %u)", static_cast<void *>(handle), size ? *size : 0);
    if (handle == nullptr || size == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    void *result = nullptr;
    // The block is looked up on every call. The debug variant runs the same heap operation and
    // adds a record only while the pool's slot is enabled.
    const uint32_t rc = StoMA_HeapDumpBlockNow() != nullptr
                            ? StoMA_HeapDebugMalloc(handle->Heap, *size, &result)
                            : StoMA_HeapMalloc(handle->Heap, *size, &result);
    if (rc != 0) {
        STOMA_ERROR(SUPER_CONSOLE, 0x0F005015u, 20, 0, 11, rc, "Failure from StoMA_HeapMalloc");
        result = nullptr;
    }
    AllocEvent event = {*size, RegionWord(handle), uint16_t(result == nullptr), 0, RegionWord(result)};
    INFTR_EVENT(KOVA_COMP_STOMA, 2, sizeof event, &event);
    INFTR_EXIT_VOID();
    return result;
}

// size goes only to the entry trace; the heap gets just the address.
void StoMA_Free(PoolHandle *handle, void *address, uint32_t size) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %p, %u)", static_cast<void *>(handle), address, size);
    if (handle == nullptr) INFTR_RETURN_VOID();
    const uint32_t rc = StoMA_HeapDumpBlockNow() != nullptr ? StoMA_HeapDebugFree(handle->Heap, address)
                                                            : StoMA_HeapFree(handle->Heap, address);
    if (rc != 0) STOMA_ERROR(SUPER_CONSOLE, 0x0F005015u, 30, 0, 11, rc, "Failure from StoMA_HeapFree");
    // The address is kept as a number, so using it after the free touches no storage.
    FreeEvent event = {RegionWord(address), RegionWord(handle), uint16_t(rc != 0), 0};
    INFTR_EVENT(KOVA_COMP_STOMA, 3, sizeof event, &event);
    INFTR_RETURN_VOID();
}

// The block may move, so on success the caller must go on with the returned address.
void *StoMA_Realloc(PoolHandle *handle, void *address, uint32_t oldSize, const uint32_t *newSize) {
    INFTR_ENTRY(KOVA_COMP_STOMA, "(%p, %p, %u, %u)", static_cast<void *>(handle), address, oldSize,
                newSize ? *newSize : 0);
    if (handle == nullptr || newSize == nullptr) {
        INFTR_EXIT_VOID();
        return nullptr;
    }
    void *result = nullptr;
    const uint32_t rc = StoMA_HeapDumpBlockNow() != nullptr
                            ? StoMA_HeapDebugRealloc(handle->Heap, address, *newSize, &result)
                            : StoMA_HeapRealloc(handle->Heap, address, *newSize, &result);
    // A resize to 0 also lands here: the heap frees the old block but answers STOMA_HEAP_ZEROSIZE,
    // so null comes back and the event says Failed. Null therefore does not prove that the old
    // block is still there.
    if (rc != 0) {
        STOMA_ERROR(SUPER_CONSOLE, 0x0F005015u, 70, 0, 11, rc, "Failure from StoMA_HeapRealloc");
        result = nullptr;
    }
    ReallocEvent event = {RegionWord(address),         oldSize, RegionWord(handle),
                          uint16_t(result == nullptr), 0,       *newSize,
                          RegionWord(result)};
    INFTR_EVENT(KOVA_COMP_STOMA, 5, sizeof event, &event);
    INFTR_EXIT_VOID();
    return result;
}
