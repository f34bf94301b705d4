// The free-block tree of a pool heap. Blocks are placed and taken out with two primitives: splitting a
// subtree by address and joining two subtrees, both of which keep the order by address and the order by size,
// so a block goes in at the highest link whose block is not larger than it and comes out by joining its two
// children in its place.
#include "sto/ma/src/stoma_tree.h"

namespace {

StoMA_FreeNode *node(uint32_t address) {
    return reinterpret_cast<StoMA_FreeNode *>(static_cast<uintptr_t>(address));
}
StoMA_FreeNode *node(const StoMA_TreeLink &link) {
    return node(link.Address.word());
}
uint32_t start(const StoMA_TreeLink &link) {
    return link.Address.word();
}
uint32_t end(const StoMA_TreeLink &link) {
    return link.Address.word() + link.Size;
}
bool present(const StoMA_TreeLink &link) {
    return static_cast<bool>(link.Address);
}

// Splits subtree t, none of whose blocks starts at address, into the blocks below address and those above.
void split(StoMA_TreeLink t, uint32_t address, StoMA_TreeLink *below, StoMA_TreeLink *above) {
    while (present(t)) {
        StoMA_FreeNode *n = node(t);
        if (start(t) < address) {
            *below = t;
            below = &n->Right;
            t = n->Right;
        } else {
            *above = t;
            above = &n->Left;
            t = n->Left;
        }
    }
    *below = StoMA_TreeLink{};
    *above = StoMA_TreeLink{};
}

// Places the free block [address, address + size), which is in no subtree, at the highest link whose block is
// not larger; the subtree there becomes its children.
void insert(StoMA_HeapHeader *heap, uint32_t address, uint32_t size) {
    StoMA_TreeLink *link = &heap->Root;
    while (present(*link) && link->Size > size)
        link = address < start(*link) ? &node(*link)->Left : &node(*link)->Right;
    StoMA_TreeLink below, above;
    split(*link, address, &below, &above);
    StoMA_FreeNode *n = node(address);
    n->Left = below;
    n->Right = above;
    link->Address = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
    link->Size = size;
}

// The link that refers to the block starting at address, and the size of the node holding it (above every
// size for the root); null when no free block starts there.
StoMA_TreeLink *linkTo(StoMA_HeapHeader *heap, uint32_t address, uint64_t *parentSize) {
    StoMA_TreeLink *link = &heap->Root;
    *parentSize = UINT64_MAX;
    while (present(*link) && start(*link) != address) {
        *parentSize = link->Size;
        link = address < start(*link) ? &node(*link)->Left : &node(*link)->Right;
    }
    return present(*link) ? link : nullptr;
}

// Takes the block that starts at address out of the tree, its children joined in its place.
void remove(StoMA_HeapHeader *heap, uint32_t address) {
    uint64_t parentSize = 0;
    StoMA_TreeLink *link = linkTo(heap, address, &parentSize);
    if (link == nullptr) return;
    StoMA_FreeNode *n = node(*link);
    *link = StoMA_JoinTrees(n->Left, n->Right);
}

} // namespace

StoMA_TreeLink StoMA_JoinTrees(StoMA_TreeLink lower, StoMA_TreeLink upper) {
    StoMA_TreeLink joined{};
    StoMA_TreeLink *out = &joined;
    // The larger root goes on top (the lower one on a tie); the rest of its side joins with the other side.
    while (present(lower) && present(upper)) {
        if (lower.Size >= upper.Size) {
            StoMA_FreeNode *n = node(lower);
            *out = lower;
            out = &n->Right;
            lower = n->Right;
        } else {
            StoMA_FreeNode *n = node(upper);
            *out = upper;
            out = &n->Left;
            upper = n->Left;
        }
    }
    *out = present(lower) ? lower : upper;
    return joined;
}

StoMA_Neighbours StoMA_TreeNeighbours(const StoMA_HeapHeader *heap, uint32_t address) {
    StoMA_Neighbours around{};
    StoMA_TreeLink t = heap->Root;
    while (present(t)) {
        if (start(t) < address) {
            around.Below = t;
            t = node(t)->Right;
        } else {
            around.Above = t;
            t = node(t)->Left;
        }
    }
    return around;
}

bool StoMA_TreeOverlaps(const StoMA_Neighbours &around, uint32_t first, uint32_t size) {
    return (present(around.Below) && end(around.Below) > first) ||
           (present(around.Above) && start(around.Above) < first + size);
}

uint32_t StoMA_TreeMergedSize(const StoMA_Neighbours &around, uint32_t first, uint32_t size) {
    uint32_t merged = size;
    if (present(around.Below) && end(around.Below) == first) merged += around.Below.Size;
    if (present(around.Above) && start(around.Above) == first + size) merged += around.Above.Size;
    return merged;
}

StoMA_TreeLink StoMA_TreeRelease(StoMA_HeapHeader *heap, const StoMA_Neighbours &around, uint32_t first,
                                 uint32_t size) {
    const uint32_t last = first + size;
    const bool touchesBelow = present(around.Below) && end(around.Below) == first;
    const bool touchesAbove = present(around.Above) && start(around.Above) == last;
    // Merged with one neighbour and still no larger than that neighbour's parent: the merged block takes the
    // neighbour's place (its children are smaller still, and no free block lies between them and it).
    if (touchesBelow != touchesAbove) {
        const StoMA_TreeLink &touched = touchesBelow ? around.Below : around.Above;
        const uint64_t merged = uint64_t(size) + touched.Size;
        uint64_t parentSize = 0;
        StoMA_TreeLink *link = linkTo(heap, start(touched), &parentSize);
        if (link != nullptr && merged <= parentSize) {
            if (touchesAbove) {
                const StoMA_FreeNode children = *node(touched);
                *node(first) = children;
                link->Address = reinterpret_cast<void *>(static_cast<uintptr_t>(first));
            }
            link->Size = static_cast<uint32_t>(merged);
            return *link;
        }
    }
    if (touchesBelow) {
        remove(heap, start(around.Below));
        first = start(around.Below);
        size += around.Below.Size;
    }
    if (touchesAbove) {
        remove(heap, start(around.Above));
        size += around.Above.Size;
    }
    insert(heap, first, size);
    StoMA_TreeLink merged;
    merged.Address = reinterpret_cast<void *>(static_cast<uintptr_t>(first));
    merged.Size = size;
    return merged;
}

uint32_t StoMA_TreeTake(StoMA_HeapHeader *heap, uint32_t need) {
    // The left child is the largest block below the node: while it holds need, the lowest fit lies there.
    StoMA_TreeLink *link = &heap->Root;
    while (node(*link)->Left.Size >= need)
        link = &node(*link)->Left;
    const StoMA_TreeLink taken = *link;
    StoMA_FreeNode *n = node(taken);
    const uint32_t rest = taken.Size - need;
    // A rest at least as large as both children stays in the node's place, with its children.
    if (rest != 0 && rest >= n->Left.Size && rest >= n->Right.Size) {
        const StoMA_FreeNode children = *n;
        *node(start(taken) + need) = children;
        link->Address = reinterpret_cast<void *>(static_cast<uintptr_t>(start(taken) + need));
        link->Size = rest;
        return start(taken);
    }
    *link = StoMA_JoinTrees(n->Left, n->Right);
    if (rest != 0) insert(heap, start(taken) + need, rest);
    return start(taken);
}
