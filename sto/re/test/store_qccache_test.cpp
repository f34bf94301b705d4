// Threads' quickcell caches in a started region: cached cells count as in use and come back to the thread
// that gave them, a full cache gives its older half back, a flush, a thread's end and ending the pool give
// them back, bad give-backs halt, and the cells cached by a process that was killed are given back by the
// clean-up another process runs.
#include "sto/re/store.h"

#include "sto/re/test/store_region.h"

#include <csignal>
#include <set>
#include <thread>
#include <vector>

using namespace storetest;

namespace {

// The cache records of region storage by their owners' process ids.
std::vector<StoRE_QCCache *> caches() {
    return regionBlocksTagged<StoRE_QCCache>(STORE_QCCACHE_TAG);
}

void *takeCached(StoRE_QCPool *pool) {
    void *cell = nullptr;
    EXPECT_EQ(StoRE_QCGetCellCached(pool, nullptr, nullptr, &cell), QMV_OK);
    return cell;
}

class QuickcellCacheTest : public StartedRegionTest {
  protected:
    StoRE_QCPool *make(uint32_t initial, uint32_t growth) {
        StoRE_QCPool *pool = nullptr;
        EXPECT_EQ(StoRE_QCInit(initial, 20, growth, "QMV17QC", &pool), QMV_OK);
        return pool;
    }
};

} // namespace

TEST_F(QuickcellCacheTest, CachedCellsCountAsInUseUntilTheCacheIsFlushed) {
    StoRE_QCPool *pool = make(12, 4);
    std::vector<void *> cells;
    for (int i = 0; i < 3; ++i)
        cells.push_back(takeCached(pool));
    for (void *c : cells)
        StoRE_QCFreeCellCached(pool, nullptr, nullptr, c);
    EXPECT_TRUE(freeList(pool).empty());
    EXPECT_EQ(pool->Newest->FreeCells, 0u);

    // The thread's own record says whose cells they are; the newest given back comes out first.
    const std::vector<StoRE_QCCache *> records = caches();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->Process, uint32_t(getpid()));
    EXPECT_EQ(records[0]->Thread, uint32_t(gettid()));
    EXPECT_EQ(records[0]->Entries[0].Pool.get(), pool);
    EXPECT_EQ(records[0]->Entries[0].Count, 3u);
    EXPECT_EQ(takeCached(pool), cells[2]);
    StoRE_QCFreeCellCached(pool, nullptr, nullptr, cells[2]);

    StoRE_QCCacheFlush();
    const std::vector<void *> given = freeList(pool);
    EXPECT_EQ(std::set<void *>(given.begin(), given.end()), std::set<void *>(cells.begin(), cells.end()));
    EXPECT_EQ(pool->Newest->FreeCells, 3u);
    EXPECT_TRUE(caches().empty());
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

