// Threads' region block caches in a started region: a cached block stays a counted block of the pool, marked
// and untagged, until the thread takes it again (zero-filled) or gives it back; a freed block is refused by
// every free and resize; a full entry gives its older half back and a new size takes the last entry; nothing
// is cached while the pool is short on storage; a thread's end and the clean-up after a killed process give
// the blocks back.
#include "sto/re/store_blockcache.h"

#include "sto/re/src/store_block_int.h"
#include "sto/re/test/store_region.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

using namespace storetest;

namespace {

// The records are found by their tag in the region pool, not through a pointer of the calling
// thread, so a test also sees those of other threads and of a killed process.
std::vector<StoRE_BlockCache *> blockCaches() {
    return regionBlocksTagged<StoRE_BlockCache>(STORE_BLOCKCACHE_TAG);
}

// A new cursor with Start at 1 begins the search afresh on each call, so an earlier search cannot
// hide a block.
bool tagFound(const char *tag) {
    StoRE_EnumCursor cursor{};
    cursor.Start = 1;
    return StoRE_DoEnumSearch(tag, &cursor) != nullptr;
}

// An expectation is used because a fatal assertion cannot stand in a function that returns a
// value. After a failed allocation the caller gets whatever the call left in p, which starts as
// null.
void *takeCachedBlock(uint32_t size, const char *tag = nullptr, uint32_t owner = 17) {
    void *p = nullptr;
    EXPECT_EQ(StoRE_RegionAllocateCached(size, tag, owner, &p), QMV_OK) << size;
    return p;
}

// Whether the block's header and trailing guard are those of a live block.
bool liveGuards(void *user) {
    // The trailing guard is the last four bytes of the block, and TotalSize counts from the
    // header, not from the user address. It is copied out byte by byte, so its alignment does not
    // matter.
    const StoRE_BlockHeader *h = headerOf(user);
    uint32_t trailer = 0;
    std::memcpy(&trailer, reinterpret_cast<const char *>(h) + h->TotalSize - 4, 4);
    return h->Guard == STORE_GUARD && h->Guard2 == STORE_GUARD && trailer == STORE_GUARD;
}

using BlockCacheTest = StartedRegionTest;

} // namespace

