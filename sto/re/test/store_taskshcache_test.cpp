// Task-shared blocks taken ahead into a thread's cache: live blocks of the pool, marked cached, until the
// thread takes them; none ahead near the threshold; every thread's cached blocks back to the heap before
// the pool is short; processes taking and reclaiming at once hand no block out twice and lose none.
#include "sto/re/store_taskshcache.h"

#include "sto/re/store_blockcache.h"
#include "sto/re/src/store_taskshkeep.h"
#include "sto/re/test/store_region.h"

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

using namespace storetest;

namespace store_taskshcache_test {

uint32_t cacheItem(uint32_t index) {
    return taskShPool().Stats[index].Value;
}
// The live blocks of the pool whose descriptor's owner is owner.
std::vector<void *> blocksOf(uint32_t owner) {
    std::vector<void *> found;
    for (uint32_t i = 0; i < taskShPool().NumBuckets; ++i)
        for (auto *d = static_cast<StoRE_TaskShDesc *>(taskShPool().HashTable[i].First.get()); d != nullptr;
             d = d->Next)
            if (d->Owner == owner) found.push_back(d->Block.get());
    return found;
}
void *batched(uint32_t size, const char *tag = "QMV23MIS") {
    void *p = nullptr;
    EXPECT_EQ(StoRE_TaskSharedAllocateBatched(size, tag, &p, 17), QMV_OK) << size;
    return p;
}
// Leaves n kept descriptors, which blocks taken ahead need.
void keepDescriptors(uint32_t n) {
    std::vector<void *> blocks;
    for (uint32_t i = 0; i < n; ++i) {
        void *p = nullptr;
        ASSERT_EQ(StoRE_TaskSharedAllocate(16, nullptr, &p, 0, 17), QMV_OK);
        blocks.push_back(p);
    }
    for (void *p : blocks)
        ASSERT_EQ(StoRE_TaskSHFree(p), QMV_OK);
}

// Waits at most 10 s for pred.
template <class Pred> bool until(Pred pred) {
    for (int i = 0; i < 10000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pred();
}

class TaskSharedCacheTest : public RegionStorageTest {
  protected:
    void SetUp() override {
        RegionStorageTest::SetUp();
        start();
        ConCO_RCAptr->Perm.RegionState = CONCO_STATE_RUNNING;
        keepDescriptors(64);
    }
    void TearDown() override {
        StoRE_BlockCacheFlush();
        RegionStorageTest::TearDown();
    }
};

} // namespace store_taskshcache_test

using namespace store_taskshcache_test;

TEST_F(TaskSharedCacheTest, BlocksTakenAheadStayLiveBlocksOfThePoolMarkedCachedUntilTheThreadTakesThem) {
    const uint32_t allocs = cacheItem(STORE_STAT_ALLOCS), frees = cacheItem(STORE_STAT_FREES);
    // 108 bytes with the end tag: 4096 / 108 = 37, so 16 at a time, the one asked for and 15 ahead.
    void *first = batched(100);
    EXPECT_EQ(taskShPool().Used, 16 * 108u);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), allocs + 16);
    EXPECT_EQ(cacheItem(STORE_STAT_CURRENT), taskShPool().Used);
    std::vector<void *> cached = blocksOf(STORE_OWNER_CACHED);
    ASSERT_EQ(cached.size(), 15u);
    for (void *b : cached) {
        EXPECT_EQ(std::memcmp(b, STORE_TASKSHCACHE_FREE_TAG, 8), 0) << "no search for the old tag finds it";
        EXPECT_EQ(std::memcmp(static_cast<char *>(b) + 100, "QMV48END", 8), 0);
        EXPECT_EQ(taskShDescriptorOf(b)->Guard, STORE_GUARD);
    }
    // Nobody frees or resizes a cached block.
    testing::internal::CaptureStderr();
    EXPECT_EQ(StoRE_TaskSHFree(cached[0]), STORE_EINVALIDADDR);
    void *moved = cached[0];
    EXPECT_EQ(StoRE_TaskShReallocate(&moved, 300), STORE_EINVALIDADDR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(taskShDescriptorOf(cached[0])->Owner, STORE_OWNER_CACHED);

    // As from a heap that held other data: only the hand-out clears them.
    for (void *b : cached)
        std::memset(static_cast<char *>(b) + 16, 0x5A, 84);
    // The next 15 take them without the pool: cleared but for tag and end tag, the caller's owner.
    std::set<void *> handed{first};
    for (int i = 0; i < 15; ++i) {
        char *p = static_cast<char *>(batched(100, "QMV17TS"));
        ASSERT_TRUE(handed.insert(p).second) << "handed out twice";
        EXPECT_EQ(std::memcmp(p, "QMV17TS", 8), 0);
        for (int k = 8; k < 100; ++k)
            ASSERT_EQ(p[k], 0) << k;
        EXPECT_EQ(std::memcmp(p + 100, "QMV48END", 8), 0);
        EXPECT_EQ(taskShDescriptorOf(p)->Owner, 17u);
    }
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), allocs + 16) << "counted as they left the heap";
    EXPECT_TRUE(blocksOf(STORE_OWNER_CACHED).empty());
    void *next = batched(100);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), allocs + 32) << "the empty entry filled again";
    handed.insert(next);

    // Other sizes have entries of their own; a size too large for a cache is taken alone.
    batched(500);
    EXPECT_EQ(blocksOf(STORE_OWNER_CACHED).size(), 15u + 7u) << "4096 / 508: 8 at a time";
    const uint32_t beforeLarge = cacheItem(STORE_STAT_ALLOCS);
    void *large = batched(2000);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), beforeLarge + 1);
    EXPECT_EQ(StoRE_TaskSHFree(large), QMV_OK);

    // The thread's flush gives every cached block back: the figures add up.
    for (void *p : handed)
        ASSERT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    for (void *p : blocksOf(17))
        ASSERT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    StoRE_BlockCacheFlush();
    EXPECT_EQ(taskShPool().Used, 0u);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS) - allocs, cacheItem(STORE_STAT_FREES) - frees);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCATED), cacheItem(STORE_STAT_FREED));
    for (uint32_t i = 0; i < taskShPool().NumBuckets; ++i)
        ASSERT_EQ(taskShPool().HashTable[i].Count, 0u) << i;
}

