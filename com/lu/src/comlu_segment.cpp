// Segments of fixed-size blocks in the region pool. Every segment ever taken stays on the anchor's free or
// in-use list; a freed one is reused, first fit, by a later request of at most its size.
#include "com/lu/src/comlu_tmn_int.h"
#include "sto/re/store.h"

#include <cstdio>
#include <cstring>

namespace {

// A segment is laid out as its header, then an array of descriptors, then the blocks, each
// descriptor pointing at one block. Blocks carry no bookkeeping of their own, so a block's state
// is told only by which of the segment's two lists, Free or InUse, its descriptor is on.
constexpr uint32_t HEADER = sizeof(ComLU_SegmentHeader);
constexpr uint32_t DESC = sizeof(ComLU_BlockDesc);
constexpr char FREE_NAME[] = "FREE________";

uint8_t *bytes(ComLU_SegmentHeader *segment) {
    return reinterpret_cast<uint8_t *>(segment);
}

// Carves segment afresh for blocks of blockSize: every descriptor free, in address order.
void carve(ComLU_SegmentHeader *segment, uint32_t blockSize) {
    const uint32_t r = ComLU_RoundBlockSize(blockSize);
    // Each block costs its rounded size plus one descriptor. With 1000 bytes after the header,
    // blocks of 20 and descriptors of 16, say, 1000 / 36 gives 27 blocks and 28 bytes stay unused.
    const uint32_t count = (segment->Size - HEADER) / (r + DESC);
    std::memcpy(segment->Name, FREE_NAME, sizeof segment->Name);
    // A reused segment still carries the link of the chain it was freed from.
    segment->ChainNext = nullptr;
    // The size is kept unrounded; ComLU_faatm_alloc_block passes it on when the chain grows, and
    // rounding it again gives the same layout.
    segment->BlockSize = blockSize;
    segment->InUse = nullptr;
    auto *descs = reinterpret_cast<ComLU_BlockDesc *>(bytes(segment) + HEADER);
    uint8_t *blocks = bytes(segment) + HEADER + count * DESC;
    for (uint32_t i = 0; i < count; ++i) {
        descs[i].Block = blocks + i * r;
        descs[i].Next = i + 1 < count ? &descs[i + 1] : nullptr;
    }
    segment->Free = count > 0 ? descs : nullptr;
}

// Moves the first free descriptor to the head of the in-use list. The caller has checked that Free
// is not null and holds the lock that guards the chain.
void takeFirstFree(ComLU_SegmentHeader *segment, void **block) {
    ComLU_BlockDesc *d = segment->Free;
    segment->Free = d->Next.get();
    d->Next = segment->InUse.get();
    segment->InUse = d;
    *block = d->Block;
}

} // namespace

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16. The addition wraps for the top
// three values, so ComLU_faatm_alloc_segment bounds the size before it calls this.
uint32_t ComLU_RoundBlockSize(uint32_t blockSize) {
    return (blockSize + 3) & ~3u;
}

// Tests the address range only. An address inside the header or in the middle of a block passes
// too, so ComLU_faatm_free_block still looks for the exact block.
int32_t InSegment(const ComLU_SegmentHeader *segment, const void *block) {
    const auto *start = reinterpret_cast<const uint8_t *>(segment);
    const auto *p = static_cast<const uint8_t *>(block);
    return p > start && p < start + segment->Size ? 1 : 0;
}

// Callers such as ComLU_FaaTmnAllocSegment already hold the anchor lock here, so this relies on
// the lock being recursive.
void RegisterSegment(ComLU_Tmab *anchor, ComLU_SegmentHeader *segment) {
    ComLU_LockHold hold(&anchor->Lock);
    segment->ListNext = anchor->InUseList.get();
    anchor->InUseList = segment;
}

// On a hit *segmentSize is raised to the segment's real size, so that the caller, which stores it
// back, doesn't shrink a larger segment. On a miss it is left alone and becomes the size to
// allocate.
ComLU_SegmentHeader *FindFreeSegment(ComLU_Tmab *anchor, uint32_t *segmentSize) {
    ComLU_LockHold hold(&anchor->Lock);
    // at points to the link that leads to the segment, so the head and a middle element are
    // unlinked in the same way.
    for (RegionPtr<ComLU_SegmentHeader> *at = &anchor->FreeList; *at; at = &at->get()->ListNext) {
        ComLU_SegmentHeader *s = *at;
        if (s->Size < *segmentSize) continue;
        *at = s->ListNext.get();
        s->ListNext = anchor->InUseList.get();
        anchor->InUseList = s;
        *segmentSize = s->Size;
        return s;
    }
    return nullptr;
}

ComLU_SegmentHeader *ComLU_faatm_alloc_segment(ComLU_Tmab *anchor, uint32_t blockSize) {
    // A size near 4 GiB would wrap in the rounding and in the segment size.
    if (blockSize > FAATMN_MAX_BLOCK_SIZE) return nullptr;
    const uint32_t r = ComLU_RoundBlockSize(blockSize);
    // The standard size is taken if at least one block fits in it; a larger block gets a segment
    // of just one block.
    uint32_t size = (COMLU_SEGMENT_SIZE - HEADER) / (r + DESC) >= 1 ? COMLU_SEGMENT_SIZE : HEADER + DESC + r;
    ComLU_SegmentHeader *segment = FindFreeSegment(anchor, &size);
    if (segment == nullptr) {
        void *p = nullptr;
        if (StoRE_RegionAllocate(size, nullptr, COMLU_COMPONENT, &p) != QMV_OK) return nullptr;
        segment = static_cast<ComLU_SegmentHeader *>(p);
        RegisterSegment(anchor, segment);
    }
    // A fresh segment has no size until here, and carve divides by it.
    segment->Size = size;
    carve(segment, blockSize);
    return segment;
}