TEST_F(BlockCacheTest, ACachedBlockStaysCountedAndComesBackZeroFilledToTheThreadThatFreedIt) {
    // The tag is seven characters and a null, which fill the first eight bytes of the user area.
    // The pattern therefore starts at offset 8 and is 100 - 8 = 92 bytes long.
    void *a = takeCachedBlock(100, "QMV17AB");
    std::memset(static_cast<char *>(a) + 8, 0x5A, 92);
    // These counts are read while the block is live, so the checks after the free show just what
    // caching it changed.
    const uint32_t used = regionPool().Used, blocks = regionPool().BlockCount,
                   frees = regionStat(STORE_STAT_FREES);
    const uint32_t allocs = regionStat(STORE_STAT_ALLOCS);

    EXPECT_EQ(StoRE_RegionDeallocateCached(a, 1), QMV_OK);
    // One more block for the cache's own record; the freed one is still the pool's, marked and untagged.
    EXPECT_EQ(regionPool().BlockCount, blocks + 1);
    // Used grows by the cache's record, while the freed block's bytes are not taken off.
    EXPECT_GT(regionPool().Used, used);
    EXPECT_EQ(regionStat(STORE_STAT_FREES), frees);
    EXPECT_TRUE(liveGuards(a));
    EXPECT_EQ(headerOf(a)->Owner, STORE_OWNER_CACHED);
    // The free overwrites the tag in the user area as well as the owner in the header. Without
    // that, a search for the old tag would still find a block nobody holds.
    EXPECT_EQ(std::memcmp(a, STORE_BLOCKCACHE_FREE_TAG, 8), 0);
    EXPECT_FALSE(tagFound("QMV17AB"));
    const std::vector<StoRE_BlockCache *> records = blockCaches();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->Process, uint32_t(getpid()));
    EXPECT_EQ(records[0]->Thread, uint32_t(gettid()));
    EXPECT_EQ(records[0]->Entries[0].TotalSize, headerOf(a)->TotalSize);
    EXPECT_EQ(records[0]->Entries[0].Count, 1u);

    const uint32_t withCache = regionPool().Used;
    // An entry is matched by total size, not by requested size: 99 and 100 bytes come to the same
    // total, so the block freed last must serve this request.
    void *b = takeCachedBlock(99, "QMV17CD", 21); // the same total size
    EXPECT_EQ(b, a);
    EXPECT_EQ(regionPool().Used, withCache);
    EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs + 1) << "only the cache's record came from the pool";
    EXPECT_EQ(headerOf(b)->Owner, 21u);
    EXPECT_TRUE(liveGuards(b));
    EXPECT_EQ(std::memcmp(b, "QMV17CD", 8), 0);
    // These 92 bytes held 0x5A before the free, so zeros here prove that a block from the cache is
    // cleared again and does not carry over old contents.
    const std::vector<char> zeros(92, 0);
    EXPECT_EQ(std::memcmp(static_cast<char *>(b) + 8, zeros.data(), zeros.size()), 0);
    EXPECT_TRUE(tagFound("QMV17CD"));
    void *other = takeCachedBlock(40);
    EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs + 2) << "another size comes from the pool";

    EXPECT_EQ(StoRE_RegionDeallocateCached(b, 1), QMV_OK);
    EXPECT_EQ(StoRE_RegionDeallocateCached(other, 1), QMV_OK);
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";
    // The flush returns the cached blocks and then leaves no record either, so pointers into a
    // record must not be used after it.
    StoRE_BlockCacheFlush();
    EXPECT_TRUE(blockCaches().empty());
    EXPECT_EQ(regionStat(STORE_STAT_FREES), frees + 3) << "both blocks and the cache's record";
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";
}

TEST_F(BlockCacheTest, AFreedBlockIsRefusedByEveryFreeAndResizeUntilItIsHandedOutAgain) {
    void *a = takeCachedBlock(64);
    ASSERT_EQ(StoRE_RegionDeallocateCached(a, 0), QMV_OK);
    // The count is read after the good free, so that it covers the refused calls alone: one cached
    // free and one plain free make two.
    const uint32_t refused = regionStat(STORE_STAT_REFUSED);
    EXPECT_EQ(StoRE_RegionDeallocateCached(a, 0), STORE_EINVALIDADDR);
    EXPECT_EQ(StoRE_RegionDeallocate(a, 0), STORE_EINVALIDADDR);
    // The resize works through the address of the pointer it is given, so it gets a copy and a
    // keeps the block's address for the checks below.
    void *moved = a;
    EXPECT_EQ(StoRE_Reallocate(&moved, 200), STORE_EINVALIDADDR);
    EXPECT_EQ(regionStat(STORE_STAT_REFUSED), refused + 2) << "a resize counts no refusal";
    EXPECT_EQ(blockCaches().at(0)->Entries[0].Count, 1u) << "the cache kept it once";
    int onStack = 0;
    EXPECT_EQ(StoRE_RegionDeallocateCached(&onStack, 0), STORE_EINVALIDADDR);
    EXPECT_EQ(StoRE_RegionAllocateCached(0, nullptr, 17, &moved), STORE_EINVALIDREQ);
    EXPECT_EQ(moved, nullptr);
    // A tag takes the first eight bytes of the user area, so a tagged request for seven bytes has
    // no room for it and is refused.
    EXPECT_EQ(StoRE_RegionAllocateCached(7, "QMV17X", 17, &moved), STORE_EINVALIDREQ);

    // Getting the same address back shows that the refused calls neither released the block nor
    // damaged its place in the cache.
    EXPECT_EQ(takeCachedBlock(64), a);
    EXPECT_EQ(StoRE_RegionDeallocate(a, 0), QMV_OK) << "handed out again, it is an ordinary block";
    // The flush has to come before the storage check, because cached blocks and the record still
    // count as used in the pool.
    StoRE_BlockCacheFlush();
    expectRegionStorageBack();
}

