// Region storage shared by real processes: two region processes allocate, fill, check and free region blocks
// and take and give back cells of one quickcell pool at the same time; the pool's mutexes keep every block
// intact, and the pool's figures and heap come out as they went in.
#include "sto/re/store.h"

#include "sto/ma/src/stoma_heap.h"
#include "sto/re/test/store_region.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace storetest;

namespace {

constexpr int STEPS = 200000;
constexpr size_t MOST_LIVE = 40;
constexpr uint32_t CELL_SIZE = 24;

struct Filled {
    uint8_t *p;
    uint32_t from, to; // the bytes this process filled
    uint8_t seed;
};

void fill(const Filled &filled) {
    for (uint32_t i = filled.from; i < filled.to; ++i)
        filled.p[i] = uint8_t(filled.seed + i);
}
bool intact(const Filled &filled) {
    for (uint32_t i = filled.from; i < filled.to; ++i)
        if (filled.p[i] != uint8_t(filled.seed + i)) return false;
    return true;
}
bool allIntact(const std::vector<Filled> &filledAll) {
    for (const Filled &filled : filledAll)
        if (!intact(filled)) return false;
    return true;
}

// Waits until both processes arrived at the gate, so that they really run side by side.
bool passGate(uint32_t *gate) {
    std::atomic_ref<uint32_t> arrived(*gate);
    arrived.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < 2)
        if (std::chrono::steady_clock::now() > until) return false;
    return true;
}

} // namespace

// args: the gate word, the quickcell pool, this process's number (1 or 2).
KOVATEST_CHILD(shareRegion) {
    const int id = std::stoi(args.at(2));
    if (!joinRegion(1 + id)) return 10;
    StoRE_QCPool *pool = fromArg<StoRE_QCPool>(args.at(1));
    char tag[8] = "QMV99P0";
    tag[6] = char('0' + id);
    if (!passGate(fromArg<uint32_t>(args.at(0)))) return 11;

    std::mt19937 rng(7919 * id);
    std::vector<Filled> blocks, cells;
    for (int step = 0; step < STEPS; ++step) {
        switch (rng() % 4) {
        case 0:
            if (blocks.size() < MOST_LIVE) {
                const uint32_t n = 8 + rng() % 300;
                void *p = nullptr;
                if (StoRE_RegionAllocate(n, tag, 99, &p) != QMV_OK) return 20;
                blocks.push_back({static_cast<uint8_t *>(p), 8, n, uint8_t(rng())});
                fill(blocks.back());
            }
            break;
        case 1:
            if (!blocks.empty()) {
                const size_t i = rng() % blocks.size();
                if (!intact(blocks[i]) || std::memcmp(blocks[i].p, tag, 8) != 0) return 21;
                if (StoRE_RegionDeallocate(blocks[i].p, 0) != QMV_OK) return 22;
                blocks.erase(blocks.begin() + i);
            }
            break;
        case 2:
            if (cells.size() < MOST_LIVE) {
                void *cell = nullptr;
                if (StoRE_QCGetCell(pool, nullptr, nullptr, &cell) != QMV_OK) return 23;
                // The first word belongs to the free list.
                cells.push_back({static_cast<uint8_t *>(cell), 4, CELL_SIZE, uint8_t(rng())});
                fill(cells.back());
            }
            break;
        default:
            if (!cells.empty()) {
                const size_t i = rng() % cells.size();
                if (!intact(cells[i])) return 24;
                StoRE_QCFreeCell(pool, nullptr, nullptr, cells[i].p);
                cells.erase(cells.begin() + i);
            }
            break;
        }
        if (step % 128 == 0 && !(allIntact(blocks) && allIntact(cells))) return 25;
    }
    if (!allIntact(blocks) || !allIntact(cells)) return 26;
    for (const Filled &b : blocks)
        if (StoRE_RegionDeallocate(b.p, 0) != QMV_OK) return 27;
    for (const Filled &c : cells)
        StoRE_QCFreeCell(pool, nullptr, nullptr, c.p);
    return 0;
}

TEST_F(RegionStorageTest, TwoProcessesShareTheRegionPoolUnderItsMutexes) {
    start();
    StoRE_RegionPoolDesc &d = regionPool();
    const StoMA_HeapHeader *heap = d.PoolHandle->Heap;
    const uint32_t used = d.Used, count = d.BlockCount, heapInUse = heap->BytesInUse;
    const uint32_t allocs = d.Stats[STORE_STAT_ALLOCS].Value, frees = d.Stats[STORE_STAT_FREES].Value;

    StoRE_QCPool *pool = nullptr;
    ASSERT_EQ(StoRE_QCInit(4, CELL_SIZE, 4, "QMV99QC", &pool), QMV_OK);
    void *gate = nullptr;
    ASSERT_EQ(StoRE_RegionAllocate(16, "QMV99GO", 99, &gate), QMV_OK);
    const pid_t first = kovatest::spawnChild("shareRegion", {addressArg(gate), addressArg(pool), "1"});
    const pid_t second = kovatest::spawnChild("shareRegion", {addressArg(gate), addressArg(pool), "2"});
    EXPECT_EQ(kovatest::waitChild(first), 0);
    EXPECT_EQ(kovatest::waitChild(second), 0);

    // Every cell came back, so the pool ends cleanly; then region storage is as it was.
    EXPECT_EQ(pool->Uncarved == 0 ? StoRE_QCTerm(pool, nullptr, nullptr, 0)
                                  : StoRE_QCTerm(pool, nullptr, nullptr, 1),
              QMV_OK);
    EXPECT_EQ(StoRE_RegionDeallocate(gate, 1), QMV_OK);
    EXPECT_EQ(d.Used, used);
    EXPECT_EQ(d.BlockCount, count);
    EXPECT_EQ(heap->BytesInUse, heapInUse);
    EXPECT_GT(d.Stats[STORE_STAT_ALLOCS].Value - allocs, uint32_t(STEPS / 4));
    EXPECT_EQ(d.Stats[STORE_STAT_ALLOCS].Value - allocs, d.Stats[STORE_STAT_FREES].Value - frees);
    StoRE_BlockHeader *b = d.ChainHead;
    for (uint32_t i = 0; i < d.BlockCount; ++i, b = b->Next)
        ASSERT_EQ(b->Next->Prev.get(), b);
    EXPECT_EQ(b, d.ChainHead.get());
}