TEST_F(QuickcellCacheTest, AFullCacheGivesItsOlderHalfBackAndAnEmptyOneTakesHalfACacheAtOnce) {
    StoRE_QCPool *pool = make(12, 4);
    std::vector<void *> cells;
    for (int i = 0; i < STORE_QCCACHE_CELLS + 1; ++i)
        cells.push_back(takeCached(pool));
    for (void *c : cells)
        StoRE_QCFreeCellCached(pool, nullptr, nullptr, c);
    // The four given back first went to the pool, the newest first on its free list.
    EXPECT_EQ(freeList(pool), std::vector<void *>({cells[3], cells[2], cells[1], cells[0]}));
    StoRE_QCCacheFlush();

    // An empty cache takes four free cells under one lock; the free list keeps the rest in order.
    const std::vector<void *> before = freeList(pool);
    ASSERT_EQ(before.size(), cells.size());
    EXPECT_EQ(takeCached(pool), before[3]);
    EXPECT_EQ(freeList(pool), std::vector<void *>(before.begin() + 4, before.end()));
    StoRE_QCCacheFlush();
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

TEST_F(QuickcellCacheTest, APoolThatMayNotGrowIsNotCachedAndEndingAPoolTakesTheCallersCells) {
    StoRE_QCPool *fixed = make(2, 0);
    void *cell = takeCached(fixed);
    StoRE_QCFreeCellCached(fixed, nullptr, nullptr, cell);
    EXPECT_EQ(freeList(fixed), std::vector<void *>({cell}));
    EXPECT_TRUE(caches().empty());
    EXPECT_EQ(StoRE_QCTerm(fixed, nullptr, nullptr, 1), QMV_OK);

    StoRE_QCPool *pool = make(2, 2);
    void *a = takeCached(pool), *b = takeCached(pool);
    StoRE_QCFreeCellCached(pool, nullptr, nullptr, a);
    StoRE_QCFreeCellCached(pool, nullptr, nullptr, b);
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 0), QMV_OK) << "the cached cells are free cells";
    // A pool made after it gets cells of its own.
    StoRE_QCPool *again = make(2, 2);
    void *fresh = takeCached(again);
    EXPECT_EQ((reinterpret_cast<StoRE_QCSlot *>(fresh) - 1)->Pool.get(), again);
    StoRE_QCFreeCellCached(again, nullptr, nullptr, fresh);
    StoRE_QCCacheFlush();
    EXPECT_EQ(StoRE_QCTerm(again, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

// A command takes and gives back cells of several pools in turn: each pool's cells stay in its own entry,
// and a cell given back twice is found though another pool was used last.
TEST_F(QuickcellCacheTest, PoolsUsedInTurnKeepTheirOwnCellsAndATwiceGivenCellStillHalts) {
    StoRE_QCPool *a = make(8, 4), *b = make(8, 4);
    void *a1 = takeCached(a), *b1 = takeCached(b), *a2 = takeCached(a), *b2 = takeCached(b);
    for (void *c : {a1, b1, a2, b2})
        StoRE_QCFreeCellCached(c == a1 || c == a2 ? a : b, nullptr, nullptr, c);
    const std::vector<StoRE_QCCache *> records = caches();
    ASSERT_EQ(records.size(), 1u);
    for (StoRE_QCPool *pool : {a, b}) {
        const StoRE_QCCacheEntry *entry = nullptr;
        for (const StoRE_QCCacheEntry &e : records[0]->Entries)
            if (e.Pool.get() == pool) entry = &e;
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Count, 2u);
    }
    EXPECT_EQ(takeCached(a), a2);
    EXPECT_EQ(takeCached(b), b2);
    StoRE_QCFreeCellCached(a, nullptr, nullptr, a2);
    StoRE_QCFreeCellCached(b, nullptr, nullptr, b2);
    // In the death test's child (a forked process starts a cache of its own).
    expectHalt(
        [&] {
            void *x = takeCached(a), *y = takeCached(b);
            StoRE_QCFreeCellCached(a, nullptr, nullptr, x);
            StoRE_QCFreeCellCached(b, nullptr, nullptr, y);
            StoRE_QCFreeCellCached(a, nullptr, nullptr, x);
        },
        "Invalid quickcell cellpointer being freed");
    StoRE_QCCacheFlush();
    EXPECT_EQ(StoRE_QCTerm(a, nullptr, nullptr, 1), QMV_OK);
    EXPECT_EQ(StoRE_QCTerm(b, nullptr, nullptr, 1), QMV_OK);
}

TEST_F(QuickcellCacheTest, BadGiveBacksHaltTheRegion) {
    StoRE_QCPool *pool = make(4, 4), *other = make(4, 4);
    void *cell = takeCached(pool);
    int onStack = 0;
    const char *diagnosis = "Invalid quickcell cellpointer being freed";
    expectHalt(
        [&] {
            StoRE_QCFreeCellCached(pool, nullptr, nullptr, cell);
            StoRE_QCFreeCellCached(pool, nullptr, nullptr, cell);
        },
        diagnosis);
    expectHalt([&] { StoRE_QCFreeCellCached(other, nullptr, nullptr, cell); }, diagnosis);
    expectHalt([&] { StoRE_QCFreeCellCached(pool, nullptr, nullptr, &onStack); }, diagnosis);
    StoRE_QCFreeCellCached(pool, nullptr, nullptr, cell);
    StoRE_QCCacheFlush();
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    EXPECT_EQ(StoRE_QCTerm(other, nullptr, nullptr, 1), QMV_OK);
}

TEST_F(QuickcellCacheTest, AThreadThatEndsGivesItsCellsBack) {
    StoRE_QCPool *pool = make(4, 4);
    void *cell = nullptr;
    std::thread([&] {
        cell = takeCached(pool);
        StoRE_QCFreeCellCached(pool, nullptr, nullptr, cell);
    }).join();
    EXPECT_EQ(freeList(pool), std::vector<void *>({cell}));
    EXPECT_TRUE(caches().empty());
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

// Cells made with a constructor (the scheduler's hold a condition each) are given back by a flush and by a
// thread's end, neither of which has the destructor: a segment they leave wholly free stays with its cells
// still constructed, where freeing it would lose what only the destructor ends.
TEST_F(QuickcellCacheTest, ConstructedCellsGivenBackWithoutTheirDestructorKeepTheirSegments) {
    static int made, ended;
    made = ended = 0;
    const StoRE_QCConstructor construct = [](void *, uint32_t, void *) -> uint32_t {
        ++made;
        return 0;
    };
    const StoRE_QCDestructor destruct = [](void *, uint32_t, void *) -> uint32_t {
        ++ended;
        return 0;
    };
    StoRE_QCPool *pool = make(2, 2);
    const auto round = [&] {
        std::vector<void *> cells(4);
        for (void *&c : cells)
            ASSERT_EQ(StoRE_QCGetCellCached(pool, construct, nullptr, &c), QMV_OK);
        for (void *c : cells)
            StoRE_QCFreeCellCached(pool, destruct, nullptr, c);
    };
    round();
    StoRE_QCCacheFlush();
    EXPECT_EQ(pool->Segments, 2u);
    EXPECT_EQ(freeList(pool).size(), 4u);
    std::thread(round).join();
    EXPECT_EQ(pool->Segments, 2u);
    EXPECT_EQ(freeList(pool).size(), 4u);
    EXPECT_TRUE(caches().empty());
    EXPECT_EQ(made, 4) << "the cells came back constructed";
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

// args: the quickcell pool. Caches three cells and is killed with them.
KOVATEST_CHILD(cacheAndDie) {
    if (!joinRegion(2)) return 10;
    StoRE_QCPool *pool = fromArg<StoRE_QCPool>(args.at(0));
    std::vector<void *> cells;
    for (int i = 0; i < 3; ++i) {
        void *cell = nullptr;
        if (StoRE_QCGetCellCached(pool, nullptr, nullptr, &cell) != QMV_OK) return 11;
        cells.push_back(cell);
    }
    for (void *c : cells)
        StoRE_QCFreeCellCached(pool, nullptr, nullptr, c);
    raise(SIGKILL);
    return 12;
}

TEST_F(QuickcellCacheTest, TheCellsOfAKilledProcessAreGivenBackByTheCleanUp) {
    StoRE_QCPool *pool = make(4, 4);
    const pid_t child = kovatest::spawnChild("cacheAndDie", {addressArg(pool)});
    EXPECT_EQ(kovatest::waitChild(child), 128 + SIGKILL);
    EXPECT_TRUE(freeList(pool).empty());
    ASSERT_EQ(caches().size(), 1u);
    EXPECT_EQ(caches()[0]->Process, uint32_t(child));

    EXPECT_EQ(StoRE_QCCacheCleanUp(uint32_t(getpid())), 0u) << "never a live process's own";
    EXPECT_EQ(StoRE_QCCacheCleanUp(uint32_t(child)), 1u);
    EXPECT_EQ(freeList(pool).size(), 3u);
    EXPECT_TRUE(caches().empty());
    EXPECT_EQ(StoRE_QCCacheCleanUp(uint32_t(child)), 0u);
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}
