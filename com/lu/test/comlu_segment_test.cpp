// Segments and blocks of the table engine in the region pool: carving and rounding, one-block segments,
// LIFO reuse of blocks and of freed segments (first fit), the bounds of a segment, the recursive anchor lock,
// and what a process without an anchor gets.
#include "com/lu/test/comlu_fixture.h"

#include <set>

using namespace comlutest;

namespace {

// Checks the segment allocator by exact sizes and addresses, from a test process that has joined
// the engine. A segment starts with a 36-byte header, and each block costs its size rounded up to
// a multiple of 4 plus 8 bytes; the expected numbers follow from that. Blocks come from the first
// segment of a chain until it is full, then a further segment is appended, and freeing the first
// one puts the whole chain on the anchor's free list, from which later requests are served.
class ComLUSegments : public TableEngineTest {};

std::string nameOf(const ComLU_SegmentHeader *s) {
    // The name fills its 12 bytes without a terminator, so the length is given.
    return std::string(s->Name, 12);
}

} // namespace

TEST_F(ComLUSegments, SmallBlocksFillA65536ByteSegmentAndComeBackLastInFirstOut) {
    ComLU_SegmentHeader *chain = ComLU_FaaTmnAllocSegment(10);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->Size, 65536u);
    EXPECT_EQ(chain->BlockSize, 10u);
    EXPECT_EQ(nameOf(chain), "FREE________");
    std::set<void *> blocks;
    // A size of 10 is rounded to 12 and takes 20 bytes with its 8 of overhead: (65536 - 36) / 20
    // is exactly 3275, with no byte left over.
    for (int i = 0; i < 3275; ++i) {
        void *b = ComLU_FaaTmnAllocBlock(chain);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(InSegment(chain, b), 1);
        blocks.insert(b);
    }
    // A set drops duplicates, so the full count proves that no block was handed out twice.
    EXPECT_EQ(blocks.size(), 3275u);
    EXPECT_FALSE(chain->ChainNext) << "3,275 blocks of 12 bytes fit the first segment";
    // Renamed by hand, so that the appended segment's name can be told from the one a new segment
    // starts with.
    std::memcpy(chain->Name, "RECORDS_0007", 12);
    void *next = ComLU_FaaTmnAllocBlock(chain);
    ASSERT_TRUE(chain->ChainNext);
    EXPECT_EQ(InSegment(chain->ChainNext, next), 1);
    EXPECT_EQ(nameOf(chain->ChainNext), "RECORDS_0007") << "an appended segment takes the chain's name";
    EXPECT_EQ(chain->ChainNext->BlockSize, 10u) << "carved with the recorded unrounded size";

    void *b = *blocks.begin();
    EXPECT_EQ(ComLU_FaaTmnFreeBlock(chain, b), FAATMN_OK);
    // A block that is already free is refused; otherwise it could be handed out twice.
    EXPECT_EQ(ComLU_FaaTmnFreeBlock(chain, b), FAATMN_BLOCK_NOT_FOUND);
    EXPECT_EQ(ComLU_FaaTmnAllocBlock(chain), b) << "the block given back last comes next";
    // The address of a local variable lies in no segment of the chain.
    EXPECT_EQ(ComLU_FaaTmnFreeBlock(chain, &blocks), FAATMN_BLOCK_NOT_FOUND);
    EXPECT_EQ(ComLU_FaaTmnFreeSegment(chain), FAATMN_OK);
}

TEST_F(ComLUSegments, ABlockTooLargeForASegmentGetsASegmentOfItsOwn) {
    // 65493 is rounded to 65496 and makes 65540 bytes with header and overhead, 4 more than a
    // normal segment; 65492 would just fit.
    ComLU_SegmentHeader *chain = ComLU_FaaTmnAllocSegment(65493);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->Size, 36u + 8u + 65496u);
    void *first = ComLU_FaaTmnAllocBlock(chain);
    // The block starts behind the 36-byte header and its own 8 bytes.
    EXPECT_EQ(first, reinterpret_cast<char *>(chain) + 44);
    void *second = ComLU_FaaTmnAllocBlock(chain);
    ASSERT_TRUE(chain->ChainNext);
    EXPECT_EQ(chain->ChainNext->Size, 36u + 8u + 65496u);
    EXPECT_EQ(second, reinterpret_cast<char *>(chain->ChainNext.get()) + 44);
    // Sizes that would wrap in the rounding are refused.
    EXPECT_EQ(ComLU_FaaTmnAllocSegment(0xFFFFFFFEu), nullptr);
    EXPECT_EQ(ComLU_FaaTmnAllocSegment(FAATMN_MAX_BLOCK_SIZE + 1), nullptr);
}