TEST_F(BlockCacheTest, AFullEntryGivesItsOlderHalfBackAndANewSizeTakesTheLastEntry) {
    std::vector<void *> same;
    // The bound is inclusive, so this takes one block more than an entry holds. All are taken
    // before the first is freed; otherwise a freed one would be handed straight out again.
    for (uint32_t i = 0; i <= STORE_BLOCKCACHE_BLOCKS; ++i)
        same.push_back(takeCachedBlock(64));
    const uint32_t frees = regionStat(STORE_STAT_FREES);
    for (void *p : same)
        ASSERT_EQ(StoRE_RegionDeallocateCached(p, 0), QMV_OK);
    // With eight blocks to an entry, the ninth free finds it full, sends the four oldest to the
    // pool and is then stored itself, which leaves 4 + 1 = 5.
    EXPECT_EQ(regionStat(STORE_STAT_FREES), frees + STORE_BLOCKCACHE_BLOCKS / 2);
    StoRE_BlockCache *c = blockCaches().at(0);
    EXPECT_EQ(c->Entries[0].Count, STORE_BLOCKCACHE_BLOCKS / 2 + 1);
    // An entry points at block headers, so the header's size is added to get the user address. The
    // first block kept is the one freed at index 4, since indexes 0 to 3 were the older half.
    EXPECT_EQ(reinterpret_cast<char *>(c->Entries[0].Blocks[0].get()) + sizeof(StoRE_BlockHeader),
              same[STORE_BLOCKCACHE_BLOCKS / 2]);

    // More sizes fill the other entries; one more empties the last and takes it over.
    std::vector<void *> others;
    // The 64-byte blocks hold entry 0, so these sizes are one more than the entries left. The last
    // of them has to push out the size before it.
    for (uint32_t i = 1; i <= STORE_BLOCKCACHE_SIZES; ++i)
        others.push_back(takeCachedBlock(100 * i));
    for (void *p : others)
        ASSERT_EQ(StoRE_RegionDeallocateCached(p, 0), QMV_OK);
    EXPECT_EQ(c->Entries[STORE_BLOCKCACHE_SIZES - 1].TotalSize, headerOf(others.back())->TotalSize);
    EXPECT_EQ(c->Entries[STORE_BLOCKCACHE_SIZES - 1].Count, 1u);
    // Entry 0 keeps its five blocks: a new size costs the last entry its contents and leaves the
    // others alone.
    EXPECT_EQ(c->Entries[0].Count, STORE_BLOCKCACHE_BLOCKS / 2 + 1);

    // A block above the largest cached size goes back at once.
    void *big = takeCachedBlock(STORE_BLOCKCACHE_LARGEST);
    // The request equals the largest cached size, but header and trailing guard come on top, so
    // the block's total lies above the limit.
    const uint32_t blocks = regionPool().BlockCount;
    ASSERT_EQ(StoRE_RegionDeallocateCached(big, 0), QMV_OK);
    EXPECT_EQ(regionPool().BlockCount, blocks - 1);
    StoRE_BlockCacheFlush();
    expectRegionStorageBack();
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";
}

