// The pool heap: lowest-address first fit, merging on free, resizing in place or into lower space, and
// refusals that change nothing. Every step is checked against a model of the free ranges and against the
// tree's own invariants (address order, size order, no touching free blocks, full coverage).
#include "sto/ma/src/stoma_heap.h"

#include "test/support/kovatest.h"

#include <cstring>
#include <map>
#include <random>
#include <sys/mman.h>
#include <vector>

namespace {

constexpr uint32_t POOL_BYTES = 1u << 16;

using Ranges = std::map<uint32_t, uint32_t>; // free block start -> size

// The cast drops the upper half of a 64-bit pointer. Nothing is lost here, because the pool is
// mapped with MAP_32BIT and its addresses fit the 32-bit words that the heap's links and the model
// use.
uint32_t word(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Each test gets a fresh pool, and init() may format it again at any time within a test. The
// helpers divide the work: alloc() and release() expect success, while freeBlocks() turns the
// heap's tree into a map that can be compared with a model or with an earlier snapshot.
class HeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pool_ =
            mmap(nullptr, POOL_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        ASSERT_NE(pool_, MAP_FAILED);
        init(POOL_BYTES, 0);
    }
    void TearDown() override { munmap(pool_, POOL_BYTES); }

    // Formats the pool anew in place, so pointers from an earlier round no longer name live
    // blocks. space_ has to be read here, before the first allocation: only then is the whole
    // usable space one free block at the root.
    void init(uint32_t size, uint32_t reserved) {
        RegionPtr<StoMA_HeapHeader> h;
        StoMA_HeapInit(size, pool_, reserved, STOMA_TYPE_TASK_PRIVATE, &h);
        heap_ = h;
        ASSERT_NE(heap_, nullptr);
        space_ = heap_->Root.Size;
    }
    void *alloc(uint32_t n) {
        void *p = nullptr;
        EXPECT_EQ(StoMA_HeapMalloc(heap_, n, &p), 0u) << n;
        return p;
    }
    void release(void *p) { EXPECT_EQ(StoMA_HeapFree(heap_, p), 0u); }

    // The free blocks in address order; checks the tree's invariants on the way.
    Ranges freeBlocks() {
        Ranges out;
        // LowerBound is the address just before the first block, hence the + 1; UpperBound is the
        // first address past the last block. The root has no parent, so the largest 32-bit value
        // lets it have any size.
        walk(heap_->Root, heap_->LowerBound + 1, heap_->UpperBound, 0xFFFFFFFFu, out);
        uint32_t freeBytes = 0, lastEnd = 0;
        for (auto [start, size] : out) {
            // The comparison is strict because two free blocks with lastEnd == start should have
            // been merged into one when the later of them was freed.
            EXPECT_LT(lastEnd, start) << "free blocks touch at " << start;
            lastEnd = start + size;
            freeBytes += size;
        }
        // BytesInUse counts whole blocks, header and rounding included: a request for 100 bytes
        // adds 112. Only so does the sum come out at space_ exactly.
        EXPECT_EQ(freeBytes + heap_->BytesInUse, space_) << "free and allocated blocks cover the heap";
        return out;
    }
    // In-order descent: the left subtree must lie below this block, the right one behind its end,
    // and neither may hold a block larger than its parent. A link carries the size of the block it
    // points to. The ASSERTs return from this call before the node is read, so a link outside its
    // range is reported and not followed.
    void walk(const StoMA_TreeLink &link, uint32_t low, uint32_t high, uint32_t parentSize, Ranges &out) {
        const uint32_t start = link.Address.word();
        if (start == 0) {
            EXPECT_EQ(link.Size, 0u);
            return;
        }
        ASSERT_TRUE(start >= low && start + link.Size <= high) << "address order at " << start;
        ASSERT_LE(link.Size, parentSize) << "size order at " << start;
        ASSERT_TRUE(start % 16 == 0 && link.Size % 16 == 0 && link.Size >= 16) << start;
        const auto *node = reinterpret_cast<const StoMA_FreeNode *>(link.Address.get());
        walk(node->Left, low, start, link.Size, out);
        out.emplace(start, link.Size);
        walk(node->Right, start + link.Size, high, link.Size, out);
    }

    // Random allocations, frees and resizes, each checked against the model of free ranges.
    void randomUse(uint32_t seed);

    void *pool_ = nullptr;
    StoMA_HeapHeader *heap_ = nullptr;
    uint32_t space_ = 0;
};

// The model's rules: the lowest free range that holds the block, and merging on return.
uint32_t modelTake(Ranges &free, uint32_t need) {
    for (auto it = free.begin(); it != free.end(); ++it) {
        if (it->second < need) continue;
        // A copy, not a reference: the values are still needed after the erase has destroyed the
        // map's entry.
        const auto [start, size] = *it;
        free.erase(it);
        if (size > need) free.emplace(start + need, size - need);
        return start;
    }
    return 0;
}
// Joins the upper neighbour first, so that size already includes it when the lower neighbour is
// extended. Giving back 48 at 1048 between free ranges of 48 at 1000 and 1096 leaves one range of
// 144 at 1000.
void modelGive(Ranges &free, uint32_t start, uint32_t size) {
    auto next = free.lower_bound(start);
    if (next != free.end() && next->first == start + size) {
        size += next->second;
        next = free.erase(next);
    }
    if (next != free.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += size;
            return;
        }
    }
    free.emplace(start, size);
}

} // namespace

