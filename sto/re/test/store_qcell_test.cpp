// Quickcell pools in a started region: slot strides and segment sizes, carving constructed cells and growing
// by the growth count, reuse without construction, releasing a free segment (never the newest) or keeping it
// up to a bound, ending a pool with or without force, and the halts for cells and pools that are not what
// they claim to be.
#include "sto/re/store.h"

#include "sto/re/test/store_region.h"

#include <cstring>
#include <set>
#include <vector>

using namespace storetest;

namespace {

// Counts constructor and destructor calls; a constructor can be told to refuse.
struct Calls {
    int constructed = 0, destroyed = 0, refuse = 0;
    bool zeroed = true; // every cell was all zero when it was constructed
    std::set<void *> destroyedCells;
};

uint32_t construct(void *cell, uint32_t size, void *argument) {
    Calls &calls = *static_cast<Calls *>(argument);
    if (calls.refuse > 0) {
        --calls.refuse;
        return 0x77;
    }
    for (uint32_t i = 0; i < size; ++i)
        if (static_cast<char *>(cell)[i] != 0) calls.zeroed = false;
    ++calls.constructed;
    return 0;
}

uint32_t destroy(void *cell, uint32_t, void *argument) {
    Calls &calls = *static_cast<Calls *>(argument);
    ++calls.destroyed;
    calls.destroyedCells.insert(cell);
    return 0;
}

StoRE_QCSegment *segmentOf(void *cell) {
    return (reinterpret_cast<StoRE_QCSlot *>(cell) - 1)->Segment;
}

class QuickcellTest : public StartedRegionTest {
  protected:
    StoRE_QCPool *make(uint32_t initial, uint32_t cellSize, uint32_t growth, const char *tag = "QMV17QC") {
        StoRE_QCPool *pool = nullptr;
        EXPECT_EQ(StoRE_QCInit(initial, cellSize, growth, tag, &pool), QMV_OK);
        return pool;
    }
    void *take(StoRE_QCPool *pool) {
        void *cell = nullptr;
        EXPECT_EQ(StoRE_QCGetCell(pool, construct, &calls_, &cell), QMV_OK);
        return cell;
    }
    Calls calls_;
};

} // namespace

TEST_F(QuickcellTest, SlotsAreTheCellAndTwoWordsRoundedUpTo4) {
    struct Case {
        uint32_t cellSize, stride;
    } cases[] = {{36, 44}, {1, 12}, {4, 12}, {5, 16}, {37, 48}};
    for (const Case &c : cases) {
        StoRE_QCPool *pool = make(12, c.cellSize, 3);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->Stride, c.stride) << c.cellSize;
        // A segment is a region block of cells x stride + 28 bytes: 556 for 12 cells of 36 bytes.
        EXPECT_EQ(headerOf(pool->Newest)->TotalSize,
                  sizeof(StoRE_BlockHeader) + ((12 * c.stride + 28 + 3) & ~3u) + 4);
        EXPECT_EQ(headerOf(pool)->TotalSize, sizeof(StoRE_BlockHeader) + 104 + 4);
        EXPECT_EQ(std::memcmp(pool->Tag, "QMV17QC", 8), 0);
        EXPECT_EQ(std::memcmp(pool->Newest->Tag, "QMV17QC", 8), 0);
        EXPECT_EQ(headerOf(pool)->Owner, KOVA_COMP_STORE);
        EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    }
    expectRegionStorageBack();
}

TEST_F(QuickcellTest, CellsAreCarvedConstructedAndThePoolGrowsByTheGrowthCount) {
    StoRE_QCPool *pool = make(6, 36, 3);
    std::set<void *> cells;
    for (int i = 0; i < 6; ++i)
        cells.insert(take(pool));
    EXPECT_EQ(pool->Segments, 1u);
    EXPECT_EQ(pool->Uncarved, 0u);
    void *seventh = take(pool);
    cells.insert(seventh);
    EXPECT_EQ(cells.size(), 7u);
    EXPECT_EQ(pool->Segments, 2u);
    EXPECT_EQ(pool->Newest->Cells, 3u);
    EXPECT_EQ(segmentOf(seventh), pool->Newest.get());
    EXPECT_EQ(pool->Uncarved, 2u);
    EXPECT_EQ(calls_.constructed, 7);
    EXPECT_TRUE(calls_.zeroed);
    for (void *c : cells) {
        const StoRE_QCSlot *slot = static_cast<StoRE_QCSlot *>(c) - 1;
        EXPECT_EQ(slot->Pool.get(), pool);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 4, 0u);
    }

    // A cell given back comes out again as its last user left it, but for its first word, unconstructed.
    std::memset(seventh, 'u', 36);
    StoRE_QCFreeCell(pool, destroy, &calls_, seventh);
    EXPECT_EQ(freeList(pool), std::vector<void *>({seventh}));
    void *again = take(pool);
    EXPECT_EQ(again, seventh);
    EXPECT_EQ(calls_.constructed, 7);
    for (int i = 4; i < 36; ++i)
        ASSERT_EQ(static_cast<char *>(again)[i], 'u') << i;
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    expectRegionStorageBack();
}