TEST_F(BlockCacheTest, NothingIsCachedWhileThePoolIsShortOnStorage) {
    void *a = takeCachedBlock(64), *b = takeCachedBlock(64);
    ASSERT_EQ(StoRE_RegionDeallocateCached(a, 0), QMV_OK);
    const uint32_t threshold = regionPool().Threshold;
    // Lowering the threshold to the current use makes the pool short without having to fill it.
    regionPool().Threshold = regionPool().Used;
    const uint32_t blocks = regionPool().BlockCount;
    ASSERT_EQ(StoRE_RegionDeallocateCached(b, 0), QMV_OK);
    EXPECT_EQ(regionPool().BlockCount, blocks - 1) << "freed into the pool";
    // The free just above lowered Used, so the threshold has to be set down again or the pool
    // would no longer be short.
    regionPool().Threshold = regionPool().Used; // short again
    const uint32_t sos = regionStat(STORE_STAT_SOS);
    void *c = takeCachedBlock(64);
    EXPECT_NE(c, a) << "the cached block stays where it is";
    EXPECT_EQ(regionStat(STORE_STAT_SOS), sos + 1) << "counted and logged as an uncached allocation is";
    // The threshold is put back before the clean-up, so the frees below run under normal
    // conditions. Block a is still cached and goes back with the flush.
    regionPool().Threshold = threshold;
    EXPECT_EQ(StoRE_RegionDeallocate(c, 0), QMV_OK);
    StoRE_BlockCacheFlush();
    expectRegionStorageBack();
}

TEST_F(BlockCacheTest, ABatchedAllocationTakesAFullEntryUnderOneLockAndTheRestComeWithoutOne) {
    const uint32_t allocs = regionStat(STORE_STAT_ALLOCS), blocks = regionPool().BlockCount;
    std::vector<void *> taken;
    // One call more than an entry holds forces a second refill. With eight blocks, calls 0 to 7
    // see 1 + 8 = 9 allocations from the pool, and call 8 sees 1 + 16 = 17.
    for (uint32_t i = 0; i <= STORE_BLOCKCACHE_BLOCKS; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocateBatched(20, nullptr, 48, &p), QMV_OK);
        taken.push_back(p);
        // The cache's record and a full entry at the first; a new entry when it is empty again.
        const uint32_t fromPool = 1 + (i < STORE_BLOCKCACHE_BLOCKS ? 1 : 2) * STORE_BLOCKCACHE_BLOCKS;
        EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs + fromPool) << i;
        EXPECT_EQ(regionPool().BlockCount, blocks + fromPool) << "every block stays on the chain";
        EXPECT_TRUE(liveGuards(p));
        EXPECT_EQ(headerOf(p)->Owner, 48u);
        const std::vector<char> zeros(20, 0);
        EXPECT_EQ(std::memcmp(p, zeros.data(), zeros.size()), 0);
    }
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_NE(taken[i], taken[i - 1]);
    StoRE_BlockCache *c = blockCaches().at(0);
    // The ninth call refilled the entry with eight and handed one out, so seven remain.
    EXPECT_EQ(c->Entries[0].Count, STORE_BLOCKCACHE_BLOCKS - 1);
    EXPECT_EQ(headerOf(storeblk::UserOf(c->Entries[0].Blocks[0]))->Owner, STORE_OWNER_CACHED);
    EXPECT_EQ(StoRE_RegionDeallocate(storeblk::UserOf(c->Entries[0].Blocks[0]), 0), STORE_EINVALIDADDR)
        << "a block taken ahead is no live block";
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";
    // The plain free sends these blocks to the pool and not into the entry, so the seven blocks
    // taken ahead stay as they are for the next loop.
    for (void *p : taken)
        ASSERT_EQ(StoRE_RegionDeallocate(p, 0), QMV_OK);
    // Starting at 1 makes seven takes, exactly what the entry still holds, so it ends empty and
    // the next batched call must go to the pool.
    for (uint32_t i = 1; i < STORE_BLOCKCACHE_BLOCKS; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocateBatched(20, nullptr, 48, &p), QMV_OK);
        taken[i] = p;
    }
    EXPECT_EQ(c->Entries[0].Count, 0u);

    // Near the threshold: only what stays below it is taken ahead.
    void *one = nullptr;
    // An uncached allocation shows what one block of this size adds to Used, with header, guard
    // and rounding, so the threshold below need not assume a layout.
    const uint32_t before = regionPool().Used;
    ASSERT_EQ(StoRE_RegionAllocate(20, nullptr, 48, &one), QMV_OK);
    const uint32_t perBlock = regionPool().Used - before;
    ASSERT_EQ(StoRE_RegionDeallocate(one, 0), QMV_OK);
    const uint32_t threshold = regionPool().Threshold, count = regionPool().BlockCount;
    // Room for three and a half blocks lets three be taken and stops the fourth. One of the three
    // is handed out and two stay in the entry.
    regionPool().Threshold = before + 3 * perBlock + perBlock / 2;
    ASSERT_EQ(StoRE_RegionAllocateBatched(20, nullptr, 48, &one), QMV_OK);
    EXPECT_EQ(regionPool().BlockCount, count + 3);
    EXPECT_EQ(c->Entries[0].Count, 2u);
    regionPool().Threshold = threshold;
    EXPECT_EQ(StoRE_RegionDeallocate(one, 0), QMV_OK);
    for (uint32_t i = 1; i < STORE_BLOCKCACHE_BLOCKS; ++i)
        ASSERT_EQ(StoRE_RegionDeallocate(taken[i], 0), QMV_OK);
    StoRE_BlockCacheFlush();
    expectRegionStorageBack();
}