// The search proves that the segment is in use, so freeing it twice gives FAATMN_SEGMENT_NOT_FOUND
// instead of damaging the lists.
uint32_t ComLU_faatm_free_segment(ComLU_Tmab *anchor, ComLU_SegmentHeader *segment) {
    ComLU_LockHold hold(&anchor->Lock);
    for (RegionPtr<ComLU_SegmentHeader> *at = &anchor->InUseList; *at; at = &at->get()->ListNext) {
        if (at->get() != segment) continue;
        *at = segment->ListNext.get();
        segment->ListNext = anchor->FreeList.get();
        anchor->FreeList = segment;
        std::memcpy(segment->Name, FREE_NAME, sizeof segment->Name);
        return FAATMN_OK;
    }
    return FAATMN_SEGMENT_NOT_FOUND;
}

// Takes no lock for the chain itself: callers hold the anchor's lock, as queueWaiter does, or the
// table's, as ComLU_FaaTmnPutRecord does.
void *ComLU_faatm_alloc_block(ComLU_Tmab *anchor, ComLU_SegmentHeader *chain) {
    if (chain == nullptr) return nullptr;
    ComLU_SegmentHeader *s = chain;
    while (!s->Free && s->ChainNext)
        s = s->ChainNext;
    void *block = nullptr;
    // The walk stopped at a segment with a free block or, failing that, at the last one, which is
    // where a new segment must be linked.
    if (!s->Free) {
        ComLU_SegmentHeader *added = ComLU_faatm_alloc_segment(anchor, s->BlockSize);
        if (added == nullptr || !added->Free) return nullptr;
        // Carving left the free name in the new segment; it takes the name of its chain.
        std::memcpy(added->Name, s->Name, sizeof added->Name);
        s->ChainNext = added;
        s = added;
    }
    takeFirstFree(s, &block);
    return block;
}

uint32_t ComLU_faatm_free_block(ComLU_Tmab *, ComLU_SegmentHeader *chain, void *block) {
    ComLU_SegmentHeader *s = chain;
    while (s != nullptr && InSegment(s, block) == 0)
        s = s->ChainNext;
    if (s == nullptr) return FAATMN_BLOCK_NOT_FOUND;
    // Only a block in use is found, so a second free of the same block ends in
    // FAATMN_BLOCK_NOT_FOUND. A freed descriptor goes to the head of the free list and is the next
    // one handed out.
    for (RegionPtr<ComLU_BlockDesc> *at = &s->InUse; *at; at = &at->get()->Next) {
        ComLU_BlockDesc *d = *at;
        if (d->Block.get() != block) continue;
        *at = d->Next.get();
        d->Next = s->Free.get();
        s->Free = d;
        return FAATMN_OK;
    }
    return FAATMN_BLOCK_NOT_FOUND;
}

// A negative tableId leaves the number out. Otherwise the last four digits follow the prefix, so
// table 12345 gets 2345 and table 7 gets 0007.
void ComLU_NameSegment(ComLU_SegmentHeader *segment, const char *prefix, int32_t tableId) {
    char name[16];
    if (tableId < 0)
        std::snprintf(name, sizeof name, "%.12s", prefix);
    else
        std::snprintf(name, sizeof name, "%.8s%04d", prefix, int(tableId % 10000));
    std::memcpy(segment->Name, name, sizeof segment->Name);
}

// ---- public operations, on the calling process's anchor ----

KOVA_EXPORT ComLU_SegmentHeader *ComLU_FaaTmnAllocSegment(uint32_t blockSize) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return nullptr;
    ComLU_LockHold hold(&anchor->Lock);
    return ComLU_faatm_alloc_segment(anchor, blockSize);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnFreeSegment(ComLU_SegmentHeader *chain) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    ComLU_LockHold hold(&anchor->Lock);
    for (ComLU_SegmentHeader *s = chain; s != nullptr;) {
        // The link is read while the segment still belongs to the chain. If one segment isn't
        // found the loop stops, and those before it stay freed.
        ComLU_SegmentHeader *next = s->ChainNext;
        if (const uint32_t rc = ComLU_faatm_free_segment(anchor, s); rc != FAATMN_OK) return rc;
        s = next;
    }
    return FAATMN_OK;
}

KOVA_EXPORT void *ComLU_FaaTmnAllocBlock(ComLU_SegmentHeader *chain) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return nullptr;
    ComLU_LockHold hold(&anchor->Lock);
    return ComLU_faatm_alloc_block(anchor, chain);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnFreeBlock(ComLU_SegmentHeader *chain, void *block) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    ComLU_LockHold hold(&anchor->Lock);
    return ComLU_faatm_free_block(anchor, chain, block);
}

KOVA_EXPORT uint32_t ComLU_FaaTmnStorageInUse(uint32_t *bytes, uint32_t *blocks) {
    ComLU_Tmab *anchor = ComLU_ProcessAnchor();
    if (anchor == nullptr) return FAATMN_NOT_INITIALISED;
    ComLU_LockHold hold(&anchor->Lock);
    *bytes = *blocks = 0;
    // Bytes are those of whole segments, headers and free blocks included, while blocks counts
    // only the ones handed out. Segments on the free list add to neither.
    for (ComLU_SegmentHeader *s = anchor->InUseList.get(); s != nullptr; s = s->ListNext.get()) {
        *bytes += s->Size;
        for (ComLU_BlockDesc *d = s->InUse.get(); d != nullptr; d = d->Next.get())
            ++*blocks;
    }
    return FAATMN_OK;
}