TEST_F(QuickcellTest, ARefusingConstructorLeavesTheSlotForTheNextTake) {
    StoRE_QCPool *pool = make(2, 16, 2);
    const StoRE_QCSlot *carve = pool->Carve;
    calls_.refuse = 1;
    void *cell = reinterpret_cast<void *>(1);
    EXPECT_EQ(StoRE_QCGetCell(pool, construct, &calls_, &cell), 0x77u);
    EXPECT_EQ(cell, nullptr);
    EXPECT_EQ(pool->Carve.get(), carve);
    EXPECT_EQ(pool->Uncarved, 2u);
    EXPECT_EQ(take(pool), carve + 1) << "the same slot, constructed now";
    EXPECT_EQ(calls_.constructed, 1);
    EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
}

TEST_F(QuickcellTest, AFreeSegmentIsReleasedUnlessItIsTheNewest) {
    StoRE_QCPool *pool = make(3, 20, 2);
    StoRE_QCSegment *oldest = pool->Newest;
    std::vector<void *> first = {take(pool), take(pool), take(pool)};
    void *fourth = take(pool); // the second segment, now the newest
    StoRE_QCSegment *newest = pool->Newest;
    ASSERT_NE(newest, oldest);
    const uint32_t blocks = regionPool().BlockCount;

    // The oldest segment's cells given back: it goes, its cells leave the free list, each is destroyed.
    StoRE_QCFreeCell(pool, destroy, &calls_, first[0]);
    StoRE_QCFreeCell(pool, destroy, &calls_, fourth);
    StoRE_QCFreeCell(pool, destroy, &calls_, first[2]);
    EXPECT_EQ(freeList(pool), std::vector<void *>({first[2], fourth, first[0]}));
    StoRE_QCFreeCell(pool, destroy, &calls_, first[1]);
    EXPECT_EQ(pool->Segments, 1u);
    EXPECT_EQ(pool->Newest.get(), newest);
    EXPECT_FALSE(newest->Next);
    EXPECT_EQ(regionPool().BlockCount, blocks - 1);
    EXPECT_EQ(calls_.destroyed, 3);
    EXPECT_EQ(calls_.destroyedCells, std::set<void *>(first.begin(), first.end()));
    EXPECT_EQ(freeList(pool), std::vector<void *>({fourth}));

    // The newest segment, all free (its last cell carved and given back), stays.
    void *fifth = take(pool); // the fourth comes back from the free list
    EXPECT_EQ(fifth, fourth);
    void *sixth = take(pool);
    StoRE_QCFreeCell(pool, destroy, &calls_, fifth);
    StoRE_QCFreeCell(pool, destroy, &calls_, sixth);
    EXPECT_EQ(newest->FreeCells, newest->Cells);
    EXPECT_EQ(StoRE_QCPoolDeAlloc(pool, destroy, &calls_, newest), 0);
    EXPECT_EQ(pool->Segments, 1u);
    EXPECT_EQ(calls_.destroyed, 3);

    // Ending it without force: every cell is free and carved.
    EXPECT_EQ(StoRE_QCTerm(pool, destroy, &calls_, 0), QMV_OK);
    EXPECT_EQ(calls_.destroyed, 5);
    expectRegionStorageBack();
}

// A give-back that keeps: wholly free segments stay, their cells constructed, up to the cells it keeps; the
// one that would pass that goes as a plain give-back's does, and the kept cells are taken again unmade.
TEST_F(QuickcellTest, AGiveBackThatKeepsHoldsWhollyFreeSegmentsUpToItsBound) {
    StoRE_QCPool *pool = make(2, 20, 2);
    std::vector<void *> cells;
    for (int i = 0; i < 8; ++i) // four segments of two, the last the newest
        cells.push_back(take(pool));
    ASSERT_EQ(pool->Segments, 4u);
    EXPECT_EQ(calls_.constructed, 8);
    const uint32_t blocks = regionPool().BlockCount;

    // Keeping 4 cells: the two oldest segments stay wholly free, the third goes with its two cells destroyed.
    for (int i = 0; i < 6; ++i)
        StoRE_QCFreeCellKeeping(pool, destroy, &calls_, cells[size_t(i)], 4);
    EXPECT_EQ(pool->Segments, 3u);
    EXPECT_EQ(regionPool().BlockCount, blocks - 1);
    EXPECT_EQ(calls_.destroyedCells, std::set<void *>({cells[4], cells[5]}));
    EXPECT_EQ(freeList(pool).size(), 4u);

    // A bound below one segment keeps nothing, as a plain give-back.
    StoRE_QCPool *plain = make(1, 20, 1);
    void *a = take(plain);
    void *b = take(plain);
    StoRE_QCFreeCellKeeping(plain, destroy, &calls_, a, 0);
    EXPECT_EQ(plain->Segments, 1u);
    EXPECT_EQ(StoRE_QCTerm(plain, destroy, &calls_, 1), QMV_OK);
    (void)b;

    // The kept cells come back without a constructor call, then the newest's uncarved ones.
    calls_.constructed = 0;
    std::set<void *> again;
    for (int i = 0; i < 4; ++i)
        again.insert(take(pool));
    EXPECT_EQ(again, std::set<void *>({cells[0], cells[1], cells[2], cells[3]}));
    EXPECT_EQ(calls_.constructed, 0);
    for (void *cell : again)
        StoRE_QCFreeCell(pool, destroy, &calls_, cell);
    EXPECT_EQ(pool->Segments, 1u) << "a plain give-back keeps nothing";
    StoRE_QCFreeCell(pool, destroy, &calls_, cells[6]);
    StoRE_QCFreeCell(pool, destroy, &calls_, cells[7]);
    EXPECT_EQ(StoRE_QCTerm(pool, destroy, &calls_, 0), QMV_OK);
    expectRegionStorageBack();
}