TEST_F(ComLUSegments, FreedSegmentsAreReusedFirstFitAndCarvedToTheirWholeSize) {
    // 44 is header plus overhead, so the segment comes to 131072 bytes, twice the normal size.
    ComLU_SegmentHeader *big = ComLU_FaaTmnAllocSegment(131072 - 44);
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(big->Size, 131072u);
    EXPECT_EQ(ComLU_FaaTmnFreeSegment(big), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnFreeSegment(big), FAATMN_SEGMENT_NOT_FOUND);
    ComLU_SegmentHeader *reused = ComLU_FaaTmnAllocSegment(10);
    EXPECT_EQ(reused, big) << "the freed larger segment serves a 65,536-byte request";
    EXPECT_EQ(reused->Size, 131072u);
    int blocks = 0;
    // The block that forces a new segment is not counted, because ChainNext is set by then. With
    // (131072 - 36) / 20 the count is 6551 and 16 bytes stay unused.
    while (ComLU_FaaTmnAllocBlock(reused) != nullptr && !reused->ChainNext)
        ++blocks;
    EXPECT_EQ(blocks, int((131072 - 36) / 20));

    // A chain of three goes back whole; a request larger than every free segment takes a new one.
    ComLU_SegmentHeader *chain = ComLU_FaaTmnAllocSegment(30000);
    // Two blocks of 30008 bytes fit into the 65500 behind a header, so six blocks need three
    // segments.
    for (int i = 0; i < 6; ++i)
        ComLU_FaaTmnAllocBlock(chain);
    std::vector<ComLU_SegmentHeader *> three;
    // The pointers are collected before the free, which puts the segments on another list.
    for (ComLU_SegmentHeader *s = chain; s != nullptr; s = s->ChainNext)
        three.push_back(s);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(ComLU_FaaTmnFreeSegment(chain), FAATMN_OK);
    for (ComLU_SegmentHeader *s : three)
        EXPECT_EQ(nameOf(s), "FREE________");
    EXPECT_EQ(anchor_->FreeList.get(), three[2]) << "freed in chain order onto the head of the list";
    ComLU_SegmentHeader *fresh = ComLU_FaaTmnAllocSegment(200000);
    ASSERT_NE(fresh, nullptr);
    for (ComLU_SegmentHeader *s : three)
        EXPECT_NE(fresh, s);
    EXPECT_EQ(ComLU_FaaTmnAllocSegment(10), three[2]) << "the most recently freed that is large enough";
}

TEST_F(ComLUSegments, ASegmentHoldsOnlyTheAddressesStrictlyInsideIt) {
    ComLU_SegmentHeader *s = ComLU_FaaTmnAllocSegment(100);
    const char *start = reinterpret_cast<const char *>(s);
    // The start is the header's own address, so no block can lie there.
    EXPECT_EQ(InSegment(s, start), 0);
    EXPECT_EQ(InSegment(s, start + 1), 1);
    EXPECT_EQ(InSegment(s, start + s->Size - 1), 1);
    EXPECT_EQ(InSegment(s, start + s->Size), 0);
}

TEST_F(ComLUSegments, TheAnchorLockIsTakenAgainByItsHolderWithoutWaiting) {
    ComLU_RecursiveLockAcquire(&anchor_->Lock);
    EXPECT_EQ(anchor_->Lock.Depth, 1u);
    EXPECT_EQ(anchor_->Lock.OwnerPid, uint32_t(getpid()));
    // The allocation takes the anchor lock itself; if the lock did not know its holder, the call
    // would wait for its own thread.
    ComLU_SegmentHeader *s = ComLU_FaaTmnAllocSegment(8);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(anchor_->Lock.Depth, 1u) << "back to 1 once the nested operation returned";
    ComLU_RecursiveLockRelease(&anchor_->Lock);
    EXPECT_EQ(anchor_->Lock.Depth, 0u);
    EXPECT_EQ(anchor_->Lock.OwnerPid, 0u);
    ComLU_RecursiveLockRelease(&anchor_->Lock); // not held: changes nothing
    EXPECT_EQ(anchor_->Lock.Depth, 0u);
}

TEST_F(ComLUSegments, AProcessWithoutAnAnchorGetsNothing) {
    // Allocated while still joined, so that the calls below get a real segment and fail only for
    // want of an anchor.
    ComLU_SegmentHeader *s = ComLU_FaaTmnAllocSegment(8);
    ASSERT_EQ(ComLU_FaaTmnTerminateTask(), FAATMN_OK);
    EXPECT_EQ(ComLU_FaaTmnAllocSegment(8), nullptr);
    EXPECT_EQ(ComLU_FaaTmnAllocBlock(s), nullptr);
    EXPECT_EQ(ComLU_FaaTmnFreeBlock(s, s), FAATMN_NOT_INITIALISED);
    EXPECT_EQ(ComLU_FaaTmnFreeSegment(s), FAATMN_NOT_INITIALISED);
    EXPECT_EQ(ComLU_FaaTmnTerminateTask(), FAATMN_NOT_INITIALISED);
    // The test can still read the shared anchor through its own pointer after leaving the engine.
    EXPECT_EQ(anchor_->Slots[0].Pid, 0u) << "the slot was given back";
}