TEST_F(HeapTest, SetUpLeavesOneFreeBlockBehindTheHeadAndHeader) {
    // The task-shared pool's shape: a head of 4,380 bytes, and 16 bytes over the space asked for.
    init(4380 + 16 + 4096, 4380);
    // The head of 4380 is rounded up to 4384 and the heap header takes 64. Of the 8492 bytes that
    // leaves 4044, and the free block is the 4032 of them that make whole units of 16.
    EXPECT_EQ(heap_->Root.Size, 4096u - 64);
    EXPECT_EQ(heap_->Root.Address.word(), word(pool_) + 4384 + 64);
    EXPECT_EQ(heap_->LowerBound, heap_->Root.Address.word() - 1);
    EXPECT_EQ(heap_->UpperBound, heap_->Root.Address.word() + heap_->Root.Size);
    EXPECT_EQ(heap_->Kind, STOMA_TYPE_TASK_PRIVATE);
    EXPECT_EQ(heap_->BytesInUse, 0u);
    // A pool that holds no block after its header gets an empty heap; one without room for a header none.
    init(96, 0);
    EXPECT_EQ(heap_->Root.Size, 16u);
    RegionPtr<StoMA_HeapHeader> h;
    // Called directly, since init() asserts that a heap results, and the size of 40 below must
    // yield a null one.
    StoMA_HeapInit(90, pool_, 0, STOMA_TYPE_TASK_PRIVATE, &h);
    EXPECT_EQ(h->Root.Address.word(), 0u);
    StoMA_HeapInit(40, pool_, 0, STOMA_TYPE_TASK_PRIVATE, &h);
    EXPECT_EQ(h.get(), nullptr);
    // A non-null start value shows that the refused call itself sets the result to null. Other
    // tests here preset their result pointers to 1 for the same reason.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoMA_HeapMalloc(nullptr, 8, &p), STOMA_HEAP_NOROOM);
    EXPECT_EQ(p, nullptr);
}

TEST_F(HeapTest, BlocksAreRoundedAndAligned) {
    // A block is the request plus its 8-byte header, rounded up to 16. So 8 still fits in 16, 9
    // needs 17 and gets 32, 24 fills 32 exactly, and 25 needs 33 and gets 48.
    struct Case {
        uint32_t n, blockSize;
    } cases[] = {{1, 16}, {8, 16}, {9, 32}, {24, 32}, {25, 48}};
    for (const Case &c : cases) {
        const uint32_t before = heap_->BytesInUse;
        void *p = alloc(c.n);
        EXPECT_EQ(word(p) % 16, 8u) << c.n;
        EXPECT_EQ(heap_->BytesInUse - before, c.blockSize) << c.n;
    }
    EXPECT_EQ(heap_->BlockCount, 5u);
    freeBlocks();
}

TEST_F(HeapTest, TheWholeHeapGoesToOneBlockAndThenNothingFits) {
    // With its 8-byte header this request is exactly space_, so no remainder is left and the root
    // link becomes empty.
    void *p = alloc(space_ - 8);
    EXPECT_EQ(heap_->Root.Size, 0u);
    void *q = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoMA_HeapMalloc(heap_, 1, &q), STOMA_HEAP_NOROOM);
    EXPECT_EQ(q, nullptr);
    release(p);
    EXPECT_EQ(heap_->Root.Size, space_);
    EXPECT_EQ(heap_->BlockCount, 0u);
}