TEST_F(BlockCacheTest, AThreadThatEndsGivesItsBlocksBack) {
    // The join returns after the thread's own clean-up has run, so the checks below cannot come
    // too early.
    std::thread([] {
        void *p = takeCachedBlock(64);
        EXPECT_EQ(StoRE_RegionDeallocateCached(p, 1), QMV_OK);
        EXPECT_EQ(blockCaches().size(), 1u);
    }).join();
    EXPECT_TRUE(blockCaches().empty());
    expectRegionStorageBack();
}

TEST_F(BlockCacheTest, BlocksOneThreadFreesReachTheThreadThatTakesTheirSizeWithoutThePool) {
    // Two full entries' worth means the batched takes use up two refills exactly, which leaves
    // this thread's own entry empty for the later takes.
    constexpr uint32_t N = 2 * STORE_BLOCKCACHE_BLOCKS;
    std::vector<void *> taken;
    for (uint32_t i = 0; i < N; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocateBatched(200, nullptr, 30, &p), QMV_OK);
        taken.push_back(p);
    }
    // Another thread frees them all: what overflows its entry goes to the exchange, the rest back to the pool
    // when the thread ends.
    const uint32_t frees = regionStat(STORE_STAT_FREES);
    std::thread([&] {
        for (void *p : taken)
            EXPECT_EQ(StoRE_RegionDeallocateCached(p, 0), QMV_OK);
        // This is checked inside the thread because its end returns the entry. With eight to an
        // entry, the 9th and the 13th free each move four blocks out, so eight end in the exchange
        // and eight in the entry.
        EXPECT_EQ(regionStat(STORE_STAT_FREES), frees) << "nothing went to the pool while the thread ran";
    }).join();
    const uint32_t inExchange = N - STORE_BLOCKCACHE_BLOCKS;
    EXPECT_EQ(regionStat(STORE_STAT_FREES), frees + STORE_BLOCKCACHE_BLOCKS + 1) << "its entry and record";
    const uint32_t allocs = regionStat(STORE_STAT_ALLOCS), blocks = regionPool().BlockCount;
    for (void *p : taken)
        if (headerOf(p)->Owner == STORE_OWNER_CACHED) {
            EXPECT_EQ(StoRE_RegionDeallocate(p, 0), STORE_EINVALIDADDR)
                << "a block in the exchange is no live block";
            EXPECT_EQ(StoRE_RegionDeallocateCached(p, 0), STORE_EINVALIDADDR);
        }
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";

    // This thread's entry is empty: its next takes come from the exchange, every one a block freed there.
    std::vector<void *> again;
    // The exchange holds as many blocks as this loop takes. The unchanged allocation count below
    // shows that the pool was not asked once.
    for (uint32_t i = 0; i < inExchange; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocateBatched(200, nullptr, 30, &p), QMV_OK);
        EXPECT_NE(std::find(taken.begin(), taken.end(), p), taken.end());
        EXPECT_EQ(headerOf(p)->Owner, 30u);
        EXPECT_TRUE(liveGuards(p));
        again.push_back(p);
    }
    EXPECT_EQ(regionStat(STORE_STAT_ALLOCS), allocs);
    EXPECT_EQ(regionPool().BlockCount, blocks);

    // Given back again through another thread with four more (the entry took eight anew from the pool), then
    // an allocation that would leave the pool short empties the exchange before it.
    for (uint32_t i = 0; i < STORE_BLOCKCACHE_BLOCKS / 2; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_RegionAllocateBatched(200, nullptr, 30, &p), QMV_OK);
        again.push_back(p);
    }
    // Twelve frees overflow the other thread's entry once, at the ninth: four blocks go to the
    // exchange, and the eight left in the entry return to the pool at the thread's end.
    std::thread([&] {
        for (void *p : again)
            EXPECT_EQ(StoRE_RegionDeallocateCached(p, 0), QMV_OK);
    }).join();
    const uint32_t beforeShort = regionPool().BlockCount, threshold = regionPool().Threshold;
    regionPool().Threshold = regionPool().Used;
    void *one = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(20, nullptr, 17, &one), QMV_OK);
    regionPool().Threshold = threshold;
    // One block came and the exchange's four went. The four in this thread's own entry are not
    // drained, or the count would be lower still.
    EXPECT_EQ(regionPool().BlockCount, beforeShort + 1 - STORE_BLOCKCACHE_BLOCKS / 2);
    EXPECT_EQ(StoRE_BlockExchangeDrain(), 0u);
    EXPECT_EQ(StoRE_RegionDeallocate(one, 0), QMV_OK);
    StoRE_BlockCacheFlush();
    expectRegionStorageBack();
    EXPECT_EQ(StoRE_Introspect(0), 0u) << "the chain, its guards and its count are sound";
}