TEST_F(TaskSharedCacheTest, EveryThreadsCachedBlocksGoBackBeforeThePoolIsShortAndNoneAreTakenNearIt) {
    // Another thread takes blocks ahead and keeps its cache while this one fills the pool.
    std::atomic<int> step{0};
    void *theirs = nullptr, *theirsAfter = nullptr;
    std::thread other([&] {
        theirs = batched(100);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        theirsAfter = batched(100);
        step = 3;
        while (step.load() != 4)
            std::this_thread::yield();
    });
    ASSERT_TRUE(until([&] { return step.load() == 1; }));
    ASSERT_EQ(blocksOf(STORE_OWNER_CACHED).size(), 15u);
    const uint32_t threshold = taskShPool().Threshold;

    // Taken ahead only while the pool stays an entry's bytes clear of its threshold.
    void *bulk = nullptr;
    ASSERT_EQ(StoRE_TaskSharedAllocate(threshold - taskShPool().Used - 4096, nullptr, &bulk, 0, 17), QMV_OK);
    const uint32_t allocs = cacheItem(STORE_STAT_ALLOCS);
    void *mine = batched(200);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), allocs + 1) << "none ahead near the threshold";

    // An allocation that would bring the pool to its threshold first takes every thread's cached blocks back:
    // without them it is not short.
    const uint32_t used = taskShPool().Used;
    void *last = nullptr;
    testing::internal::CaptureStderr();
    ASSERT_EQ(StoRE_TaskSharedAllocate(threshold - used + 100, nullptr, &last, 0, 17), QMV_OK);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(blocksOf(STORE_OWNER_CACHED).empty());
    EXPECT_EQ(taskShPool().Used, used - 15 * 108 + threshold - used + 108);
    EXPECT_LE(taskShPool().Used, threshold);
    EXPECT_EQ(cacheItem(STORE_STAT_SOS), 0u) << log;
    EXPECT_EQ(kovatest::occurrences(log, "QMV048001"), 0u) << log;

    // The other thread's next take finds its entry emptied and goes to the heap.
    const uint32_t before = cacheItem(STORE_STAT_ALLOCS);
    step = 2;
    ASSERT_TRUE(until([&] { return step.load() == 3; }));
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS), before + 1);
    EXPECT_EQ(taskShDescriptorOf(theirsAfter)->Owner, 17u);
    step = 4;
    other.join();
    for (void *p : {theirs, theirsAfter, bulk, mine, last})
        EXPECT_EQ(StoRE_TaskSHFree(p), QMV_OK);
    EXPECT_EQ(taskShPool().Used, 0u) << "the ended thread gave its cache back";
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCATED), cacheItem(STORE_STAT_FREED));
}