TEST_F(HeapTest, RefusedRequestsChangeNothing) {
    void *p = alloc(100);
    const Ranges before = freeBlocks();
    const uint32_t used = heap_->BytesInUse;
    void *q = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoMA_HeapMalloc(heap_, 0, &q), STOMA_HEAP_ZEROSIZE);
    EXPECT_EQ(q, nullptr);
    // Adding the header and rounding up to 16 would pass 2^32, which is answered differently from
    // a request that is merely too large. The next one, space_, needs space_ + 16 with its header
    // and finds no room.
    EXPECT_EQ(StoMA_HeapMalloc(heap_, 0xFFFFFFF0u, &q), STOMA_HEAP_OVERFLOW);
    EXPECT_EQ(StoMA_HeapMalloc(heap_, space_, &q), STOMA_HEAP_NOROOM);
    char *c = static_cast<char *>(p);
    // The block of 100 bytes occupies 112, from c - 8 up to c + 104. A block starting right behind
    // it would have the caller's address c + 112, which is aligned correctly and inside the
    // bounds, so only the comparison with the free blocks can refuse it.
    struct Case {
        void *address;
        uint32_t rc;
    } frees[] = {
        {nullptr, STOMA_HEAP_NULLADDR},
        {static_cast<char *>(pool_) + 8, STOMA_HEAP_BELOW},
        {reinterpret_cast<void *>(uintptr_t(heap_->UpperBound) + 8), STOMA_HEAP_ABOVE},
        {c + 4, STOMA_HEAP_MISALIGNED},
        {c + 112, STOMA_HEAP_OVERLAP}, // the start of the free space behind the block
    };
    for (const Case &f : frees)
        EXPECT_EQ(StoMA_HeapFree(heap_, f.address), f.rc) << f.address;
    StoMA_BlockHeader *h = reinterpret_cast<StoMA_BlockHeader *>(c - 8);
    h->RequestedSize = 0xFFFFFFF0u; // its end wraps
    EXPECT_EQ(StoMA_HeapFree(heap_, p), STOMA_HEAP_WRAPS);
    h->RequestedSize = space_; // its end lies beyond the heap
    EXPECT_EQ(StoMA_HeapFree(heap_, p), STOMA_HEAP_BEYOND);
    EXPECT_EQ(StoMA_HeapRealloc(heap_, p, 10, &q), STOMA_HEAP_BEYOND);
    // The true size must be back before the comparison: the header is what tells the heap how long
    // the block is.
    h->RequestedSize = 100;
    EXPECT_EQ(freeBlocks(), before);
    EXPECT_EQ(heap_->BytesInUse, used);
    EXPECT_EQ(heap_->BlockCount, 1u);
}

TEST_F(HeapTest, TheLowestBlockThatFitsServesARequest) {
    // Free blocks of 64 bytes low down and 256 bytes higher up, held apart by allocated blocks.
    void *small = alloc(56);
    alloc(8);
    void *large = alloc(248);
    alloc(8);
    release(large);
    release(small);
    // 40 bytes need a block of 48, which the lower free block of 64 can hold; 16 bytes are left
    // over, the smallest size a free block may have.
    void *p = alloc(40);
    EXPECT_EQ(p, small);
    const Ranges free = freeBlocks();
    EXPECT_EQ(free.count(word(small) - 8 + 48), 1u);
    EXPECT_EQ(free.at(word(small) - 8 + 48), 16u) << "the rest of the 64-byte block stays free behind it";
}

TEST_F(HeapTest, FreedNeighboursMergeInAnyOrder) {
    void *a = alloc(40), *b = alloc(40), *c = alloc(40);
    alloc(40); // keeps the three apart from the free space behind them
    release(a);
    release(c);
    // The three are a, c and the large space at the end. Freeing b then closes the gap on both
    // sides at once, which makes 3 * 48 = 144 bytes.
    EXPECT_EQ(freeBlocks().size(), 3u);
    release(b);
    const Ranges free = freeBlocks();
    ASSERT_EQ(free.size(), 2u);
    EXPECT_EQ(free.begin()->first, word(a) - 8);
    EXPECT_EQ(free.begin()->second, 3 * 48u);
}

TEST_F(HeapTest, ASecondFreeOfTheSameBlockIsRefused) {
    // After the first free, the block's start is either the start of a free block or, when merged,
    // 48 bytes inside one of 96. Both must be recognised, so comparing starts alone would not be
    // enough.
    struct Case {
        const char *layout;
        bool lowerFree;
    } cases[] = {{"alone", false}, {"merged into the free block below", true}};
    for (const Case &c : cases) {
        init(POOL_BYTES, 0);
        void *below = alloc(40);
        void *p = alloc(40);
        alloc(40);
        if (c.lowerFree) release(below);
        release(p);
        const Ranges before = freeBlocks();
        const uint32_t used = heap_->BytesInUse, count = heap_->BlockCount;
        EXPECT_EQ(StoMA_HeapFree(heap_, p), STOMA_HEAP_OVERLAP) << c.layout;
        void *q = nullptr;
        EXPECT_EQ(StoMA_HeapRealloc(heap_, p, 20, &q), STOMA_HEAP_OVERLAP) << c.layout;
        EXPECT_EQ(freeBlocks(), before) << c.layout;
        EXPECT_EQ(heap_->BytesInUse, used);
        EXPECT_EQ(heap_->BlockCount, count);
    }
}