// Caches three blocks and the blocks of a batched allocation, and is killed with them.
KOVATEST_CHILD(cacheBlocksAndDie) {
    // Each failing step returns its own code, so the parent can tell it from death by the signal.
    if (!joinRegion(2)) return 10;
    std::vector<void *> blocks;
    // All three are taken before the first is freed, so three different blocks end in the cache
    // and not one block three times.
    for (int i = 0; i < 3; ++i) {
        void *p = nullptr;
        if (StoRE_RegionAllocateCached(48, "QMV17KL", 17, &p) != QMV_OK) return 11;
        blocks.push_back(p);
    }
    for (void *p : blocks)
        if (StoRE_RegionDeallocateCached(p, 1) != QMV_OK) return 12;
    void *ahead = nullptr; // and a size whose blocks were taken ahead
    if (StoRE_RegionAllocateBatched(200, nullptr, 17, &ahead) != QMV_OK) return 14;
    if (StoRE_RegionDeallocate(ahead, 1) != QMV_OK) return 15;
    // SIGKILL runs no exit handlers or destructors, so the cache is left in the shared pool
    // exactly as it stands.
    raise(SIGKILL);
    return 13;
}

TEST_F(BlockCacheTest, TheBlocksOfAKilledProcessAreGivenBackByTheCleanUp) {
    const pid_t child = kovatest::spawnChild("cacheBlocksAndDie", {});
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGKILL);
    ASSERT_EQ(blockCaches().size(), 1u);
    EXPECT_EQ(blockCaches()[0]->Process, uint32_t(child));
    EXPECT_GT(regionPool().BlockCount, blocks_);

    EXPECT_EQ(StoRE_BlockCacheCleanUp(uint32_t(getpid())), 0u) << "never a live process's own";
    // The result counts records, not blocks: one record held two sizes with several blocks. A
    // second call finds nothing and gives 0.
    EXPECT_EQ(StoRE_BlockCacheCleanUp(uint32_t(child)), 1u);
    EXPECT_TRUE(blockCaches().empty());
    EXPECT_EQ(StoRE_BlockCacheCleanUp(uint32_t(child)), 0u);
    expectRegionStorageBack();
}