TEST_F(QuickcellTest, EndingWithoutForceRefusesAPoolInUse) {
    StoRE_QCPool *pool = make(2, 20, 2);
    EXPECT_EQ(StoRE_QCTerm(pool, destroy, &calls_, 0), STORE_EQCINUSE)
        << "cells never carved count as in use";
    void *a = take(pool), *b = take(pool);
    EXPECT_EQ(StoRE_QCTerm(pool, destroy, &calls_, 0), STORE_EQCINUSE);
    EXPECT_EQ(calls_.destroyed, 0);
    StoRE_QCFreeCell(pool, destroy, &calls_, a);
    // With force: the free cells are destroyed, the one in use is not, and everything goes.
    EXPECT_EQ(StoRE_QCTerm(pool, destroy, &calls_, 1), QMV_OK);
    EXPECT_EQ(calls_.destroyedCells, std::set<void *>({a}));
    (void)b;
    expectRegionStorageBack();
}

TEST_F(QuickcellTest, WithoutRegionStorageThereIsNoPoolAndNoGrowth) {
    StoRE_QCPool *pool = reinterpret_cast<StoRE_QCPool *>(1);
    EXPECT_EQ(StoRE_QCInit(100000, 36, 1, "QMV17QC", &pool), STORE_EQCSTORAGE);
    EXPECT_EQ(pool, nullptr);
    expectRegionStorageBack();
    EXPECT_EQ(StoRE_QCInit(1, 0, 1, nullptr, &pool), STORE_EINVALIDREQ);
    EXPECT_EQ(StoRE_QCInit(1, 8, 1, nullptr, nullptr), STORE_EINVALIDREQ);

    for (uint32_t growth : {100000u, 0u}) {
        pool = make(1, 36, growth, nullptr);
        EXPECT_EQ(pool->Tag[0], 0);
        take(pool);
        const uint32_t segments = pool->Segments;
        void *cell = reinterpret_cast<void *>(1);
        EXPECT_EQ(StoRE_QCGetCell(pool, construct, &calls_, &cell), STORE_EQCSTORAGE) << growth;
        EXPECT_EQ(cell, nullptr);
        EXPECT_EQ(pool->Segments, segments);
        EXPECT_EQ(StoRE_QCTerm(pool, nullptr, nullptr, 1), QMV_OK);
    }
    expectRegionStorageBack();
}

TEST_F(QuickcellTest, CellsAndPoolsThatAreNotWhatTheyClaimHaltTheRegion) {
    StoRE_QCPool *pool = make(2, 20, 2);
    StoRE_QCPool *other = make(2, 20, 2);
    void *cell = take(pool);
    void *notAPool = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(104, nullptr, 17, &notAPool), QMV_OK);
    int onStack = 0;
    const char *cellDiagnosis = "Invalid quickcell cellpointer being freed";
    const char *poolDiagnosis = "Invalid quickcell poolid being terminated";
    expectHalt([&] { StoRE_QCFreeCell(other, nullptr, nullptr, cell); }, cellDiagnosis);
    expectHalt([&] { StoRE_QCFreeCell(pool, nullptr, nullptr, &onStack); }, cellDiagnosis);
    // A slot never carved.
    expectHalt([&] { StoRE_QCFreeCell(pool, nullptr, nullptr, static_cast<char *>(cell) + 20 + 8); },
               cellDiagnosis);
    // Given back twice, when the second give-back would make more cells free than its segment has.
    StoRE_QCPool *single = make(1, 20, 2);
    void *only = take(single);
    StoRE_QCFreeCell(single, nullptr, nullptr, only);
    expectHalt([&] { StoRE_QCFreeCell(single, nullptr, nullptr, only); }, cellDiagnosis);
    expectHalt([&] { StoRE_QCTerm(static_cast<StoRE_QCPool *>(notAPool), nullptr, nullptr, 1); },
               poolDiagnosis);
    expectHalt([&] { StoRE_QCPoolDeAlloc(pool, nullptr, nullptr, other->Newest); }, poolDiagnosis);
    EXPECT_EQ(StoRE_QCTerm(other, nullptr, nullptr, 1), QMV_OK);
    expectHalt([&] { StoRE_QCTerm(other, nullptr, nullptr, 1); }, poolDiagnosis); // ended twice
}