TEST_F(HeapTest, ResizingKeepsTheContent) {
    // Shrinking keeps the address and gives the tail back to the free space behind.
    char *p = static_cast<char *>(alloc(200));
    std::memset(p, 'a', 200);
    const uint32_t used = heap_->BytesInUse;
    void *q = nullptr;
    ASSERT_EQ(StoMA_HeapRealloc(heap_, p, 40, &q), 0u);
    EXPECT_EQ(q, p);
    // 200 bytes took a block of 208 and 40 take one of 48, so 160 bytes return to the free space.
    EXPECT_EQ(used - heap_->BytesInUse, 208u - 48u);
    EXPECT_EQ(freeBlocks().count(word(p) - 8 + 48), 1u);
    const StoMA_BlockHeader *h = reinterpret_cast<const StoMA_BlockHeader *>(p - 8);
    // A resize in place records the size requested before it as well as the new one.
    EXPECT_EQ(h->PreviousSize, 200u);
    EXPECT_EQ(h->RequestedSize, 40u);

    // Growing moves the content down into a lower free block that holds it.
    init(POOL_BYTES, 0);
    void *low = alloc(1000);
    alloc(8);
    char *block = static_cast<char *>(alloc(100));
    alloc(8);
    for (int i = 0; i < 100; ++i)
        block[i] = char(i);
    release(low);
    // 500 bytes need 512, and the freed block of 1008 is the lowest that holds them. The small
    // blocks keep it from merging with its surroundings, so the content really has to move between
    // separate blocks.
    ASSERT_EQ(StoMA_HeapRealloc(heap_, block, 500, &q), 0u);
    EXPECT_EQ(q, low);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(static_cast<char *>(q)[i], char(i)) << i;
    EXPECT_EQ(heap_->BlockCount, 3u);
    freeBlocks();

    // A resize that finds no room keeps the block and its content.
    void *big = nullptr;
    // With its header this request exceeds the whole heap, so it fails even if the old block's own
    // space is counted as free.
    EXPECT_EQ(StoMA_HeapRealloc(heap_, q, space_, &big), STOMA_HEAP_NOROOM);
    EXPECT_EQ(big, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(static_cast<char *>(q)[i], char(i)) << i;
    freeBlocks();

    // A null address allocates; a size of 0 frees and answers that nothing was allocated.
    void *fresh = nullptr;
    EXPECT_EQ(StoMA_HeapRealloc(heap_, nullptr, 30, &fresh), 0u);
    EXPECT_NE(fresh, nullptr);
    const uint32_t count = heap_->BlockCount;
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoMA_HeapRealloc(heap_, fresh, 0, &none), STOMA_HEAP_ZEROSIZE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(heap_->BlockCount, count - 1);
    freeBlocks();
}

TEST_F(HeapTest, GrowingIntoTheFreeBlockBelowKeepsEveryByte) {
    // The old block is merged with the free block below it; the new block starts there and ends inside the
    // old content, where the links of the rest are written.
    for (uint32_t lowSize : {24u, 40u, 56u, 200u}) {
        // For lowSize 24 the free block is 32 and the old one 320. The new block takes the first
        // 320 of the merged 352, and the remaining 32 start at byte 280 of the old content. Bytes
        // 280 to 299 must therefore be moved before the rest is linked in as free.
        init(POOL_BYTES, 0);
        void *low = alloc(lowSize);
        uint8_t *p = static_cast<uint8_t *>(alloc(300));
        alloc(8);
        // The factor 7 is odd, so the pattern repeats only after 256 bytes, and content moved by a
        // wrong distance shows up.
        for (int i = 0; i < 300; ++i)
            p[i] = uint8_t(i * 7 + 1);
        release(low);
        void *q = nullptr;
        // The size is unchanged, yet the block moves: only a smaller request stays in place, any
        // other goes to the lowest space that fits.
        ASSERT_EQ(StoMA_HeapRealloc(heap_, p, 300, &q), 0u);
        EXPECT_EQ(q, low);
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ(static_cast<uint8_t *>(q)[i], uint8_t(i * 7 + 1)) << lowSize << " " << i;
        freeBlocks();
    }
}

TEST_F(HeapTest, RandomUseMatchesTheFirstFitModel) {
    // Fixed seeds make a failing step repeatable; the messages name the seed and the step.
    for (uint32_t seed : {4711u, 1u, 2u, 3u, 99u, 2024u}) {
        init(POOL_BYTES, 0);
        randomUse(seed);
    }
}

// Four in ten steps allocate, three free and three resize, so the heap tends to fill up and
// refusals occur too. Each operation is first played on the model, then on the heap, and results,
// addresses and free ranges must agree.
void HeapTest::randomUse(uint32_t seed) {
    // Byte i of a block holds seed + i, so a stray write or a wrong move can be noticed later.
    struct Live {
        uint8_t *p;
        uint32_t n;
        uint8_t seed;
    };
    std::vector<Live> live;
    Ranges model = freeBlocks();
    std::mt19937 rng(seed);
    auto fill = [](const Live &l) {
        for (uint32_t i = 0; i < l.n; ++i)
            l.p[i] = uint8_t(l.seed + i);
    };
    auto intact = [](const Live &l, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (l.p[i] != uint8_t(l.seed + i)) return false;
        return true;
    };
    for (int step = 0; step < 4000; ++step) {
        const uint32_t op = rng() % 10;
        const uint32_t n = rng() % 8 == 0 ? 1 + rng() % 6000 : 1 + rng() % 300;
        const uint32_t need = StoMA_HeapBlockSize(n);
        if (op < 4 || live.empty()) {
            // Works on a copy, so that a refused request leaves the model as it was.
            Ranges expect = model;
            const uint32_t at = modelTake(expect, need);
            void *p = nullptr;
            const uint32_t rc = StoMA_HeapMalloc(heap_, n, &p);
            ASSERT_EQ(rc, at ? 0u : STOMA_HEAP_NOROOM) << seed << " step " << step;
            if (at) {
                ASSERT_EQ(word(p), at + 8) << seed << " step " << step;
                live.push_back({static_cast<uint8_t *>(p), n, uint8_t(rng())});
                fill(live.back());
                model = expect;
            }
        } else if (op < 7) {
            const size_t i = rng() % live.size();
            // Checked before the free, because the heap may store its tree links in the freed
            // space.
            ASSERT_TRUE(intact(live[i], live[i].n)) << seed << " step " << step;
            modelGive(model, word(live[i].p) - 8, StoMA_HeapBlockSize(live[i].n));
            ASSERT_EQ(StoMA_HeapFree(heap_, live[i].p), 0u) << seed << " step " << step;
            live.erase(live.begin() + i);
        } else {
            Live &l = live[rng() % live.size()];
            const uint32_t block = word(l.p) - 8, oldSize = StoMA_HeapBlockSize(l.n);
            Ranges expect = model;
            uint32_t at = block;
            if (n < l.n) {
                // A smaller request can still need the same block: 200 and 195 bytes both take
                // 208. Without the test the model would gain an empty range.
                if (need < oldSize) modelGive(expect, block + need, oldSize - need);
            } else {
                // The old block counts as free space during the search, so the new one may overlap
                // it or start lower.
                modelGive(expect, block, oldSize);
                at = modelTake(expect, need);
                if (at == 0) expect = model;
            }
            void *q = nullptr;
            const uint32_t rc = StoMA_HeapRealloc(heap_, l.p, n, &q);
            ASSERT_EQ(rc, at ? 0u : STOMA_HEAP_NOROOM) << seed << " step " << step;
            if (at) {
                ASSERT_EQ(word(q), at + 8) << seed << " step " << step;
                // Only the bytes common to both sizes have to survive. The block is then filled
                // over its new length, so that later checks cover all of it.
                const uint32_t kept = std::min(n, l.n);
                l.p = static_cast<uint8_t *>(q);
                ASSERT_TRUE(intact(l, kept)) << seed << " step " << step;
                l.n = n;
                fill(l);
            } else {
                ASSERT_TRUE(intact(l, l.n)) << seed << " step " << step;
            }
            model = expect;
        }
        // Comparing after each step catches a wrong split or merge at the operation that caused
        // it, and freeBlocks() checks the tree itself as well.
        ASSERT_EQ(freeBlocks(), model) << seed << " step " << step;
        ASSERT_EQ(heap_->BlockCount, live.size()) << seed << " step " << step;
    }
    for (const Live &l : live)
        ASSERT_TRUE(intact(l, l.n));
}