// One of several processes at once: takes blocks of two sizes through its cache, each filled with the
// process's byte and freed 16 at a time once checked; the last one ends without giving its cache back.
// args: id, the word that stops it (at least 2,000 rounds, at most 2,000,000), whether to flush.
KOVATEST_CHILD(churnCached) {
    const int32_t id = std::stoi(args.at(0));
    const uint32_t *stop = fromArg<uint32_t>(args.at(1));
    if (!joinRegion(id) || buildTask(id, SUPPR_PROCESSTYPE_APPSERV, true) == nullptr) return 10;
    std::vector<std::pair<char *, uint32_t>> live;
    constexpr int MOST = 2000000;
    for (int r = 0; r < MOST; ++r) {
        const bool last =
            r == MOST - 1 || (r >= 2000 && r % 16 == 15 && __atomic_load_n(stop, __ATOMIC_ACQUIRE) != 0);
        const uint32_t size = r % 3 == 0 ? 40 : 120;
        void *p = nullptr;
        KOVATEST_CHILD_CHECK(StoRE_TaskSharedAllocateBatched(size, "QMV17CC", &p, 17) == QMV_OK);
        KOVATEST_CHILD_CHECK(std::memcmp(static_cast<char *>(p) + size, "QMV48END", 8) == 0);
        std::memset(static_cast<char *>(p) + 8, id, size - 8);
        live.emplace_back(static_cast<char *>(p), size);
        if (live.size() < 16 && !last) continue;
        for (auto [block, length] : live) {
            for (uint32_t i = 8; i < length; ++i)
                KOVATEST_CHILD_CHECK(block[i] == char(id));
            KOVATEST_CHILD_CHECK(StoRE_TaskSHFree(block) == QMV_OK);
        }
        live.clear();
        if (last) break;
    }
    if (args.at(2) == "flush") StoRE_BlockCacheFlush();
    leaveTask();
    if (args.at(2) != "flush") _exit(0); // as a killed server: its cache stays for the clean-up
    return 0;
}

TEST_F(TaskSharedCacheTest, ProcessesTakingWhileAnotherReclaimsHandOutNoBlockTwiceAndLoseNone) {
    keepDescriptors(400);
    const uint32_t allocs = cacheItem(STORE_STAT_ALLOCS), frees = cacheItem(STORE_STAT_FREES);
    // This process takes the cached blocks back again and again while the others take them, until it has
    // taken some back ten times.
    void *word = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(sizeof(uint32_t), nullptr, 99, &word), QMV_OK);
    uint32_t *stop = static_cast<uint32_t *>(word);
    std::atomic<uint32_t> reclaims{0};
    std::atomic<bool> done{false};
    std::thread reclaimer([&] {
        while (!done.load())
            if (StoRE_TaskShCacheReclaim() != 0) reclaims += 1;
    });
    Children children;
    std::vector<pid_t> pids;
    for (int id = 2; id <= 4; ++id)
        pids.push_back(children.spawn("churnCached",
                                      {std::to_string(id), addressArg(stop), id == 4 ? "exit" : "flush"}));
    EXPECT_TRUE(until([&] { return reclaims.load() >= 10; }));
    setWord(stop, 1);
    for (pid_t p : pids)
        EXPECT_EQ(children.finish(p), 0);
    done = true;
    reclaimer.join();
    StoRE_RegionDeallocate(word, 0);
    EXPECT_EQ(StoRE_BlockCacheCleanUp(uint32_t(pids.back())), 1u) << "the cache of the process that ended";
    EXPECT_EQ(StoRE_BlockCacheCleanUp(uint32_t(pids.back())), 0u);
    EXPECT_EQ(taskShPool().Used, 0u);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCS) - allocs, cacheItem(STORE_STAT_FREES) - frees);
    EXPECT_EQ(cacheItem(STORE_STAT_ALLOCATED), cacheItem(STORE_STAT_FREED));
    for (uint32_t i = 0; i < taskShPool().NumBuckets; ++i)
        ASSERT_EQ(taskShPool().HashTable[i].Count, 0u) << i;
}
